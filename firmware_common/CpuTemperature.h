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

// The same conversion without a division on the sample path: both divisors are fixed
// once the board runs (the supply by the board, the span by the factory calibration
// words), so each division becomes a multiply and a shift with constants worked out
// once at start-up, exact for every reading from 0 to 4095.
//
// floor(n * factor / divisor) == (n * multiplier) >> shift for 0 <= n <= limit when
// multiplier = ceil(factor * 2^shift / divisor) and its excess over the exact value,
// e = multiplier * divisor - factor * 2^shift (0 <= e < divisor), keeps limit * e
// below 2^shift; the products stay in 32 bits while limit * multiplier does.
struct Reciprocal {
    uint32_t multiplier = 0;
    uint8_t shift = 0;
};

// False when no shift of at most 31 keeps both conditions (the caller divides).
bool findReciprocal(uint32_t factor, uint32_t divisor, uint32_t limit, Reciprocal& out);

struct CpuTemperatureConversion {
    bool exact = false;  // false: the words lie outside what the multiply covers
    bool rescaled = false;
    Reciprocal rescale;  // raw * supply / 330
    Reciprocal slope;    // |v - TS_CAL1| * 80 / |TS_CAL2 - TS_CAL1|; 0 for equal words
    int32_t tsCal1 = 0;
    int32_t slopeSign = 0;  // -1 when TS_CAL2 lies below TS_CAL1, else 0
    // For the division in the cases the multiply does not cover.
    int32_t supplyCentivolts = kCalibrationSupplyCentivolts;
    uint16_t tsCal2 = 0;
};

constexpr uint32_t kMaxSensorReading = 4095;  // 12 bits, right aligned

// Works the constants out; once, at start-up (64-bit arithmetic, kept out of the
// caller's frame).
void initCpuTemperature(CpuTemperatureConversion& conversion, int32_t supplyCentivolts,
                        uint16_t tsCal1, uint16_t tsCal2);

// calculateCpuTemperature with the supply and words given to initCpuTemperature: the
// division, out of line, for what the multiply does not cover.
int32_t divideCpuTemperature(const CpuTemperatureConversion& c, int32_t raw);

// Equal to calculateCpuTemperature(raw, ...) with the supply and words given to
// initCpuTemperature, for every raw value.
inline int32_t convertCpuTemperature(const CpuTemperatureConversion& c, int32_t raw) {
    if (!c.exact || static_cast<uint32_t>(raw) > 4095u) {
        return divideCpuTemperature(c, raw);
    }
    const int32_t v =
        c.rescaled ? static_cast<int32_t>((static_cast<uint32_t>(raw) * c.rescale.multiplier) >>
                                          c.rescale.shift)
                   : raw;
    const int32_t x = v - c.tsCal1;
    const int32_t xSign = x >> 31;  // -1 below TS_CAL1
    const auto magnitude = static_cast<uint32_t>((x ^ xSign) - xSign);
    const auto q = static_cast<int32_t>((magnitude * c.slope.multiplier) >> c.slope.shift);
    // The quotient takes the sign of x / span, as the truncating division does.
    const int32_t negative = xSign ^ c.slopeSign;
    return ((q ^ negative) - negative) + kCalibrationLowDegC;
}
