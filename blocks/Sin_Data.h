// The sine table shared by the sine generators, and the interpolating lookup on it.
#pragma once

#include <cstdint>

#include "FixedPoint.h"

// Entry i = round(32767 * sin(2 * pi * i / 256)) for i = 0..256: one full turn in 256
// steps plus a closing entry equal to entry 0, so that interpolating in the last step
// needs no wrap-around.
constexpr uint16_t kSinTableSize = 257;
extern const int16_t Sin_Table16[kSinTableSize];

// Sine of a 16-bit angle (65536 = one turn), in Q15. The high byte picks the table
// step, the low byte interpolates linearly within it; the interpolation term is
// floored, so between table points the value leans towards -infinity, and at a low
// byte of 0 the result is the table entry itself. The result never leaves the range
// of the two neighbouring entries, so it fits in int16.
[[gnu::always_inline]] inline int16_t sinLookup(uint16_t angle) {
    const uint16_t i = static_cast<uint16_t>(angle >> 8);
    const int32_t fraction = angle & 0xFF;
    const int32_t step = Sin_Table16[i + 1] - Sin_Table16[i];
    return static_cast<int16_t>(Sin_Table16[i] + fip::shiftRight(fraction * step, 8));
}
