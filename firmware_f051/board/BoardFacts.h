// Board A, stated once for its firmware, its simulator and its simulated board.
#pragma once

#include "BoardRecord.h"

inline constexpr BoardRecord kBoard{
    .chip = BoardChip::F051,
    .processorCode = 0x0351,
    .hostUsart = 1,
    .hostTx = {'A', 9},
    .hostRx = {'A', 10},
    // The push-button: PA0, high while pressed (the board pulls it down).
    .button = {'A', 0},
    .buttonPressedLevel = true,
    .buttonPull = BoardPull::Down,
    // 3.0 V, below the 3.3 V at which the sensor's calibration words were taken; with
    // it, 1936 rescales to the 30 degC calibration reading.
    .analogSupplyCentivolts = 300,
    .sensorReading = 1936,
    .ledA = {'C', 9},
    .ledB = {'C', 8},
    .timingPin = {'B', 0},
    // TIM1 CH1 and CH1N.
    .pwm = {'A', 8},
    .pwmN = {'A', 7},
    .dumpedPins = {{'A', 0}, {'B', 0}, {'C', 8}, {'C', 9}, {'A', 7}, {'A', 8}},
    .dumpedPinCount = 6,
};
