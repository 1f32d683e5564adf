// The integer arithmetic every block step is built from. Each helper is defined for
// its whole input range in standard C++: signed overflow never happens (wrapping sums
// and left shifts go through uint32), negative values are shifted only to the right
// (which C++20 defines as the arithmetic shift), and shift counts of 32 and more are
// answered explicitly instead of reaching the shift operator, where they would be
// undefined. They are always inlined, as the
// block steps built from them are (a call each would cost more than the arithmetic).
#pragma once

#include <cstdint>

namespace fip {

// Largest and smallest value a saturating block produces. The lower limit is
// -32767 so that negating any saturated result stays in range.
constexpr int32_t kMax = 32767;
constexpr int32_t kMin = -32767;

// Exact product of two sign-extended 16-bit values; |result| <= 2^30, so it fits.
[[gnu::always_inline]] constexpr int32_t product(int16_t a, int16_t b) {
    return static_cast<int32_t>(a) * static_cast<int32_t>(b);
}

// Sum modulo 2^32 (two's-complement wrap-around).
[[gnu::always_inline]] constexpr int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Floor of value / 2^count: the arithmetic shift, one instruction. A count of 32 or
// more leaves only the sign, 0 or -1, which a shift by 31 gives as well.
[[gnu::always_inline]] constexpr int32_t shiftRight(int32_t value, uint8_t count) {
    return value >> (count < 32 ? count : 31);
}

// value * 2^count modulo 2^32: bits moved past bit 31 are lost; a count of 32 or
// more gives 0.
[[gnu::always_inline]] constexpr int32_t shiftLeft(int32_t value, uint8_t count) {
    if (count >= 32) {
        return 0;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(value) << count);
}

// Q15 product rounded to nearest, halves towards +infinity. The result lies in
// -32767..32768; 32768 arises only from -32768 * -32768, so callers that store it in
// 16 bits saturate first.
[[gnu::always_inline]] constexpr int32_t roundQ15(int16_t a, int16_t b) {
    return shiftRight(product(a, b) + 16384, 15);
}

// Limits a 32-bit result to -32767..+32767.
// The range is symmetric, so the magnitude is limited and the sign put back: a
// magnitude above kMax has a bit set from bit 15 up, which one shift shows, and the
// straight path needs no constant and no taken branch.
[[gnu::always_inline]] constexpr int16_t saturate(int32_t value) {
    const auto sign = static_cast<uint32_t>(value >> 31);  // all ones when negative
    uint32_t magnitude = (static_cast<uint32_t>(value) ^ sign) - sign;
    if ((magnitude >> 15) != 0) [[unlikely]] {
        magnitude = static_cast<uint32_t>(kMax);
    }
    return static_cast<int16_t>((magnitude ^ sign) - sign);
}

// Phase arithmetic: 65536 is one turn, so sums wrap modulo 65536.
[[gnu::always_inline]] constexpr uint16_t phaseAdd(uint16_t phase, int32_t delta) {
    return static_cast<uint16_t>(static_cast<uint32_t>(phase) + static_cast<uint32_t>(delta));
}

}  // namespace fip
