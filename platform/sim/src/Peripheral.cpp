#include "sim/Peripheral.h"

namespace sim {

uint32_t Peripheral::readLanes(uint32_t offset, unsigned width) {
    const uint32_t word = read32(offset & ~3u);
    const unsigned shift = 8 * (offset & 3u);
    const uint32_t mask = width == 2 ? 0xFFFFu : 0xFFu;
    return (word >> shift) & mask;
}

void Peripheral::writeLanes(uint32_t offset, unsigned width, uint32_t value) {
    const unsigned shift = 8 * (offset & 3u);
    const uint32_t mask = (width == 2 ? 0xFFFFu : 0xFFu) << shift;
    const uint32_t current = peek32(offset & ~3u);
    write32(offset & ~3u, (current & ~mask) | ((value << shift) & mask));
}

uint64_t TickCounter::advance(uint64_t toCycle, uint64_t hz, uint64_t cpuHz) {
    if (cpuHz == 0) {
        cpuHz = 1;
    }
    if (hz != hz_ || cpuHz != cpuHz_) {
        // A rate change keeps the fraction of a tick already counted.
        fraction_ =
            hz_ == 0
                ? 0
                : static_cast<uint64_t>(static_cast<unsigned __int128>(fraction_) * cpuHz / cpuHz_);
        hz_ = hz;
        cpuHz_ = cpuHz;
    }
    if (toCycle <= last_) {
        return 0;
    }
    const uint64_t cycles = toCycle - last_;
    last_ = toCycle;
    if (hz == 0) {
        fraction_ = 0;
        return 0;
    }
    if (hz == cpuHz) {
        return cycles;  // one tick a cycle; the fraction (below one tick) stays as it is
    }
    // 64-bit arithmetic whenever the product fits, which is every step between
    // events; the wide form only for spans of many minutes.
    uint64_t product = 0;
    if (!__builtin_mul_overflow(cycles, hz, &product) &&
        !__builtin_add_overflow(product, fraction_, &product)) {
        fraction_ = product % cpuHz;
        return product / cpuHz;
    }
    const unsigned __int128 total = static_cast<unsigned __int128>(cycles) * hz + fraction_;
    fraction_ = static_cast<uint64_t>(total % cpuHz);
    return static_cast<uint64_t>(total / cpuHz);
}

uint64_t TickCounter::cycleAfter(uint64_t ticks, uint64_t hz, uint64_t cpuHz) const {
    if (hz == 0 || ticks == 0 || ticks == kNever) {
        return ticks == 0 ? last_ : kNever;
    }
    if (cpuHz == 0) {
        cpuHz = 1;
    }
    uint64_t fraction = fraction_;
    if (hz != hz_ || cpuHz != cpuHz_) {
        fraction =
            hz_ == 0
                ? 0
                : static_cast<uint64_t>(static_cast<unsigned __int128>(fraction_) * cpuHz / cpuHz_);
    }
    uint64_t at = 0;
    if (hz == cpuHz) {
        // ceil((ticks * cpuHz - fraction) / cpuHz) is `ticks`, the fraction being below
        // one tick.
        return __builtin_add_overflow(ticks, last_, &at) || at == kNever ? kNever : at;
    }
    uint64_t need = 0;
    if (!__builtin_mul_overflow(ticks, cpuHz, &need)) {
        need -= fraction;
        const uint64_t cycles = need / hz + (need % hz != 0 ? 1 : 0);
        return __builtin_add_overflow(cycles, last_, &at) || at == kNever ? kNever : at;
    }
    const unsigned __int128 wide = static_cast<unsigned __int128>(ticks) * cpuHz - fraction;
    const unsigned __int128 cycles = (wide + hz - 1) / hz;
    const unsigned __int128 sum = cycles + last_;
    return sum >= kNever ? kNever : static_cast<uint64_t>(sum);
}

}  // namespace sim
