// The CPU temperature from one reading of the internal sensor and the factory
// calibration words, integer arithmetic only (the sample interrupt calls it every
// step, and the core has no divide instruction).
#pragma once

#include <cstdint>

constexpr int32_t kCalibrationLowDegC = 30;   // TS_CAL1 was taken at 30 degC
constexpr int32_t kCalibrationSpanDegC = 80;  // TS_CAL2 at 110 degC
// The analogue supply at which the calibration words were taken, in hundredths of a
// volt.
constexpr int32_t kCalibrationSupplyCentivolts = 330;

// raw: the 12-bit reading, taken with an analogue supply of supplyCentivolts; it is
// first rescaled to the calibration supply (raw * supply / 330), which leaves it as
// it stands on a board that runs at 3.3 V. Whole degrees Celsius, each division
// truncating toward zero. Calibration words that are equal give no slope to
// interpolate along: the result is then 30, the lower calibration temperature,
// instead of a division by zero.
//
// Inline, so that a board's constant supply folds away: at 3.3 V no division is
// spent on the rescaling.
inline int32_t calculateCpuTemperature(int32_t raw, int32_t supplyCentivolts, uint16_t tsCal1,
                                       uint16_t tsCal2) {
    const int32_t span = static_cast<int32_t>(tsCal2) - static_cast<int32_t>(tsCal1);
    if (span == 0) {
        return kCalibrationLowDegC;
    }
    const int32_t v = raw * supplyCentivolts / kCalibrationSupplyCentivolts;
    return (v - static_cast<int32_t>(tsCal1)) * kCalibrationSpanDegC / span + kCalibrationLowDegC;
}
