// The CPU temperature of board B: integer arithmetic, a whole number as a float.
#include "Temperature.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Case {
    int32_t raw;
    float degC;
};

TEST(CpuTemperatureB, Readings_TruncateTowardZero) {
    const Case cases[] = {{1760, 30.0f}, {1716, 38.0f}, {1761, 30.0f}, {0, 350.0f}, {1320, 110.0f}};
    for (const Case& c : cases) {
        EXPECT_EQ(cpuTemperatureFromCalibration(c.raw, 1760, 1320), c.degC) << c.raw;
    }
}

TEST(CpuTemperatureB, ThirtyDegrees_HasTheSinglePrecisionBitPattern) {
    const float t = cpuTemperatureFromCalibration(1760, 1760, 1320);
    uint32_t bits = 0;
    std::memcpy(&bits, &t, sizeof(bits));
    EXPECT_EQ(bits, 0x41F00000u);
}

// Equal words leave no slope: the lower calibration temperature instead of a
// division by zero.
TEST(CpuTemperatureB, EqualCalibrationWords_GiveThirtyDegrees) {
    for (int32_t raw : {0, 1760, 4095}) {
        EXPECT_EQ(cpuTemperatureFromCalibration(raw, 1760, 1760), 30.0f);
        EXPECT_EQ(cpuTemperatureFromCalibration(raw, 0, 0), 30.0f);
    }
}

}  // namespace
