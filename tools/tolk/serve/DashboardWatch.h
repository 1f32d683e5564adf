// The dashboard's watch: the signals the pages chose, read at the chosen interval on
// a thread of its own and published as "sample" events, each with the version of the
// list it was read for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "Client.h"
#include "Description.h"
#include "EventHub.h"
#include "ReopeningTransport.h"

namespace tolk {

class DashboardWatch {
  public:
    // None is owned; `started` is time 0 of the samples. The thread starts with start().
    DashboardWatch(ReopeningTransport& link, Client& client, const Description& model,
                   EventHub& hub, std::chrono::steady_clock::time_point started);
    ~DashboardWatch();
    DashboardWatch(const DashboardWatch&) = delete;
    DashboardWatch& operator=(const DashboardWatch&) = delete;

    void start();
    void stop();

    // The page plots at most this many signals in its watch.
    static constexpr size_t kMaxSignals = 8;

    // {"signals": [names, at most kMaxSignals], "intervalMs": 20..5000}; an empty list
    // stops the watch.
    nlohmann::json set(const nlohmann::json& body);

  private:
    void loop();

    ReopeningTransport& link_;
    Client& client_;
    const Description& model_;
    EventHub& hub_;
    const std::chrono::steady_clock::time_point started_;

    std::mutex mutex_;  // guards stopping_ and the list
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<Named> signals_;
    std::chrono::milliseconds interval_{50};
    uint64_t version_ = 0;
    std::thread thread_;
};

}  // namespace tolk
