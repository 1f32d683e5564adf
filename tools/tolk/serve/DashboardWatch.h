// The dashboard's watch: every tab chooses its own signals and interval; one thread
// polls the union of them, each signal once however many tabs watch it, and sends each
// tab a "sample" event of its own signals alone, at its own interval, with the version
// of its list. A tab's list leaves the union when its event stream has been gone for
// kGone. A list set without a tab (scripts, pages from before tabs had names) is the
// shared one: it goes to the streams that name no tab, and stays until it is replaced.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Client.h"
#include "Description.h"
#include "EventHub.h"
#include "ReopeningTransport.h"

namespace tolk {

class DashboardWatch {
  public:
    // None is owned. The thread starts with start().
    DashboardWatch(ReopeningTransport& link, Client& client, const Description& model,
                   EventHub& hub);
    ~DashboardWatch();
    DashboardWatch(const DashboardWatch&) = delete;
    DashboardWatch& operator=(const DashboardWatch&) = delete;

    void start();
    void stop();

    // A tab plots at most this many signals in its watch.
    static constexpr size_t kMaxSignals = 8;
    // All tabs together: each distinct signal is one request on the link per poll, and
    // beyond this many the link no longer keeps up with short intervals.
    static constexpr size_t kMaxPolled = 16;
    // A tab whose stream has been closed this long is taken to be closed for good
    // (a page that reconnects sooner keeps its list).
    static constexpr std::chrono::seconds kGone{3};

    // {"signals": [names, at most kMaxSignals], "intervalMs": 20..5000, "tab": name};
    // an empty list ends the tab's watch. ConflictError when the union would exceed
    // kMaxPolled.
    nlohmann::json set(const nlohmann::json& body);
    // What is polled: {"signals": [the union's names], "tabs": n, "limit": kMaxPolled}.
    nlohmann::json polled();

  private:
    struct TabWatch {
        std::vector<Named> signals;
        std::chrono::milliseconds interval{50};
        uint64_t version = 0;
        std::chrono::steady_clock::time_point due;
        std::chrono::steady_clock::time_point seen;  // its stream was last open
    };
    void loop();
    // Under mutex_: drops the lists of tabs whose stream has gone.
    void dropClosedTabs(std::chrono::steady_clock::time_point now);
    // Under mutex_: the distinct names of every list, `except` a tab's.
    std::vector<std::string> unionNames(const std::string* except) const;

    ReopeningTransport& link_;
    Client& client_;
    const Description& model_;
    EventHub& hub_;

    std::mutex mutex_;  // guards stopping_ and the lists
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<std::string, TabWatch> tabs_;  // "" is the shared list
    uint64_t version_ = 0;                  // of the last list set, any tab's
    std::thread thread_;
};

}  // namespace tolk
