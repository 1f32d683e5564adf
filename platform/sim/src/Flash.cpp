/*
 * Models the flash interface registers: the access control word drops unsupported bits and has the
 * machine recheck the flash latency on each write, while the other words only store what is
 * written.
 */
#include "sim/Flash.h"

#include "sim/Machine.h"

namespace sim {

void Flash::reset() {
    acr_ = 0x30;  // prefetch buffer on, as after reset
    for (uint32_t& word : other_) {
        word = 0;
    }
}

uint32_t Flash::read32(uint32_t offset) {
    if (offset == 0) {
        // PRFTBS follows PRFTBE.
        return (acr_ & ~(1u << 5)) | ((acr_ & (1u << 4)) << 1);
    }
    return offset / 4 < 9 ? other_[offset / 4 - 1] : 0;
}

void Flash::write32(uint32_t offset, uint32_t value) {
    if (offset == 0) {
        acr_ = value & 0x17u;
        // Latency may have dropped to 0 with SYSCLK above 24 MHz.
        machine_.checkFlashLatency();
    } else if (offset / 4 < 9) {
        other_[offset / 4 - 1] = value;
    }
}

}  // namespace sim
