// Board A's wiring, stated once for its frame and its simulator.
#pragma once

#include <cstdint>

namespace board {

// The push-button: PA0, high while pressed (the board pulls it down).
constexpr char kButtonPort = 'A';
constexpr uint8_t kButtonPin = 0;
constexpr bool kButtonPressedLevel = true;

// The analogue supply, in hundredths of a volt: 3.0 V, below the 3.3 V at which the
// sensor's calibration words were taken.
constexpr int32_t kAnalogSupplyCentivolts = 300;

}  // namespace board
