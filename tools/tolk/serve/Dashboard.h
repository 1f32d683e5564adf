// What the dashboard does with the target, JSON in and JSON out, for any number of
// pages at once. Every page's request, the watch and the scope run through the one
// Client, which puts one request on the link at a time; the other callers wait
// their turn, so a capture and an edit interleave request by request, never inside
// one.
//
// Three threads of its own feed the pages through the EventHub: the monitor (target
// state and the model's values, about once a second), the watch (the chosen signals
// at the chosen interval) and, while one runs, the scope capture.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Client.h"
#include "Description.h"
#include "Error.h"
#include "EventHub.h"
#include "ReopeningTransport.h"
#include "ScopeRun.h"
#include "Session.h"

namespace tolk {

// The request itself is wrong (malformed body, unknown name, value out of range);
// nothing was sent to the target.
class RequestError : public Error {
  public:
    using Error::Error;
};

// The request is well formed but cannot be served now: the target carries another
// model, a capture is already running, there is no capture yet.
class ConflictError : public Error {
  public:
    using Error::Error;
};

// A Session that is made anew whenever the link has been reopened, since what it
// learnt (the identifier check, block addresses) may not hold for the target now.
class SessionSlot {
  public:
    SessionSlot(Client& client, const Description& model, const ReopeningTransport& link)
        : client_(client), model_(model), link_(link) {}
    Session& get();
    // Throws ConflictError unless the target carries the described model; asks the
    // target once per opening of the link.
    Session& verified();

  private:
    Client& client_;
    const Description& model_;
    const ReopeningTransport& link_;
    uint64_t generation_ = ~0ull;
    std::unique_ptr<Session> session_;
    bool verified_ = false;
};

class Dashboard {
  public:
    // None is owned. The threads start with start().
    Dashboard(ReopeningTransport& link, Client& client, const Description& model, EventHub& hub);
    ~Dashboard();
    Dashboard(const Dashboard&) = delete;
    Dashboard& operator=(const Dashboard&) = delete;

    void start(std::chrono::milliseconds monitorInterval = std::chrono::milliseconds(1000));
    // Stops the threads; a running capture is abandoned where it stands.
    void stop();

    // The description as the page needs it: blocks, fields with their value ranges,
    // ports, the signals a watch or the scope can take.
    nlohmann::json model() const;
    // Device information, target state and the identifier check, read now.
    nlohmann::json target();
    // Every block's parameters and outputs and every port's value, read now.
    nlohmann::json values();

    // {"name": "block.parameter", "value": real} or {..., "raw": integer}. Checks
    // type and range, writes, and answers with the value read back.
    nlohmann::json setParameter(const nlohmann::json& body);
    // {"state": 0..5}.
    nlohmann::json setTargetState(const nlohmann::json& body);
    // The page plots at most this many signals in its watch.
    static constexpr size_t kMaxWatchSignals = 8;
    // {"signals": [names, at most kMaxWatchSignals], "intervalMs": 20..5000}; an empty
    // list stops the watch.
    nlohmann::json setWatch(const nlohmann::json& body);
    // {"channels": [names], "trigger": name or null, "level": real, "edge":
    // "rising"|"falling", "preTrigger": 0..1, "prescaler": 0..65535, "mode":
    // "ring"|"linear", "waitRecords": n, "triggerWaitMs": n}. Starts the capture and
    // returns at once; progress comes as "scope" events.
    nlohmann::json armScope(const nlohmann::json& body);
    nlohmann::json stopScope();
    // The last finished capture: times and, per channel, reals and raw integers.
    nlohmann::json capture() const;
    std::string captureCsv() const;

  private:
    void monitorLoop(std::chrono::milliseconds interval);
    void watchLoop();
    void captureRun(CaptureRequest request);
    bool sleepFor(std::chrono::milliseconds wait);  // false once stopping

    ReopeningTransport& link_;
    Client& client_;
    const Description& model_;
    EventHub& hub_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

    std::mutex stateMutex_;  // guards stopping_ and the watch list
    std::condition_variable wake_;
    bool stopping_ = false;

    std::mutex handlerMutex_;  // page requests and the monitor share one session
    SessionSlot handlerSession_;

    std::vector<Named> watchSignals_;
    std::chrono::milliseconds watchInterval_{50};
    uint64_t watchVersion_ = 0;

    mutable std::mutex scopeMutex_;
    std::thread captureThread_;
    bool capturing_ = false;
    std::atomic<bool> cancelCapture_{false};
    std::optional<CaptureResult> lastCapture_;
    uint64_t captures_ = 0;  // finished captures, so a page can tell a new one

    std::thread monitorThread_;
    std::thread watchThread_;
};

}  // namespace tolk
