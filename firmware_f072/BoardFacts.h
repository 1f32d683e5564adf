// Board B's wiring, stated once for its frame and its simulator.
#pragma once

#include <cstdint>

namespace board {

// The push-button: PC13, low while pressed (the board pulls it up).
constexpr char kButtonPort = 'C';
constexpr uint8_t kButtonPin = 13;
constexpr bool kButtonPressedLevel = false;

// The analogue supply, in hundredths of a volt: the 3.3 V at which the sensor's
// calibration words were taken.
constexpr int32_t kAnalogSupplyCentivolts = 330;

}  // namespace board
