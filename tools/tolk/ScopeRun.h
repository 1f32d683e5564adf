// One scope capture from names to records: resolves the channels and the trigger
// through the model description, configures the scope with its configuration image
// through the scope's parameter ID, follows the status image until the capture has
// ended, uploads the buffer and orders it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Scope.h"
#include "Session.h"

namespace tolk {

struct CaptureRequest {
    std::vector<std::string> channels;  // block elements, inports, outports
    std::optional<std::string> trigger;
    std::string level = "0";  // as for param set: raw, hex, or real for FiP16
    bool rising = true;
    // Ring capture: the share of the buffer kept from before the trigger, 0 to 1.
    double preTrigger = 0.25;
    // Linear capture after a trigger: records' worth of sample periods to wait.
    std::optional<uint32_t> waitRecords;
    uint16_t prescaler = 0;
    // Ring (triggered) or linear; unset: ring with a trigger, linear without.
    std::optional<bool> ring;
    int captureTimeoutMs = 30000;
};

struct CaptureResult {
    Capture capture;
    ScopeStatus status;
    bool ring = false;
    double periodSeconds = 0;
};

// phase: "capturing", "uploading"; done/total in bytes of buffer (capturing: 0/0 while
// the scope waits for its trigger).
using ProgressFn =
    std::function<void(const std::string& phase, const std::string& detail, size_t, size_t)>;

// Throws Error for a bad request (unknown name, bad level, a trigger missing for a
// ring capture), a refused configuration, or a capture that does not end in time.
CaptureResult runCapture(Session& session, const CaptureRequest& request,
                         const ProgressFn& progress);

}  // namespace tolk
