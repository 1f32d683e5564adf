// What the other clients of the server (scripts, the command line) ask of the
// target, JSON in and JSON out, with the command line's names, values and words:
// each call goes through the one Client, so it takes its turn on the link with the
// pages' requests, the watch and the scope.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "Client.h"
#include "DashboardScope.h"
#include "Description.h"
#include "EventHub.h"
#include "ParameterSet.h"
#include "ReopeningTransport.h"
#include "SessionSlot.h"

namespace tolk {

class ClientApi {
  public:
    // None is owned. `descriptionText` is the description as the server read it.
    ClientApi(ReopeningTransport& link, Client& client, const Description& model, EventHub& hub,
              DashboardScope& scope, std::string descriptionText)
        : link_(link),
          client_(client),
          model_(model),
          hub_(hub),
          scope_(scope),
          descriptionText_(std::move(descriptionText)),
          session_(client, model, link) {}

    const std::string& descriptionText() const { return descriptionText_; }

    nlohmann::json info();
    nlohmann::json state();
    // As `tolk --json param get NAME`.
    nlohmann::json getParameter(const std::string& name);
    // {"name", "text"} or {"name": block, "values": [texts]}: the command line's forms.
    nlohmann::json setParameterText(const nlohmann::json& body);
    // The file `tolk param save` writes.
    nlohmann::json saveParameters();
    // {"set": saved, "source": name}; as `tolk --json param load`. Throws
    // ConflictError for a set of another model; `refused` is set when any value was.
    // `who` asked (from the page's tab `tab`, "" for another client), for the
    // "parameterSet" event every page logs.
    nlohmann::json loadParameters(const nlohmann::json& body, const std::string& who,
                                  const std::string& tab, bool& refused);
    // The same for a set already read (`source` names it).
    nlohmann::json loadSet(const ParameterSet& set, const std::string& source,
                           const std::string& who, const std::string& tab, bool& refused);
    nlohmann::json io(const std::string& name);
    nlohmann::json memory(const std::string& address, const std::string& count,
                          const std::string& width);

    // One service request for a client that speaks the services itself; only the
    // services tolk's own commands use, and a write to the scope only with the
    // scope's lease (`lease`: 0 for none) or while nobody has the scope.
    nlohmann::json linkRequest(const nlohmann::json& body, uint64_t lease);

    // A session of a client's own, for its watch.
    std::shared_ptr<SessionSlot> newSession() {
        return std::make_shared<SessionSlot>(client_, model_, link_);
    }

    // Checks a watch of a client's own; returns the signals.
    std::vector<Named> watchSignals(const std::string& names);
    // One poll of them: {"t", "signals", "values", "raw"}.
    nlohmann::json poll(SessionSlot& slot, const std::vector<Named>& signals);

  private:
    ReopeningTransport& link_;
    Client& client_;
    const Description& model_;
    EventHub& hub_;
    DashboardScope& scope_;
    const std::string descriptionText_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::mutex mutex_;  // the calls share one session
    SessionSlot session_;
};

}  // namespace tolk
