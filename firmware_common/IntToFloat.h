// int32 to float without the library's conversion call, for a sample interrupt that
// hands a reading to a model with a float inport on every step.
#pragma once

#include <bit>
#include <cstdint>

// Exactly what static_cast<float>(value) gives: the nearest float, ties to the even
// significand. The core has no count-leading-zeros instruction, so the leading one is
// found by five halving steps.
[[gnu::always_inline]] inline float intToFloat(int32_t value) {
    if (value == 0) {
        return 0.0f;
    }
    const uint32_t sign = value < 0 ? 0x80000000u : 0u;
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    // The leading one moves to bit 31; the exponent is that of bit 31 less the shift.
    uint32_t exponent = 127u + 31u;
    if (magnitude < (1u << 16)) {
        magnitude <<= 16;
        exponent -= 16;
    }
    if (magnitude < (1u << 24)) {
        magnitude <<= 8;
        exponent -= 8;
    }
    if (magnitude < (1u << 28)) {
        magnitude <<= 4;
        exponent -= 4;
    }
    if (magnitude < (1u << 30)) {
        magnitude <<= 2;
        exponent -= 2;
    }
    if (magnitude < (1u << 31)) {
        magnitude <<= 1;
        exponent -= 1;
    }
    // Bits 31..8 are the 24 significant bits, the leading one among them; bits 7..0
    // are what the rounding drops.
    uint32_t significand = magnitude >> 8;
    const uint32_t dropped = magnitude & 0xFFu;
    if (dropped > 0x80u || (dropped == 0x80u && (significand & 1u) != 0)) {
        ++significand;  // a carry out of the 24 bits raises the exponent by one
    }
    // The leading one at bit 23 adds one to the exponent field, hence exponent - 1.
    return std::bit_cast<float>(sign | (((exponent - 1u) << 23) + significand));
}
