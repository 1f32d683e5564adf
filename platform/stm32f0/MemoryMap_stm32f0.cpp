// Memory map of the STM32F0 devices, for the services that take an address from the
// host. A read outside these ranges, or an unaligned 16- or 32-bit read, would fault
// the core and stop the firmware, so such requests are refused before they are made.
//
// Flash, system memory and SRAM bounds come from the linker script of the image, so
// this one source serves the STM32F051 and the STM32F072. Peripheral ranges are the
// register blocks both devices have (the STM32F072's extra USB, CAN, CRS, TIM7,
// USART3/4 and GPIOE blocks are refused on both: the firmware uses none of them).
#include "MemoryMap.h"

#include <cstddef>

extern "C" {
// Linker-script symbols: only their addresses carry meaning.
extern const uint8_t __flash_start[];
extern const uint8_t __flash_end[];
extern const uint8_t __ram_start[];
extern const uint8_t __ram_end[];
extern const uint8_t __system_memory_start[];
extern const uint8_t __system_memory_end[];
}

namespace {

struct Range {
    uintptr_t begin;
    uintptr_t end;  // one past the last byte
};

// Register blocks by their boundary addresses; blocks that touch are merged.
constexpr Range kPeripheralRanges[] = {
    {0x40000000u, 0x40000800u},  // TIM2, TIM3
    {0x40001000u, 0x40001400u},  // TIM6
    {0x40002000u, 0x40002400u},  // TIM14
    {0x40002800u, 0x40003400u},  // RTC, WWDG, IWDG
    {0x40003800u, 0x40003C00u},  // SPI2
    {0x40004400u, 0x40004800u},  // USART2
    {0x40005400u, 0x40005C00u},  // I2C1, I2C2
    {0x40007000u, 0x40007C00u},  // PWR, DAC, CEC
    {0x40010000u, 0x40010800u},  // SYSCFG and COMP, EXTI
    {0x40012400u, 0x40012800u},  // ADC
    {0x40012C00u, 0x40013400u},  // TIM1, SPI1
    {0x40013800u, 0x40013C00u},  // USART1
    {0x40014000u, 0x40014C00u},  // TIM15, TIM16, TIM17
    {0x40015800u, 0x40015C00u},  // DBGMCU
    {0x40020000u, 0x40020400u},  // DMA1
    {0x40021000u, 0x40021400u},  // RCC
    {0x40022000u, 0x40022400u},  // flash interface
    {0x40023000u, 0x40023400u},  // CRC
    {0x40024000u, 0x40024400u},  // TSC
    {0x48000000u, 0x48001000u},  // GPIOA to GPIOD
    {0x48001400u, 0x48001800u},  // GPIOF
    {0xE000E000u, 0xE000F000u},  // system control space: SysTick, NVIC, SCB
};

// Option bytes, directly above system memory on both devices.
constexpr Range kOptionBytes = {0x1FFFF800u, 0x1FFFF810u};

uintptr_t addressOf(const uint8_t* symbol) {
    return reinterpret_cast<uintptr_t>(symbol);
}

bool isAligned(uintptr_t address, uint8_t alignment) {
    if (alignment != 1 && alignment != 2 && alignment != 4) {
        return false;
    }
    return address % alignment == 0;
}

// Written so that no sum can wrap: the host chooses both address and length. The
// range comes in registers, so the callers build no copies of it on the stack.
bool contains(Range range, uintptr_t address, uint32_t length) {
    return address >= range.begin && address <= range.end && length <= range.end - address;
}

bool isRam(uintptr_t address, uint32_t length) {
    return contains({addressOf(__ram_start), addressOf(__ram_end)}, address, length);
}

bool isReadOnlyMemory(uintptr_t address, uint32_t length) {
    return contains({addressOf(__flash_start), addressOf(__flash_end)}, address, length) ||
           contains({addressOf(__system_memory_start), addressOf(__system_memory_end)}, address,
                    length) ||
           contains(kOptionBytes, address, length);
}

bool isPeripheral(uintptr_t address, uint32_t length) {
    for (const Range& range : kPeripheralRanges) {
        if (contains(range, address, length)) {
            return true;
        }
    }
    return false;
}

}  // namespace

uint8_t memoryIsReadable(uintptr_t address, uint32_t length, uint8_t alignment) {
    if (!isAligned(address, alignment)) {
        return 0;
    }
    if (length == 0) {
        return 1;
    }
    return (isRam(address, length) || isReadOnlyMemory(address, length) ||
            isPeripheral(address, length))
               ? 1
               : 0;
}

uint8_t memoryIsWritable(uintptr_t address, uint32_t length, uint8_t alignment) {
    if (!isAligned(address, alignment)) {
        return 0;
    }
    if (length == 0) {
        return 1;
    }
    return isRam(address, length) ? 1 : 0;
}
