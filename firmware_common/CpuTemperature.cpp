/*
 * Works out the multipliers and shifts with which convertCpuTemperature replaces its two
 * divisions. initCpuTemperature first finds the rescaling constants, then uses the largest
 * rescaled reading to bound the slope's input. If either search fails, exact stays false and
 * readings go through divideCpuTemperature.
 */
#include "CpuTemperature.h"

bool findReciprocal(uint32_t factor, uint32_t divisor, uint32_t limit, Reciprocal& out) {
    if (divisor == 0) {
        return false;
    }
    // The smallest shift that meets both conditions wins. Factor 300, divisor 330 and limit 4095
    // give shift 20, multiplier 953251 and excess 30: 30 * 4095 = 122850 is below 2^20.
    for (uint8_t shift = 0; shift < 32; ++shift) {
        const uint64_t scaled = static_cast<uint64_t>(factor) << shift;
        const uint64_t multiplier = (scaled + divisor - 1) / divisor;
        if (multiplier * limit > UINT32_MAX) {
            return false;  // it only grows with the shift
        }
        const uint64_t excess = multiplier * divisor - scaled;
        if (excess * limit < (uint64_t{1} << shift)) {
            out.multiplier = static_cast<uint32_t>(multiplier);
            out.shift = shift;
            return true;
        }
    }
    return false;
}

void initCpuTemperature(CpuTemperatureConversion& c, int32_t supplyCentivolts, uint16_t tsCal1,
                        uint16_t tsCal2) {
    // Clears any earlier result, so an early return leaves exact false; the supply and words are
    // stored before that because the division needs them.
    c = CpuTemperatureConversion{};
    c.supplyCentivolts = supplyCentivolts;
    c.tsCal1 = tsCal1;
    c.tsCal2 = tsCal2;
    // The rescaled reading v runs from 0 to vMax, so |v - TS_CAL1| is at most the
    // distance from TS_CAL1 to the farther end.
    uint32_t vMax = kMaxSensorReading;
    if (supplyCentivolts != kCalibrationSupplyCentivolts) {
        if (supplyCentivolts <= 0 ||
            !findReciprocal(static_cast<uint32_t>(supplyCentivolts),
                            static_cast<uint32_t>(kCalibrationSupplyCentivolts), kMaxSensorReading,
                            c.rescale)) {
            return;
        }
        c.rescaled = true;
        vMax = (kMaxSensorReading * c.rescale.multiplier) >> c.rescale.shift;
    }
    // At 3.0 V vMax is 3722; with TS_CAL1 at 1760 the distances are 1962 and 1760, so the limit is
    // 1962.
    const uint32_t above = vMax > tsCal1 ? vMax - tsCal1 : 0;
    const uint32_t limit = above > tsCal1 ? above : tsCal1;
    const int32_t span = static_cast<int32_t>(tsCal2) - static_cast<int32_t>(tsCal1);
    c.slopeSign = span < 0 ? -1 : 0;
    if (span != 0 &&
        !findReciprocal(static_cast<uint32_t>(kCalibrationSpanDegC),
                        static_cast<uint32_t>(span < 0 ? -span : span), limit, c.slope)) {
        return;
    }
    c.exact = true;  // equal words: multiplier 0, so the quotient 0 and 30 degC
}

int32_t divideCpuTemperature(const CpuTemperatureConversion& c, int32_t raw) {
    return calculateCpuTemperature(raw, c.supplyCentivolts, static_cast<uint16_t>(c.tsCal1),
                                   c.tsCal2);
}
