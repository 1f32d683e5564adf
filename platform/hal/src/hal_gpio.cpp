// General-purpose I/O.
#include "hal_internal.h"

namespace {

bool validMode(uint32_t mode) {
    return mode == GPIO_MODE_INPUT || mode == GPIO_MODE_OUTPUT_PP || mode == GPIO_MODE_OUTPUT_OD ||
           mode == GPIO_MODE_AF_PP || mode == GPIO_MODE_AF_OD || mode == GPIO_MODE_ANALOG;
}

// Replaces the `width`-bit field of pin `pin` in a register.
void writeField(Reg32& reg, uint32_t pin, uint32_t width, uint32_t value) {
    const uint32_t shift = pin * width;
    const uint32_t mask = ((1u << width) - 1u) << shift;
    const uint32_t current = reg;
    reg = (current & ~mask) | ((value << shift) & mask);
}

}  // namespace

extern "C" {

void HAL_GPIO_Init(GPIO_TypeDef* port, GPIO_InitTypeDef* init) {
    if (port == nullptr || init == nullptr || !validMode(init->Mode) ||
        init->Pull > GPIO_PULLDOWN || init->Speed > GPIO_SPEED_FREQ_HIGH || init->Speed == 2u ||
        init->Alternate > 7u || (init->Pin & ~0xFFFFu) != 0u) {
        return;
    }
    const uint32_t moder = init->Mode & 0x3u;
    const bool drivesPin = moder == GPIO_MODER_OUTPUT || moder == GPIO_MODER_AF;
    for (uint32_t pin = 0; pin < 16u; ++pin) {
        if ((init->Pin & (1u << pin)) == 0u) {
            continue;
        }
        if (drivesPin) {
            writeField(port->OSPEEDR, pin, 2u, init->Speed);
            writeField(port->OTYPER, pin, 1u, (init->Mode >> 4) & 0x1u);
        }
        writeField(port->PUPDR, pin, 2u, init->Pull);
        if (moder == GPIO_MODER_AF) {
            writeField(port->AFR[pin / 8u], pin % 8u, 4u, init->Alternate);
        }
        writeField(port->MODER, pin, 2u, moder);
    }
}

void HAL_GPIO_TogglePin(GPIO_TypeDef* port, uint16_t pin) {
    if (port == nullptr) {
        return;
    }
    // One BSRR write sets the low pins and resets the high ones, so no other pin of
    // the port can be disturbed by an interrupt between read and write.
    const uint32_t odr = port->ODR;
    port->BSRR = ((odr & pin) << 16) | (~odr & pin);
}

}  // extern "C"
