// Live updates for every open page: each subscriber (one server-sent event stream)
// has its own queue, and a publish goes to all of them; a subscriber that does not
// wait on its queue is told of each new event instead. Events of a "sticky" kind
// (the target's state, the scope's progress, the watch list) are kept, so a page
// that connects later starts from the present state. A subscriber may belong to a tab
// (a page's own name for itself): events meant for one tab alone (its watch) go to
// that tab's streams only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace tolk {

class EventQueue {
  public:
    // Waits up to `wait` for an event, already formatted as a server-sent event.
    // False when none came or the hub closed (see closed()).
    bool pop(std::string& event, std::chrono::milliseconds wait);
    bool closed();

  private:
    friend class EventHub;
    void push(const std::string& event);
    void close();
    void notify();

    // A page that stops reading (a hidden tab) loses its oldest events rather than
    // holding memory without bound.
    static constexpr size_t kLimit = 4096;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> events_;
    bool closed_ = false;
    std::function<void()> notify_;  // set once, before the first push
    std::string tab_;               // set once, before the first push; "" for none
};

class EventHub {
  public:
    // `notify`, when given, is called (from the publishing thread, so it must not
    // block) after each event the queue gets and when it closes. `tab`: the tab the
    // stream belongs to, "" for none.
    std::shared_ptr<EventQueue> subscribe(std::function<void()> notify = nullptr,
                                          const std::string& tab = "");
    void unsubscribe(const std::shared_ptr<EventQueue>& queue);
    size_t subscribers();
    // The tabs that have a stream open now ("" among them for a stream of none).
    std::set<std::string> tabs();

    void publish(const std::string& kind, const nlohmann::json& data, bool sticky = false);
    // To the streams of `tab` alone; never kept for later subscribers.
    void publishTo(const std::string& tab, const std::string& kind, const nlohmann::json& data);
    // Wakes every stream so that it ends; later subscribers start closed.
    void close();

    // "event: KIND\ndata: JSON\n\n".
    static std::string format(const std::string& kind, const nlohmann::json& data);

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<EventQueue>> queues_;
    std::map<std::string, std::string> sticky_;
    bool closed_ = false;
};

}  // namespace tolk
