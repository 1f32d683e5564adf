// The CPU temperature conversion at the two boards' analogue supplies: board A runs
// at 3.0 V and rescales, board B runs at the 3.3 V of the calibration words.
#include "CpuTemperature.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Case {
    int32_t raw;
    int32_t supply;
    uint16_t cal1;
    uint16_t cal2;
    int32_t degC;
};

TEST(CpuTemperature, Readings_TruncateTowardZeroAtEachDivision) {
    const Case cases[] = {
        // 3.0 V: v = raw * 300 / 330
        {1936, 300, 1760, 1320, 30},  // v = 1760, the 30 degC word
        {1900, 300, 1760, 1320, 36},  // v = 1727
        {0, 300, 1760, 1320, 350},
        {4095, 300, 1760, 1320, -326},
        {1320 * 330 / 300, 300, 1760, 1320, 110},
        // 3.3 V: the reading as it stands
        {1760, 330, 1760, 1320, 30},
        {1716, 330, 1760, 1320, 38},
        {1761, 330, 1760, 1320, 30},  // 80 / (-440) truncates to 0
        {0, 330, 1760, 1320, 350},
        {1320, 330, 1760, 1320, 110},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(calculateCpuTemperature(c.raw, c.supply, c.cal1, c.cal2), c.degC)
            << c.raw << " at " << c.supply;
    }
}

// Board B hands the model the whole degrees as a single-precision float.
TEST(CpuTemperature, ThirtyDegreesAsFloat_HasTheSinglePrecisionBitPattern) {
    const float t = static_cast<float>(calculateCpuTemperature(1760, 330, 1760, 1320));
    uint32_t bits = 0;
    std::memcpy(&bits, &t, sizeof(bits));
    EXPECT_EQ(bits, 0x41F00000u);
}

// Equal words leave no slope: the lower calibration temperature instead of a
// division by zero.
TEST(CpuTemperature, EqualCalibrationWords_GiveThirtyDegrees) {
    for (int32_t supply : {300, 330}) {
        for (int32_t raw : {0, 1760, 4095}) {
            EXPECT_EQ(calculateCpuTemperature(raw, supply, 1760, 1760), 30);
            EXPECT_EQ(calculateCpuTemperature(raw, supply, 0, 0), 30);
        }
    }
}

}  // namespace
