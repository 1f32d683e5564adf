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
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "Client.h"
#include "ClientApi.h"
#include "DashboardJson.h"
#include "DashboardScope.h"
#include "DashboardWatch.h"
#include "Description.h"
#include "EventHub.h"
#include "ParameterSet.h"
#include "ReopeningTransport.h"
#include "RestartDetector.h"
#include "SessionSlot.h"

namespace tolk {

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
    // `tab` (here and below): the page's tab that asks, "" for none; the event every
    // page gets names it, so that the others log it as another tab's doing.
    nlohmann::json setParameter(const nlohmann::json& body, const std::string& tab = "");
    // {"state": 0..5}.
    nlohmann::json setTargetState(const nlohmann::json& body, const std::string& tab = "");
    // {"signals": [names, at most DashboardWatch::kMaxSignals], "intervalMs": 20..5000,
    // "tab": the page's name for its tab}; an empty list ends that tab's watch.
    nlohmann::json setWatch(const nlohmann::json& body);
    // The signals the watch polls for all tabs together.
    nlohmann::json polledWatch();
    // {"channels": [names], "trigger": name or null, "level": real, "edge":
    // "rising"|"falling", "preTrigger": 0..1, "prescaler": 0..65535, "mode":
    // "ring"|"linear", "waitRecords": n, "triggerWaitMs": n, "run":
    // "single"|"normal"|"auto", "autoMs": n}. Starts the capture (or the run of
    // captures) and returns at once; progress comes as "scope" events.
    nlohmann::json armScope(const nlohmann::json& body, const std::string& tab = "");
    // Ends the run (the capture under way and the re-arming of Normal and Auto).
    nlohmann::json stopScope();
    // The capture waiting for its trigger records untriggered at once.
    nlohmann::json forceScope();
    // The last finished capture: times and, per channel, reals and raw integers.
    nlohmann::json capture() const;
    std::string captureCsv() const;

    // As armScope, for another client: answered when the capture is done, with its
    // records and settings; waits in line behind any other capture.
    nlohmann::json captureFor(const nlohmann::json& body, const std::string& who);

    // What the other clients (scripts, the command line) ask for.
    ClientApi& clients() { return clients_; }
    const Description& description() const { return model_; }
    DashboardScope& scope() { return scope_; }

    // The target restart the monitor saw last that has not been put right: what showed
    // it, when, and the tuned values it lost; null when there is none. A restart is
    // seen as the command line's watch sees it (the state back at 1, parameters back
    // at their start-up values) and also when the link had to be opened again.
    nlohmann::json restart();
    // {} puts back the values the target had before the restart, {"set": a parameter
    // set as param save writes it} that set; answers with each parameter's outcome.
    nlohmann::json restore(const nlohmann::json& body, const std::string& tab = "");
    // For a change made to the target past setParameter and setTargetState (another
    // client's): the restart detector takes the values at its next look as its
    // reference instead of comparing them (a restart in that second goes unseen by its
    // parameters; a new link is still seen).
    void changedByAClient();

    // The parameters as the server read them when it opened the link to the target,
    // or after the restart it saw last, and when (seconds since 1970): the values a
    // comparison "since start-up" starts from.
    ParameterSet startupValues(double& when);
    // Reads the start-up values now unless they are read already for this link: before
    // the first change, so that they are the target's own. Quietly does nothing when
    // the target cannot be read.
    void takeStartupValues();
    // Every tunable parameter, read now.
    ParameterSet currentValues();

  private:
    void monitorLoop(std::chrono::milliseconds interval);
    // Under handlerMutex_, with a verified session.
    void lookForRestart(Session& session);
    void reportRestart(const std::string& evidence, const ParameterSet& before);
    void rebaseRestarts();
    // The detector's reference as the start-up values, from now.
    void keepStartup();
    // Under handlerMutex_: the first look at a link not looked at yet.
    void lookIfNew(Session& session);
    bool sleepFor(std::chrono::milliseconds wait);  // false once stopping

    ReopeningTransport& link_;
    Client& client_;
    const Description& model_;
    EventHub& hub_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

    std::mutex stateMutex_;  // guards stopping_
    std::condition_variable wake_;
    bool stopping_ = false;

    std::mutex handlerMutex_;  // page requests and the monitor share one session
    SessionSlot handlerSession_;
    // Guarded by handlerMutex_: the detector of the link generation it was made on,
    // the values the last restart lost (kept until they are put back) and its report.
    std::unique_ptr<RestartDetector> restarts_;
    uint64_t restartsGeneration_ = 0;
    std::optional<ParameterSet> lost_;
    nlohmann::json restart_;
    ParameterSet startup_;
    double startupTime_ = 0;
    // The link generation the start-up values were read on, plus 1 (0: none yet); read
    // without the mutex, so that a request that finds them read does not wait for it.
    std::atomic<uint64_t> startupTaken_{0};
    std::atomic<bool> clientChanged_{false};

    DashboardWatch watch_;
    DashboardScope scope_;
    ClientApi clients_;
    std::thread monitorThread_;
};

}  // namespace tolk
