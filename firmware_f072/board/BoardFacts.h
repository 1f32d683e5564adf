// Board B, stated once for its firmware, its simulator and its simulated board.
#pragma once

#include "BoardRecord.h"

inline constexpr BoardRecord kBoard{
    .chip = BoardChip::F072,
    .processorCode = 0x0353,
    .hostUsart = 2,
    .hostTx = {'A', 2},
    .hostRx = {'A', 3},
    // The push-button: PC13, low while pressed (the board pulls it up).
    .button = {'C', 13},
    .buttonPressedLevel = false,
    .buttonPull = BoardPull::Up,
    // The 3.3 V at which the sensor's calibration words were taken.
    .analogSupplyCentivolts = 330,
    .sensorReading = 1760,
    .ledA = {'A', 5},
    .ledB = kNoPin,
    .timingPin = kNoPin,
    .pwm = kNoPin,
    .pwmN = kNoPin,
    .dumpedPins = {{'C', 13}, {'A', 5}},
    .dumpedPinCount = 2,
};
