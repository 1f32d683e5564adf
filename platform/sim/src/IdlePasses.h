// Recognises the idle passes of a polling main loop from the register accesses the
// native core makes, so that the core can let the clock run over passes that would
// change nothing.
//
// A main loop with nothing to do polls the same registers, reads the same values
// and refreshes the watchdog, pass after pass, until a model's next event changes a
// value it reads. Passes that end before that event are alike in everything but
// time: the models are event-driven (their registers stay put between events), the
// firmware's own code costs no virtual time in the native build and, reading the
// same values, does the same. Leaving such passes out therefore changes nothing
// that can be seen, as long as every write of a pass may be repeated without effect
// (Peripheral::repeatableUntil): the pass that follows the jump makes them again.
//
// A pass is recognised at a repeatable write (its heartbeat): when the accesses since
// the previous identical write repeat, value for value, those of the two passes
// before, and the last pass saw the models as they are until the next event: from
// the previous heartbeat on, every access followed the one before after exactly its
// own cycles (no exception, no time let pass in between) and none was made on the
// machine's full path, where events run (the core reports those as settled). Only
// thread-mode accesses are recorded; a wait loop of the HAL that only reads is never
// skipped, since its poll count bounds a time-out when the tick stands still.
#pragma once

#include <cstdint>

#include "sim/NativeCpu.h"

namespace sim::native {

class IdlePasses {
  public:
    // Forgets every access recorded so far.
    void clear() {
        count_ = 0;
        settled_ = 0;
    }

    // A read or a repeatable write; `settled`: made on the machine's full path, after
    // the events due by then.
    void read(const void* cell, uint32_t value, uint64_t cycle, bool settled = false) {
        record(cell, value, 0, cycle, settled);
    }
    void write(const void* cell, uint32_t value, uint64_t cycle, bool settled = false) {
        record(cell, value, 1, cycle, settled);
    }

    // After write(): the length in cycles of the pass that this write ends when it is
    // the third pass alike in a row and the last one saw no change, else 0.
    uint64_t idlePass() const {
        const Access& last = at(0);
        // A pass of `length` accesses needs more than `length` settled ones.
        for (unsigned length = 1;
             length < settled_ && 3 * length <= count_ && length <= kLongestPass; ++length) {
            const Access& before = at(length);
            if (before.cell == last.cell && before.value == last.value && before.write == 1) {
                return repeatsTwice(length) ? last.cycle - before.cycle : 0;
            }
        }
        return 0;
    }

  private:
    struct Access {
        const void* cell;
        uint32_t value;
        uint32_t write;
        uint64_t cycle;
    };
    // Accesses in one pass at most: a main loop that polls a few flags and refreshes
    // the watchdog makes three.
    static constexpr unsigned kLongestPass = 12;
    static constexpr unsigned kSize = 64;  // a power of two, at least 3 * kLongestPass + 1

    void record(const void* cell, uint32_t value, uint32_t write, uint64_t cycle, bool settled) {
        if (count_ > 0 && cycle != at(0).cycle + kAccessCycles) {
            settled_ = 0;  // time moved between the two accesses: anything may have changed
        }
        ring_[next_ % kSize] = {cell, value, write, cycle};
        ++next_;
        if (count_ < kSize) {
            ++count_;
        }
        if (settled) {
            settled_ = 1;
        } else if (settled_ < kSize) {
            ++settled_;
        }
    }
    // The access `back` places before the last one.
    const Access& at(unsigned back) const { return ring_[(next_ - 1 - back) % kSize]; }

    // Whether the last 2 * length accesses repeat the ones `length` places before them
    // (an exception in the older passes may have stretched them in time).
    bool repeatsTwice(unsigned length) const {
        for (unsigned back = 0; back < 2 * length; ++back) {
            const Access& a = at(back);
            const Access& b = at(back + length);
            if (a.cell != b.cell || a.value != b.value || a.write != b.write) {
                return false;
            }
        }
        return true;
    }

    Access ring_[kSize] = {};
    unsigned next_ = 0;
    unsigned count_ = 0;
    // The last accesses made since the models last changed: since the last settled
    // access (itself included), the last gap in time or the last clear.
    unsigned settled_ = 0;
};

}  // namespace sim::native
