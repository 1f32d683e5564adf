// One scope capture from names to records: resolves the channels and the trigger
// through the model description, configures the scope with its configuration image
// through the scope's parameter ID, follows the status image until the capture has
// ended, uploads the buffer and orders it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CaptureCsv.h"
#include "Scope.h"
#include "Session.h"

namespace tolk {

// Unset options take their defaults; an option that has no effect in the chosen
// mode is refused rather than ignored.
struct CaptureRequest {
    std::vector<std::string> channels;  // block elements, inports, outports
    std::optional<std::string> trigger;
    // As for param set (a real for FiP16, raw:N, 0x hex); default 0. Needs a trigger.
    std::optional<std::string> level;
    std::optional<bool> rising;  // default rising; needs a trigger
    // Ring capture: the share of the buffer kept from before the trigger, 0 to 1
    // (default 0.25).
    std::optional<double> preTrigger;
    // Linear capture after a trigger: records' worth of sample periods to wait.
    std::optional<uint32_t> waitRecords;
    uint16_t prescaler = 0;
    // Ring (triggered) or linear; unset: ring with a trigger, linear without.
    std::optional<bool> ring;
    // How long to wait for the trigger event, on top of the recording time.
    std::optional<int> triggerWaitMs;
    // Replaces the time-out derived from the recording time and the trigger wait.
    std::optional<int> captureTimeoutMs;
    // As an automatic scope does: when no trigger event has come this long after the
    // scope could first take one (its share from before the trigger recorded), one
    // buffer is recorded untriggered. Needs a trigger.
    std::optional<int> autoForceMs;
};

constexpr int kDefaultTriggerWaitMs = 10000;

// What a front end calls the request's options, for messages that name them as the
// person wrote them.
struct CaptureOptionNames {
    const char* trigger;
    const char* level;
    const char* edge;
    const char* pre;
    const char* wait;
    const char* triggerWait;
    const char* captureTimeout;
    const char* ringMode;
    const char* autoForce;
};

// The command line's: --trigger, --level, ...
extern const CaptureOptionNames kCommandLineCaptureOptions;

// The checks of a request that need neither target nor description: one to eight
// channels, the mode, every option that has no effect in it and every number out of
// its range refused with a message naming the option. Throws UsageError.
void checkCaptureRequest(const CaptureRequest& request,
                         const CaptureOptionNames& names = kCommandLineCaptureOptions);

// The same, and what the description tells: every channel and the trigger are
// signals the scope records, and the level is a value of the trigger's type. Throws
// UsageError for the options, Error for a name or level that does not fit.
void checkCaptureRequest(const Description& model, const CaptureRequest& request,
                         const CaptureOptionNames& names = kCommandLineCaptureOptions);

// The level a trigger takes when none is given: 0, except for a Bool, whose values are
// 0 and 1 only: 1 for a rising edge, 0 for a falling one, the levels that can fire.
std::string defaultTriggerLevel(ValueType type, bool rising);

// Throws Error when the level, a value of the trigger source's type as the value
// parser reads it (`source` names it in the message), is not one or no edge of that
// type's values can cross it: the scope fires a rising edge when the previous value
// lies below the level, a falling one when it lies above, so a rising edge through
// the type's least value (a Bool's 0) or a falling one through its greatest (a
// Bool's 1) would never fire.
void checkTriggerLevel(ValueType type, const std::string& level, bool rising,
                       const std::string& source);

// The longest a capture of `records` records may take before it is given up: the
// recording time at the sample rate with a margin for a loaded host, the trigger
// wait when there is a trigger, and a second for the link.
int captureTimeoutMs(const CaptureRequest& request, size_t records, uint32_t sampleRateHz);

struct CaptureResult {
    Capture capture;
    CaptureSettings settings;  // as the capture was taken, for the CSV comment
    ScopeStatus status;
    bool ring = false;
    // Recorded untriggered at once, on request or by autoForceMs, while the scope waited
    // for its trigger: a linear capture, time 0 at its first record.
    bool forced = false;
    double periodSeconds = 0;
    // The trigger's level as the trigger source's value, and the source's quantity;
    // unset without a trigger.
    std::optional<Value> triggerLevel;
    Quantity triggerQuantity;
};

// phase: "capturing", "uploading"; done/total in bytes of buffer (capturing: 0/0 while
// the scope waits for its trigger).
using ProgressFn =
    std::function<void(const std::string& phase, const std::string& detail, size_t, size_t)>;

// Throws Error for a bad request (unknown name, bad level, a trigger missing for a
// ring capture), a refused configuration, or a capture that does not end in time.
// `stopRequested`, when given, is asked between requests; once it answers true the
// capture is abandoned and InterruptedError thrown. Whenever a capture started on
// the target is abandoned (interrupted, timed out, a failed upload), the scope is
// put back to Idle first, so the target is left as it was found.
// `forceRequested`, when given, is asked while the scope waits for its trigger event;
// once it answers true the scope records one buffer at once, untriggered (the scope's
// own immediate capture), and the result says it was forced.
CaptureResult runCapture(Session& session, const CaptureRequest& request,
                         const ProgressFn& progress,
                         const std::function<bool()>& stopRequested = {},
                         const std::function<bool()>& forceRequested = {});

}  // namespace tolk
