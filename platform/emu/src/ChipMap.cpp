#include "emu/ChipMap.h"

namespace emu {

namespace {

// Register blocks both devices have, 1 KB each unless stated.
std::vector<AddressRange> commonBlocks() {
    return {
        {0x40000000u, 0x400u},   // TIM2
        {0x40000400u, 0x400u},   // TIM3
        {0x40001000u, 0x400u},   // TIM6
        {0x40002000u, 0x400u},   // TIM14
        {0x40002800u, 0x400u},   // RTC
        {0x40002C00u, 0x400u},   // WWDG
        {0x40003000u, 0x400u},   // IWDG
        {0x40003800u, 0x400u},   // SPI2
        {0x40004400u, 0x400u},   // USART2
        {0x40005400u, 0x400u},   // I2C1
        {0x40005800u, 0x400u},   // I2C2
        {0x40007000u, 0x400u},   // PWR
        {0x40007400u, 0x400u},   // DAC
        {0x40007800u, 0x400u},   // CEC
        {0x40010000u, 0x400u},   // SYSCFG, COMP
        {0x40010400u, 0x400u},   // EXTI
        {0x40012400u, 0x400u},   // ADC
        {0x40012C00u, 0x400u},   // TIM1
        {0x40013000u, 0x400u},   // SPI1
        {0x40013800u, 0x400u},   // USART1
        {0x40014000u, 0x400u},   // TIM15
        {0x40014400u, 0x400u},   // TIM16
        {0x40014800u, 0x400u},   // TIM17
        {0x40015800u, 0x400u},   // DBGMCU
        {0x40020000u, 0x400u},   // DMA1
        {0x40021000u, 0x400u},   // RCC
        {0x40022000u, 0x400u},   // flash interface
        {0x40023000u, 0x400u},   // CRC
        {0x40024000u, 0x400u},   // TSC
        {0x48000000u, 0x400u},   // GPIOA
        {0x48000400u, 0x400u},   // GPIOB
        {0x48000800u, 0x400u},   // GPIOC
        {0x48000C00u, 0x400u},   // GPIOD
        {0x48001400u, 0x400u},   // GPIOF
        {0xE000E000u, 0x1000u},  // system control space: SysTick, NVIC, SCB
    };
}

ChipMap makeF051() {
    ChipMap map;
    map.flash = {0x08000000u, 64u * 1024u};
    map.systemMemory = {0x1FFFEC00u, 0xC00u};
    map.optionBytes = {0x1FFFF800u, 0x400u};
    map.sram = {0x20000000u, 8u * 1024u};
    map.registerBlocks = commonBlocks();
    return map;
}

ChipMap makeF072() {
    ChipMap map;
    map.flash = {0x08000000u, 128u * 1024u};
    map.systemMemory = {0x1FFFC800u, 0x3000u};
    map.optionBytes = {0x1FFFF800u, 0x400u};
    map.sram = {0x20000000u, 16u * 1024u};
    map.registerBlocks = commonBlocks();
    const AddressRange more[] = {
        {0x40001400u, 0x400u},  // TIM7
        {0x40004800u, 0x400u},  // USART3
        {0x40004C00u, 0x400u},  // USART4
        {0x40005C00u, 0x400u},  // USB
        {0x40006000u, 0x400u},  // USB and CAN packet memory
        {0x40006400u, 0x400u},  // CAN
        {0x40006C00u, 0x400u},  // CRS
        {0x48001000u, 0x400u},  // GPIOE
    };
    map.registerBlocks.insert(map.registerBlocks.end(), std::begin(more), std::end(more));
    return map;
}

}  // namespace

const ChipMap& chipMap(sim::Chip chip) {
    static const ChipMap f051 = makeF051();
    static const ChipMap f072 = makeF072();
    return chip == sim::Chip::F072 ? f072 : f051;
}

}  // namespace emu
