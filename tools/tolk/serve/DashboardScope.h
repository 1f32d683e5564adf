// The dashboard's scope: one capture at a time on a thread of its own, its progress
// published as "scope" events, and the last finished capture kept for the pages.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "Client.h"
#include "Description.h"
#include "EventHub.h"
#include "ReopeningTransport.h"
#include "ScopeRun.h"

namespace tolk {

class DashboardScope {
  public:
    // None is owned.
    DashboardScope(ReopeningTransport& link, Client& client, const Description& model,
                   EventHub& hub)
        : link_(link), client_(client), model_(model), hub_(hub) {}
    ~DashboardScope();
    DashboardScope(const DashboardScope&) = delete;
    DashboardScope& operator=(const DashboardScope&) = delete;

    // Abandons a running capture where it stands and waits for its thread.
    void stop();

    // Starts a checked request and returns at once; ConflictError while one runs.
    nlohmann::json arm(const CaptureRequest& request);
    nlohmann::json cancel();
    // The last finished capture; ConflictError before the first.
    nlohmann::json capture() const;
    std::string captureCsv() const;

  private:
    void run(CaptureRequest request);

    ReopeningTransport& link_;
    Client& client_;
    const Description& model_;
    EventHub& hub_;

    mutable std::mutex mutex_;
    std::thread thread_;
    bool capturing_ = false;
    std::atomic<bool> cancel_{false};
    std::optional<CaptureResult> last_;
    uint64_t captures_ = 0;  // finished captures, so a page can tell a new one
};

}  // namespace tolk
