// The CPU temperature of board A: integer, rescaled from 3.0 V to 3.3 V.
#include "Temperature.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    uint32_t raw;
    uint16_t cal1;
    uint16_t cal2;
    int16_t degC;
};

TEST(CpuTemperatureA, Readings_TruncateTowardZeroAtEachDivision) {
    const Case cases[] = {
        {1936, 1760, 1320, 30},  // v = 1760, the 30 degC word
        {1900, 1760, 1320, 36},  // v = 1727
        {0, 1760, 1320, 350},   {4095, 1760, 1320, -326}, {1320 * 330 / 300, 1760, 1320, 110},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convertCpuTemperature(c.raw, c.cal1, c.cal2), c.degC) << c.raw;
    }
}

// Equal words leave no slope: the lower calibration temperature instead of a
// division by zero.
TEST(CpuTemperatureA, EqualCalibrationWords_GiveThirtyDegrees) {
    for (uint32_t raw : {0u, 1760u, 4095u}) {
        EXPECT_EQ(convertCpuTemperature(raw, 1760, 1760), 30);
        EXPECT_EQ(convertCpuTemperature(raw, 0, 0), 30);
    }
}

}  // namespace
