// Tells, as far as the target's answers show it, that the target has restarted since
// the last look: the protocol carries no reset count, so two signs serve.
// 1) The target state: the firmware sets it to 1 at the end of every start-up, so a
//    state other than 1 that reads 1 again means a restart (set one of 2 to 5 before
//    a long session to make this sign certain).
// 2) The parameters: with one client at a time nothing but the target itself changes
//    them while the detector's client holds the link, so parameters that changed
//    since the last look were put back to their start-up values by a restart.
#pragma once

#include <optional>
#include <string>

#include "ParameterSet.h"
#include "Session.h"

namespace tolk {

class RestartDetector {
  public:
    // Takes the first look. The session is not owned.
    explicit RestartDetector(Session& session);

    // Looks again: a message saying what shows the restart, or nullopt. After a
    // restart the target's state and parameters are read again and are the reference
    // for the next look.
    std::optional<std::string> check();

    // Takes the present state and parameters as the reference without a report: after
    // a change this detector's own client made.
    void rebase();

    // The parameters at the last look: before a restart is reported, the values it
    // lost.
    const ParameterSet& reference() const { return parameters_; }
    uint8_t referenceState() const { return state_; }

  private:
    Session& session_;
    uint8_t state_ = 0;
    ParameterSet parameters_;
};

}  // namespace tolk
