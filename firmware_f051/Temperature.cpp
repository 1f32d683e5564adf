/*
 * Interpolates linearly between two calibration readings, after rescaling the raw reading to their
 * supply voltage.
 */
#include "Temperature.h"

int16_t convertCpuTemperature(uint32_t raw, uint16_t tsCal1, uint16_t tsCal2) {
    const int32_t span = static_cast<int32_t>(tsCal2) - static_cast<int32_t>(tsCal1);
    if (span == 0) {
        return static_cast<int16_t>(kCalibrationLowDegC);
    }
    // Multiplying first keeps the precision: 1936 gives 580800 / 330 = 1760.
    const int32_t v = static_cast<int32_t>(raw) * 300 / 330;
    const int32_t t =
        (v - static_cast<int32_t>(tsCal1)) * kCalibrationSpanDegC / span + kCalibrationLowDegC;
    return static_cast<int16_t>(t);
}
