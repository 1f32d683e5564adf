// A build's date and time as the device information reports them. The compiler
// gives them as "Mmm dd yyyy" and "hh:mm:ss"; joined, they are the 19-character date
// and time a module keeps, and 13 of those characters (month, day, year, hour,
// minute: no separators, no seconds) are its stamp on the wire.
#pragma once

#include <cstdint>

constexpr uint8_t kBuildDateTimeLength = 19;
constexpr uint8_t kBuildStampLength = 13;

struct BuildDateTime {
    char text[kBuildDateTimeLength];
};

// Called with __DATE__ and __TIME__ of the module whose build it records.
constexpr BuildDateTime buildDateTime(const char (&date)[12], const char (&time)[9]) {
    BuildDateTime joined{};
    for (uint8_t i = 0; i < 11; ++i) {
        joined.text[i] = date[i];
    }
    for (uint8_t i = 0; i < 8; ++i) {
        joined.text[11 + i] = time[i];
    }
    return joined;
}

// Where each stamp character sits in the 19-character form.
inline constexpr uint8_t kBuildStampSource[kBuildStampLength] = {0, 1,  2,  4,  5,  7, 8,
                                                                 9, 10, 11, 12, 14, 15};

// Character i (0 to 12) of the stamp of a 19-character date and time.
constexpr char buildStampChar(const char* dateTime, uint8_t i) {
    return dateTime[kBuildStampSource[i]];
}
