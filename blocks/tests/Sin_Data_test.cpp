#include "Sin_Data.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace {

// The table is literal data: every entry against the sine it stands for, so a typo
// in one entry shows up. No entry lies within 0.007 of a half, so the bound is tight.
TEST(SinTable, EveryEntryIsTheRoundedScaledSine) {
    for (int i = 0; i < kSinTableSize; ++i) {
        const double exact = 32767.0 * std::sin(2.0 * std::numbers::pi * i / 256.0);
        EXPECT_LT(std::fabs(Sin_Table16[i] - exact), 0.5) << "entry " << i;
    }
    EXPECT_EQ(Sin_Table16[64], 32767);
    EXPECT_EQ(Sin_Table16[128], 0);
    EXPECT_EQ(Sin_Table16[192], -32767);
    EXPECT_EQ(Sin_Table16[256], 0);
}

TEST(SinLookup, InterpolatesWithinAStepAndFloors) {
    const struct {
        uint16_t angle;
        int16_t sine;
    } cases[] = {
        {0x0000, 0},      {0x4000, 32767}, {0x8000, 0},
        {0xC000, -32767}, {0xFFFF, -4},  // between entries 255 (-804) and the closing entry 256 (0)
        {0x0080, 402},                   // half way to entry 1 (804)
        {0x4080, 32762},                 // just past the peak
        {0x0001, 3},                     // 804 / 256 = 3.14, floored
        {0x8001, -4},                    // -3.14 floored, not truncated to -3
        {0x0400, 3212},                  // a table point exactly
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sinLookup(c.angle), c.sine) << "angle " << c.angle;
    }
}

// The lookup reads the table with the steps beside the values: every angle against
// the interpolation on the plain table.
TEST(SinLookup, EveryAngleInterpolatesThePlainTable) {
    for (uint32_t angle = 0; angle < 65536; ++angle) {
        const uint32_t i = angle >> 8;
        const int32_t step = Sin_Table16[i + 1] - Sin_Table16[i];
        const int32_t product = static_cast<int32_t>(angle & 0xFF) * step;
        const int32_t floored = product >= 0 ? product / 256 : -((-product + 255) / 256);
        ASSERT_EQ(sinLookup(static_cast<uint16_t>(angle)), Sin_Table16[i] + floored)
            << "angle " << angle;
    }
}

}  // namespace
