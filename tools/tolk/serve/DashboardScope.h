// The dashboard's scope: the pages' capture on a thread of its own, its progress
// published as "scope" events and the last finished one kept for the pages; the
// captures of other clients, run for them or leased to them; one at a time, the
// others waiting in line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "Client.h"
#include "DashboardJson.h"
#include "Description.h"
#include "EventHub.h"
#include "ReopeningTransport.h"
#include "ScopeQueue.h"
#include "ScopeRun.h"
#include "SessionSlot.h"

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
    // Ends every wait for the scope and every capture run for another client: the
    // server stops, and its requests must end.
    void close();

    // Starts a checked request and returns at once; ConflictError while one runs.
    // Normal and Auto arm the same request again after each capture, until stopped or
    // until a capture fails; every capture takes its own turn at the scope, so other
    // clients get theirs in between.
    // `tab`: the page's tab that armed it ("" for none), named in every "scope" event
    // of the run and in its captures, so another tab shows them as not its own.
    nlohmann::json arm(const CaptureRequest& request, ScopeRunMode mode = ScopeRunMode::Single,
                       const std::string& tab = "");
    // Ends the run: the capture under way is abandoned and no other is armed.
    nlohmann::json cancel();
    // The capture under way, while it waits for its trigger, records one buffer at
    // once, untriggered. ConflictError when no capture runs; {"forcing": false} when
    // the capture has no trigger to wait for.
    nlohmann::json force();
    // The last finished capture; ConflictError before the first.
    nlohmann::json capture() const;
    std::string captureCsv() const;

    // A capture for another client (a script), answered when it is done: waits in
    // line for the scope, runs, and tells every page what it did. `who` names the
    // client in the pages' log.
    nlohmann::json captureFor(const CaptureRequest& request, const std::string& who);

    // The scope for a client's own capture through the link: waits up to `wait`
    // (ConflictError "the scope is taken: ..." after it) and returns the lease.
    uint64_t lease(std::chrono::milliseconds wait, const std::string& who);
    void release(uint64_t lease);
    // Whether a write to the scope may go out for a client showing `lease` (0: none),
    // which counts as a sign of life of that lease.
    bool mayWrite(uint64_t lease) { return queue_.mayWrite(lease); }

  private:
    void run(CaptureRequest request, ScopeRunMode mode);
    // One capture of a run, published as "scope" events; false when the run ends
    // with it (stopped or failed).
    bool captureOnce(SessionSlot& slot, const CaptureRequest& request, ScopeRunMode mode,
                     uint64_t round);

    ReopeningTransport& link_;
    Client& client_;
    const Description& model_;
    EventHub& hub_;

    ScopeQueue queue_;
    mutable std::mutex mutex_;
    std::thread thread_;
    bool capturing_ = false;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> force_{false};
    bool triggered_ = false;  // the request under way has a trigger
    std::atomic<bool> closing_{false};
    std::optional<CaptureResult> last_;
    // The tab that armed the run under way (set while none runs, before its thread
    // starts) and the one that armed last_.
    std::string tab_;
    std::string lastTab_;
    uint64_t captures_ = 0;  // finished captures, so a page can tell a new one
};

}  // namespace tolk
