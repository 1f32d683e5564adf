/*
 * Interpolates linearly in integers, multiplying before dividing to keep precision: raw 1716 gives
 * -44 * 80 / -440 + 30 = 38.
 */
#include "Temperature.h"

float cpuTemperatureFromCalibration(int32_t raw, uint16_t tsCal1, uint16_t tsCal2) {
    const int32_t span = static_cast<int32_t>(tsCal2) - static_cast<int32_t>(tsCal1);
    if (span == 0) {
        return static_cast<float>(kCalibrationLowDegC);
    }
    const int32_t t =
        (raw - static_cast<int32_t>(tsCal1)) * kCalibrationSpanDegC / span + kCalibrationLowDegC;
    return static_cast<float>(t);
}
