// int32 to float without the library's conversion call, for a sample interrupt that
// hands a reading to a model with a float inport on every step.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

// The number of significant bits of each byte value: 0 for 0, 8 from 128 up.
inline constexpr std::array<uint8_t, 256> kByteBitLength = [] {
    std::array<uint8_t, 256> lengths{};
    for (unsigned value = 1; value < 256; ++value) {
        lengths[value] = static_cast<uint8_t>(std::bit_width(value));
    }
    return lengths;
}();

namespace int_to_float {

// Zero, and magnitudes of 2^16 and more: the leading one found by four halving
// steps, then rounded to nearest, ties to the even significand. Out of line, off the
// straight path of the small values.
[[gnu::noinline]] inline float fromLarge(uint32_t sign, uint32_t magnitude) {
    if (magnitude == 0) {
        return 0.0f;
    }
    // The leading one moves to bit 31; the exponent is that of bit 31 less the shift.
    uint32_t exponent = 127u + 31u;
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

}  // namespace int_to_float

// Exactly what static_cast<float>(value) gives: the nearest float, ties to the even
// significand. The core has no count-leading-zeros instruction. Magnitudes below
// 2^16 (a temperature in whole degrees among them) take their bit length from a
// table, two bytes looked up at most, and are exact, so no rounding; larger ones
// are converted out of line.
[[gnu::always_inline]] inline float intToFloat(int32_t value) {
    const uint32_t sign = value < 0 ? 0x80000000u : 0u;
    const uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    // One test for both ends of the table's range: zero wraps around to the top.
    if (magnitude - 1u >= (1u << 16) - 1u) [[unlikely]] {
        return int_to_float::fromLarge(sign, magnitude);
    }
    // The byte that holds the leading one, without a branch: the high one if set.
    const uint32_t shift = static_cast<uint32_t>((magnitude >> 8) != 0) << 3;
    const uint32_t length = shift + kByteBitLength[magnitude >> shift];
    // The leading one moved to bit 23 adds one to the exponent field, which for a
    // value of `length` bits is 127 + length - 1.
    return std::bit_cast<float>(sign |
                                (((127u + length - 2u) << 23) + (magnitude << (24u - length))));
}
