// Pins named by port letter and number, as the boards' facts state them.
#pragma once

#include <cstdint>

#include "hal.h"

// 'A', 'B' or 'C'; any other letter gives port C, the last one the boards wire.
// Inline, so that a constant letter costs no more than naming the port.
inline GPIO_TypeDef* gpioPort(char port) {
    return port == 'A' ? GPIOA : port == 'B' ? GPIOB : GPIOC;
}

inline constexpr uint16_t gpioPinMask(uint8_t pin) {
    return static_cast<uint16_t>(1u << pin);
}

// True when the pin reads the level its button shows while pressed.
inline bool isPressed(char port, uint8_t pin, bool pressedLevel) {
    return (HAL_GPIO_ReadPin(gpioPort(port), gpioPinMask(pin)) != GPIO_PIN_RESET) == pressedLevel;
}
