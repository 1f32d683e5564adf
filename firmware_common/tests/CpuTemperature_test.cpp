// The CPU temperature conversion at the two boards' analogue supplies: board A runs
// at 3.0 V and rescales, board B runs at the 3.3 V of the calibration words.
#include "CpuTemperature.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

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

// The calibration pairs of the firmware, board and end-to-end tests, the
// corners of the words' range and a grid across it.
std::vector<std::pair<uint16_t, uint16_t>> calibrationPairs() {
    std::vector<std::pair<uint16_t, uint16_t>> pairs = {
        {1760, 1320},   {1760, 1760}, {0, 0},        {1320, 1760}, {1760, 1761}, {1761, 1760},
        {0, 1},         {1, 0},       {4095, 0},     {0, 4095},    {4095, 4094}, {3722, 3721},
        {3723, 0},      {0, 65535},   {4095, 65535}, {2000, 1},    {1, 65535},   {65535, 0},
        {65535, 65534}, {4096, 4095}, {60000, 1320}};
    for (uint32_t cal1 = 0; cal1 <= 65535; cal1 += cal1 < 4200 ? 97 : 6007) {
        for (uint32_t cal2 = 0; cal2 <= 65535; cal2 += cal2 < 4200 ? 331 : 5003) {
            pairs.emplace_back(static_cast<uint16_t>(cal1), static_cast<uint16_t>(cal2));
        }
    }
    return pairs;
}

// The multiply and shift of the sample path against the division, for every reading
// of the 12-bit sensor and every pair, at both boards' supplies; equal words
// included. Words a real sensor can give (TS_CAL1 a 12-bit reading) always take the
// multiply.
TEST(CpuTemperatureConversion, EveryReadingAndPair_EqualsTheDivision) {
    for (int32_t supply : {300, 330}) {
        for (const auto& [cal1, cal2] : calibrationPairs()) {
            CpuTemperatureConversion c;
            initCpuTemperature(c, supply, cal1, cal2);
            if (cal1 <= 4095) {
                ASSERT_TRUE(c.exact) << cal1 << "/" << cal2 << " at " << supply;
            }
            for (int32_t raw = 0; raw <= 4095; ++raw) {
                const int32_t expected = calculateCpuTemperature(raw, supply, cal1, cal2);
                ASSERT_EQ(convertCpuTemperature(c, raw), expected)
                    << raw << " with " << cal1 << "/" << cal2 << " at " << supply;
            }
        }
    }
}

// Values the 12-bit data register cannot hold, and a supply the multiply does not
// cover, still get the division's answer.
TEST(CpuTemperatureConversion, OutsideTheSensorRange_DividesAsBefore) {
    CpuTemperatureConversion c;
    initCpuTemperature(c, 300, 1760, 1320);
    for (int32_t raw : {-32768, -1, 4096, 32767, 70000}) {
        EXPECT_EQ(convertCpuTemperature(c, raw), calculateCpuTemperature(raw, 300, 1760, 1320))
            << raw;
    }
    initCpuTemperature(c, 0, 1760, 1320);
    EXPECT_FALSE(c.exact);
    EXPECT_EQ(convertCpuTemperature(c, 1000), calculateCpuTemperature(1000, 0, 1760, 1320));
}

// The worked constants of board A's rescaling (3.0 V: raw * 10 / 11) and of the
// default words: one multiply each, no table.
TEST(CpuTemperatureConversion, DefaultWords_OneMultiplyAndShiftPerDivision) {
    CpuTemperatureConversion c;
    initCpuTemperature(c, 300, 1760, 1320);
    ASSERT_TRUE(c.exact);
    EXPECT_TRUE(c.rescaled);
    EXPECT_GT(c.rescale.multiplier, 0u);
    EXPECT_EQ(c.slopeSign, -1);
    EXPECT_EQ(convertCpuTemperature(c, 1936), 30);
    EXPECT_EQ(convertCpuTemperature(c, 4095), -326);
    initCpuTemperature(c, 330, 1760, 1320);
    EXPECT_FALSE(c.rescaled);
    EXPECT_EQ(convertCpuTemperature(c, 1761), 30);
}

}  // namespace
