// Live updates for every open page: each subscriber (one server-sent event stream)
// has its own queue, and a publish goes to all of them; a subscriber that does not
// wait on its queue is told of each new event instead. Events of a "sticky" kind
// (the target's state, the scope's progress, the watch list) are kept, so a page
// that connects later starts from the present state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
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
};

class EventHub {
  public:
    // `notify`, when given, is called (from the publishing thread, so it must not
    // block) after each event the queue gets and when it closes.
    std::shared_ptr<EventQueue> subscribe(std::function<void()> notify = nullptr);
    void unsubscribe(const std::shared_ptr<EventQueue>& queue);
    size_t subscribers();

    void publish(const std::string& kind, const nlohmann::json& data, bool sticky = false);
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
