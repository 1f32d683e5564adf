// The break- and watchpoints a client has set, as a plain record: it lives in the
// session's shared memory, so the image restarted by a reset gets them back.
#pragma once

#include <cstdint>

#include "stub/Target.h"

namespace gdbserver {

struct PointTable {
    static constexpr int kMaxBreakpoints = 32;
    // More than the chip's two comparators: the emulated core has no such limit, and
    // a scope field, a parameter and two signals may well be watched at once.
    static constexpr int kMaxWatchpoints = 8;
    static constexpr int kCapacity = kMaxBreakpoints + kMaxWatchpoints;

    struct Entry {
        PointKind kind;
        uint32_t address;
        uint32_t length;
    };
    Entry entries[kCapacity];
    int count = 0;
};

}  // namespace gdbserver
