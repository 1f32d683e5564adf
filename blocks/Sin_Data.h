// The sine table shared by the sine generators, and the interpolating lookup on it.
#pragma once

#include <array>
#include <cstdint>

#include "FixedPoint.h"

// Entry i = round(32767 * sin(2 * pi * i / 256)) for i = 0..256: one full turn in 256
// steps plus a closing entry equal to entry 0, so that interpolating in the last step
// needs no wrap-around.
constexpr uint16_t kSinTableSize = 257;
inline constexpr int16_t Sin_Table16[kSinTableSize] = {
    0,      804,    1608,   2410,   3212,   4011,   4808,   5602,   6393,   7179,   7962,   8739,
    9512,   10278,  11039,  11793,  12539,  13279,  14010,  14732,  15446,  16151,  16846,  17530,
    18204,  18868,  19519,  20159,  20787,  21403,  22005,  22594,  23170,  23731,  24279,  24811,
    25329,  25832,  26319,  26790,  27245,  27683,  28105,  28510,  28898,  29268,  29621,  29956,
    30273,  30571,  30852,  31113,  31356,  31580,  31785,  31971,  32137,  32285,  32412,  32521,
    32609,  32678,  32728,  32757,  32767,  32757,  32728,  32678,  32609,  32521,  32412,  32285,
    32137,  31971,  31785,  31580,  31356,  31113,  30852,  30571,  30273,  29956,  29621,  29268,
    28898,  28510,  28105,  27683,  27245,  26790,  26319,  25832,  25329,  24811,  24279,  23731,
    23170,  22594,  22005,  21403,  20787,  20159,  19519,  18868,  18204,  17530,  16846,  16151,
    15446,  14732,  14010,  13279,  12539,  11793,  11039,  10278,  9512,   8739,   7962,   7179,
    6393,   5602,   4808,   4011,   3212,   2410,   1608,   804,    0,      -804,   -1608,  -2410,
    -3212,  -4011,  -4808,  -5602,  -6393,  -7179,  -7962,  -8739,  -9512,  -10278, -11039, -11793,
    -12539, -13279, -14010, -14732, -15446, -16151, -16846, -17530, -18204, -18868, -19519, -20159,
    -20787, -21403, -22005, -22594, -23170, -23731, -24279, -24811, -25329, -25832, -26319, -26790,
    -27245, -27683, -28105, -28510, -28898, -29268, -29621, -29956, -30273, -30571, -30852, -31113,
    -31356, -31580, -31785, -31971, -32137, -32285, -32412, -32521, -32609, -32678, -32728, -32757,
    -32767, -32757, -32728, -32678, -32609, -32521, -32412, -32285, -32137, -31971, -31785, -31580,
    -31356, -31113, -30852, -30571, -30273, -29956, -29621, -29268, -28898, -28510, -28105, -27683,
    -27245, -26790, -26319, -25832, -25329, -24811, -24279, -23731, -23170, -22594, -22005, -21403,
    -20787, -20159, -19519, -18868, -18204, -17530, -16846, -16151, -15446, -14732, -14010, -13279,
    -12539, -11793, -11039, -10278, -9512,  -8739,  -7962,  -7179,  -6393,  -5602,  -4808,  -4011,
    -3212,  -2410,  -1608,  -804,   0,
};

// The same table as the lookup reads it: entry i holds Sin_Table16[i] in its low half
// and the step to Sin_Table16[i + 1] (at most 804 either way) in its high half, so
// that a lookup is one load instead of two.
constexpr uint16_t kSinStepCount = kSinTableSize - 1;
extern const std::array<uint32_t, kSinStepCount> Sin_TableWithSteps;

// Sine of a 16-bit angle (65536 = one turn), in Q15. The high byte picks the table
// step, the low byte interpolates linearly within it; the interpolation term is
// floored, so between table points the value leans towards -infinity, and at a low
// byte of 0 the result is the table entry itself. The result never leaves the range
// of the two neighbouring entries, so it fits in int16. Always inline: it is part of
// the sine blocks' steps.
[[gnu::always_inline]] inline int16_t sinLookup(uint16_t angle) {
    const uint32_t entry = Sin_TableWithSteps[angle >> 8];
    const int32_t value = static_cast<int16_t>(entry & 0xFFFFu);
    const int32_t step = fip::shiftRight(static_cast<int32_t>(entry), 16);
    const int32_t fraction = angle & 0xFF;
    return static_cast<int16_t>(value + fip::shiftRight(fraction * step, 8));
}
