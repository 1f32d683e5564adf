// The pins of a board's record (BoardFacts.h) as the HAL takes them.
#pragma once

#include <cstdint>

#include "BoardRecord.h"
#include "hal.h"

// 'A', 'B' or 'C'; any other letter gives port C, the last one the boards wire.
// Inline, so that a constant letter costs no more than naming the port.
inline GPIO_TypeDef* gpioPort(BoardPin pin) {
    return pin.port == 'A' ? GPIOA : pin.port == 'B' ? GPIOB : GPIOC;
}

inline constexpr uint16_t gpioPinMask(BoardPin pin) {
    return static_cast<uint16_t>(1u << pin.pin);
}

// Two pins of one port, for a HAL call that sets them up together.
inline constexpr uint16_t gpioPinMask(BoardPin first, BoardPin second) {
    return static_cast<uint16_t>(gpioPinMask(first) | gpioPinMask(second));
}

inline void writePin(BoardPin pin, bool high) {
    HAL_GPIO_WritePin(gpioPort(pin), gpioPinMask(pin), high ? GPIO_PIN_SET : GPIO_PIN_RESET);
}

// True when the board's button pin reads the level it shows while pressed.
inline bool isPressed(const BoardRecord& board) {
    return (HAL_GPIO_ReadPin(gpioPort(board.button), gpioPinMask(board.button)) !=
            GPIO_PIN_RESET) == board.buttonPressedLevel;
}
