// The CPU temperature from one reading of the internal sensor, integer arithmetic
// with a float result (the model's temperature inport is a float).
#pragma once

#include <cstdint>

constexpr int32_t kCalibrationLowDegC = 30;   // TS_CAL1 was taken at 30 degC
constexpr int32_t kCalibrationSpanDegC = 80;  // TS_CAL2 at 110 degC

// raw: the 12-bit reading, taken with the same 3.3 V analogue supply as the
// calibration words, so it is used as it stands. Whole degrees, the division
// truncating toward zero. Calibration words that are equal give no slope to
// interpolate along: the result is then 30.0, the lower calibration temperature,
// instead of a division by zero.
float cpuTemperatureFromCalibration(int32_t raw, uint16_t tsCal1, uint16_t tsCal2);
