// The CPU temperature from one reading of the internal sensor, integer arithmetic
// only (the sample interrupt calls it every step).
#pragma once

#include <cstdint>

constexpr int32_t kCalibrationLowDegC = 30;   // TS_CAL1 was taken at 30 degC
constexpr int32_t kCalibrationSpanDegC = 80;  // TS_CAL2 at 110 degC

// raw: the 12-bit reading, taken with this board's 3.0 V analogue supply; it is
// rescaled by 300/330 to the 3.3 V at which the calibration words were taken. Whole
// degrees, each division truncating toward zero. Calibration words that are equal
// give no slope to interpolate along: the result is then 30, the lower calibration
// temperature, instead of a division by zero.
int16_t convertCpuTemperature(uint32_t raw, uint16_t tsCal1, uint16_t tsCal2);
