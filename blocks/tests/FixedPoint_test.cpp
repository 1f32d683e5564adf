/*
 * Pins the integer arithmetic of the fip helpers at the edges where plain C++ operators would
 * overflow, be undefined or round differently. Rounding and right shifting treat negative values
 * differently: the first goes to the nearest integer, the second to the next lower one. Additions
 * and left shifts wrap, and saturation is a separate call.
 */
#include "FixedPoint.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

// The expected result is 32 bits wide because -32768 * -32768 rounds to 32768, which an int16_t
// cannot hold.
struct ProductCase {
    int16_t a;
    int16_t b;
    int32_t rounded;
};

// The product is divided by 32768. For -3 * 16384 = -49152 that is exactly -1.5, and the half goes
// up to -1; -1 * 16385 lies just past -0.5 and goes to -1 as well.
TEST(FixedPointRoundQ15, RoundsToNearestWithHalvesTowardsPlusInfinity) {
    const ProductCase cases[] = {
        {-32768, -32768, 32768},  // the one product that leaves the int16 range
        {-32768, 32767, -32767},  // -32766.5 rounds up
        {32767, 32767, 32766},    // 32766.00003
        {16384, 1, 1},            // +0.5 rounds up
        {-16384, 1, 0},           // -0.5 rounds up too
        {3, 16384, 2},            // +1.5
        {-3, 16384, -1},          // -1.5
        {1, 16383, 0},            // just below a half
        {-1, 16385, -1},          // just beyond minus a half
        {0, -32768, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fip::roundQ15(c.a, c.b), c.rounded) << c.a << " * " << c.b;
    }
}

// Shared by both shift tests; the count is a full byte, so values up to 255 are valid input and
// need a defined result.
struct ShiftCase {
    int32_t value;
    uint8_t count;
    int32_t result;
};

TEST(FixedPointShiftRight, FloorsAndLeavesOnlyTheSignFromCount32On) {
    const ShiftCase cases[] = {
        {-1, 1, -1},  // floor, not truncation towards zero
        {-5, 1, -3},        {5, 1, 2},           {-5, 0, -5},  {kInt32Min, 31, -1},
        {kInt32Max, 31, 0}, {kInt32Min, 32, -1}, {-5, 40, -1}, {5, 40, 0},
        {-1, 255, -1},      {kInt32Max, 255, 0}, {0, 32, 0},
    };
    for (const auto& c : cases) {
        // The unary plus prints the count as a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(fip::shiftRight(c.value, c.count), c.result) << c.value << " >> " << +c.count;
    }
}

TEST(FixedPointShiftLeft, WrapsAtBit31AndGivesZeroFromCount32On) {
    const ShiftCase cases[] = {
        {1, 31, kInt32Min},
        {3, 31, kInt32Min},  // bit 1 moves past bit 31 and is lost
        {-1, 1, -2},         // negative values shift without undefined behaviour
        {1 << 30, 15, 0},    // 2^45 wraps to 0
        {0x12345678, 4, 0x23456780},
        {1, 32, 0},
        {-1, 32, 0},
        {1, 255, 0},
        {-7, 0, -7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fip::shiftLeft(c.value, c.count), c.result) << c.value << " << " << +c.count;
    }
}

TEST(FixedPointWrapAdd, WrapsAroundInsteadOfOverflowing) {
    EXPECT_EQ(fip::wrapAdd(kInt32Max, 1), kInt32Min);
    EXPECT_EQ(fip::wrapAdd(kInt32Min, -1), kInt32Max);
    EXPECT_EQ(fip::wrapAdd(-100, 40), -60);
}

// -32768 becomes -32767, so a saturated value can be negated without leaving the 16-bit range.
TEST(FixedPointSaturate, LimitsToSymmetricRangeWithLowerBoundMinus32767) {
    const int32_t inputs[][2] = {
        {32768, 32767}, {32767, 32767},   {-32767, -32767},    {-32768, -32767}, {0, 0},
        {70000, 32767}, {-70000, -32767}, {kInt32Min, -32767}, {-1, -1},         {kInt32Max, 32767},
    };
    for (const auto& [in, out] : inputs) {
        EXPECT_EQ(fip::saturate(in), out) << in;
    }
}

// The phase is an unsigned 16-bit value and the increment may be negative or exceed the int16
// range: 40000 + 40000 = 80000, less 65536, is 14464.
TEST(FixedPointPhaseAdd, WrapsModulo65536InBothDirections) {
    EXPECT_EQ(fip::phaseAdd(65535, 1), 0);
    EXPECT_EQ(fip::phaseAdd(0, -1), 65535);
    EXPECT_EQ(fip::phaseAdd(0, -52), 65484);
    EXPECT_EQ(fip::phaseAdd(0, 32768), 32768);
    EXPECT_EQ(fip::phaseAdd(40000, 40000), 14464);
}

}  // namespace
