// What a board is: the record each board folder fills in once (board/BoardFacts.h)
// and everything that needs the board reads: its firmware, the simulator's profile of
// it and the simulated board's options. The platform knows chips, not boards.
//
// Freestanding: plain constants, no HAL, for the image and for host programs alike.
#pragma once

#include <cstdint>

enum class BoardChip : uint8_t { F051, F072 };

// A pin by port letter ('A', 'B' or 'C') and number (0 to 15); port 0: none.
struct BoardPin {
    char port;
    uint8_t pin;
};

inline constexpr BoardPin kNoPin{0, 0};

// Which way the board's own resistor holds the button's pin while it is released.
enum class BoardPull : uint8_t { Down, Up };

inline constexpr uint8_t kMaxDumpedPins = 8;

struct BoardRecord {
    BoardChip chip;
    // Reported in the device information: 0x0351 or 0x0353.
    uint16_t processorCode;
    uint8_t hostUsart;  // the USART wired to the host link: 1 or 2
    BoardPin hostTx;    // its pins
    BoardPin hostRx;
    BoardPin button;
    bool buttonPressedLevel;  // the level the button's pin reads while pressed
    BoardPull buttonPull;     // its level while released: low (Down) or high (Up)
    // The analogue supply, in hundredths of a volt.
    int32_t analogSupplyCentivolts;
    // What the simulated board's ADC converts on the temperature-sensor channel by
    // default: the reading this board's conversion takes for about 30 degC.
    uint16_t sensorReading;
    BoardPin ledA;
    BoardPin ledB;       // kNoPin on a board with one LED
    BoardPin timingPin;  // high while the sample interrupt runs; kNoPin: none
    BoardPin pwm;        // the fixed PWM's output and its complement; kNoPin: none
    BoardPin pwmN;
    // The pins a simulator's pin dump shows, in its order.
    BoardPin dumpedPins[kMaxDumpedPins];
    uint8_t dumpedPinCount;
};
