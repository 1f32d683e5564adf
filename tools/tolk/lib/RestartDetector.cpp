#include "RestartDetector.h"

#include "Client.h"

namespace tolk {

RestartDetector::RestartDetector(Session& session)
    : session_(session),
      state_(session.client().targetState()),
      parameters_(readParameterSet(session)) {}

void RestartDetector::rebase() {
    state_ = session_.client().targetState();
    parameters_ = readParameterSet(session_);
}

std::optional<std::string> RestartDetector::check() {
    const uint8_t state = session_.client().targetState();
    ParameterSet now = readParameterSet(session_);
    std::string changed;
    size_t count = 0;
    for (size_t i = 0; i < now.parameters.size() && i < parameters_.parameters.size(); ++i) {
        const SavedParameter& was = parameters_.parameters[i];
        const SavedParameter& is = now.parameters[i];
        if (was.raw != is.raw) {
            if (++count <= 3) {
                changed += (changed.empty() ? "" : ", ") + is.name + " " +
                           formatValue({was.type, was.raw, was.value}) + " -> " +
                           formatValue({is.type, is.raw, is.value});
            }
        }
    }
    std::string evidence;
    if (state_ != 1 && state == 1) {
        evidence = "the target state went from " + std::to_string(state_) +
                   " back to 1, the state the firmware sets at start-up";
    }
    if (count > 0) {
        evidence += std::string(evidence.empty() ? "" : "; ") + std::to_string(count) +
                    " parameter" + (count == 1 ? "" : "s") +
                    " changed while no other client could reach the target (" + changed +
                    (count > 3 ? ", ..." : "") + "): back at their start-up values";
    }
    if (evidence.empty()) {
        state_ = state;
        parameters_ = std::move(now);
        return std::nullopt;
    }
    // A look the restart fell into read part of its answers before it: the state may
    // still be the old one. The reference is read anew, all after the restart, or the
    // next look would report the same restart a second time.
    rebase();
    return "the target has restarted: " + evidence +
           ". Tuned values are lost; param load puts a saved set back";
}

}  // namespace tolk
