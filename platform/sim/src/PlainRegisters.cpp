/*
 * Holds register blocks with little or no behaviour: one gives back the words written to it, the
 * other reports a device ID and keeps three debug registers.
 */
#include "sim/PlainRegisters.h"

namespace sim {

void PlainRegisters::reset() {
    for (uint32_t& word : words_) {
        word = 0;
    }
}

uint32_t PlainRegisters::read32(uint32_t offset) {
    // Both bounds count: size_ is in bytes, and words_ is indexed only up to 63, whatever size_
    // says.
    if (sink_ || offset >= size_ || offset / 4 >= 64) {
        return 0;
    }
    return words_[offset / 4];
}

void PlainRegisters::write32(uint32_t offset, uint32_t value) {
    if (!sink_ && offset < size_ && offset / 4 < 64) {
        words_[offset / 4] = value;
    }
}

uint32_t Dbgmcu::read32(uint32_t offset) {
    switch (offset) {
        case 0x00:
            // Revision 1.0 of the device; the device ID tells the clock trees apart.
            return 0x10000000u | (chip_ == Chip::F051 ? 0x440u : 0x448u);
        case 0x04:
            return cr_;
        case 0x08:
            return apb1fz_;
        case 0x0C:
            return apb2fz_;
        default:
            return 0;
    }
}

void Dbgmcu::write32(uint32_t offset, uint32_t value) {
    switch (offset) {
        case 0x04:
            // Only bits 1 and 2 are kept, so writing 7 reads back as 6.
            cr_ = value & 6u;
            break;
        case 0x08:
            apb1fz_ = value;
            break;
        case 0x0C:
            apb2fz_ = value;
            break;
        default:
            break;
    }
}

}  // namespace sim
