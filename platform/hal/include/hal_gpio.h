// General-purpose I/O: pin set-up, write and read.
#pragma once

#include "hal_def.h"

typedef enum { GPIO_PIN_RESET = 0, GPIO_PIN_SET = 1 } GPIO_PinState;

constexpr uint16_t GPIO_PIN_0 = 0x0001u;
constexpr uint16_t GPIO_PIN_1 = 0x0002u;
constexpr uint16_t GPIO_PIN_2 = 0x0004u;
constexpr uint16_t GPIO_PIN_3 = 0x0008u;
constexpr uint16_t GPIO_PIN_4 = 0x0010u;
constexpr uint16_t GPIO_PIN_5 = 0x0020u;
constexpr uint16_t GPIO_PIN_6 = 0x0040u;
constexpr uint16_t GPIO_PIN_7 = 0x0080u;
constexpr uint16_t GPIO_PIN_8 = 0x0100u;
constexpr uint16_t GPIO_PIN_9 = 0x0200u;
constexpr uint16_t GPIO_PIN_10 = 0x0400u;
constexpr uint16_t GPIO_PIN_11 = 0x0800u;
constexpr uint16_t GPIO_PIN_12 = 0x1000u;
constexpr uint16_t GPIO_PIN_13 = 0x2000u;
constexpr uint16_t GPIO_PIN_14 = 0x4000u;
constexpr uint16_t GPIO_PIN_15 = 0x8000u;
constexpr uint16_t GPIO_PIN_All = 0xFFFFu;

// Mode: low two bits are the MODER field, bit 4 selects open drain.
constexpr uint32_t GPIO_MODE_INPUT = 0x00u;
constexpr uint32_t GPIO_MODE_OUTPUT_PP = 0x01u;
constexpr uint32_t GPIO_MODE_OUTPUT_OD = 0x11u;
constexpr uint32_t GPIO_MODE_AF_PP = 0x02u;
constexpr uint32_t GPIO_MODE_AF_OD = 0x12u;
constexpr uint32_t GPIO_MODE_ANALOG = 0x03u;

constexpr uint32_t GPIO_NOPULL = 0u;
constexpr uint32_t GPIO_PULLUP = 1u;
constexpr uint32_t GPIO_PULLDOWN = 2u;

constexpr uint32_t GPIO_SPEED_FREQ_LOW = 0u;
constexpr uint32_t GPIO_SPEED_FREQ_MEDIUM = 1u;
constexpr uint32_t GPIO_SPEED_FREQ_HIGH = 3u;

// Alternate functions used by the boards (AFR field values).
constexpr uint32_t GPIO_AF0 = 0u;
constexpr uint32_t GPIO_AF1_USART1 = 1u;
constexpr uint32_t GPIO_AF1_USART2 = 1u;
constexpr uint32_t GPIO_AF2_TIM1 = 2u;

typedef struct {
    uint32_t Pin;        // GPIO_PIN_* mask: every pin in it gets the same settings
    uint32_t Mode;       // GPIO_MODE_*
    uint32_t Pull;       // GPIO_NOPULL / _PULLUP / _PULLDOWN
    uint32_t Speed;      // GPIO_SPEED_FREQ_* (outputs and alternate functions)
    uint32_t Alternate;  // GPIO_AFx (alternate-function modes only), 0..7
} GPIO_InitTypeDef;

extern "C" {

// Sets up every pin of init->Pin: speed and output type, pull, alternate function,
// and last the mode, so a pin becomes an output only once the rest is in place (the
// level written to ODR before the call appears at once). Unknown modes, pulls,
// speeds or alternate functions, and null arguments, leave the port untouched.
void HAL_GPIO_Init(GPIO_TypeDef* port, GPIO_InitTypeDef* init);

// Drives the pins of the mask high (GPIO_PIN_SET) or low, atomically (BSRR/BRR).
// Inline: the sample interrupt drives its pins with it, and with a constant port,
// pin and level it is the one register store.
inline void HAL_GPIO_WritePin(GPIO_TypeDef* port, uint16_t pin, GPIO_PinState state) {
    if (port == nullptr) {
        return;
    }
    if (state != GPIO_PIN_RESET) {
        port->BSRR = pin;
    } else {
        port->BRR = pin;
    }
}

// GPIO_PIN_SET when any pin of the mask reads high. Inline, as the write.
inline GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* port, uint16_t pin) {
    if (port == nullptr) {
        return GPIO_PIN_RESET;
    }
    const uint32_t idr = port->IDR;
    return (idr & pin) != 0u ? GPIO_PIN_SET : GPIO_PIN_RESET;
}

void HAL_GPIO_TogglePin(GPIO_TypeDef* port, uint16_t pin);

}  // extern "C"
