// A finished capture as CSV: comment lines ("# ...") with the capture's settings, so
// that a file says how it was taken, then the header "time_s,<name>,..." and one line
// per record. Values are reals for FiP16 and float32, integers otherwise, times the
// channel's scale where the description gives one.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "Scope.h"

namespace tolk {

struct CaptureSettings {
    std::string image;
    bool ring = false;
    std::optional<std::string> trigger;  // unset: untriggered
    std::string level;                   // as given, e.g. "0.5"
    std::string levelNote;               // what was taken for it when not exact
    bool rising = true;
    bool forced = false;       // recorded untriggered while it waited for the trigger
    double preTrigger = 0;     // ring captures
    uint32_t waitRecords = 0;  // linear captures after a trigger
    uint16_t prescaler = 0;
    uint32_t sampleRateHz = 0;
    double periodSeconds = 0;
};

// `settings` null: the header and the records only.
void writeCsv(std::ostream& out, const Capture& capture, const CaptureSettings* settings = nullptr);

// The comment lines alone, each starting with "# ".
void writeCaptureComment(std::ostream& out, const Capture& capture,
                         const CaptureSettings& settings);

}  // namespace tolk
