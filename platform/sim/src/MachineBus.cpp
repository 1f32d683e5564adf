// The machine's bus: the memory map of chip addresses onto the peripheral models, the
// accesses by chip address, and the factory words of system memory.
#include "sim/Adc.h"
#include "sim/Flash.h"
#include "sim/Gpio.h"
#include "sim/Iwdg.h"
#include "sim/Machine.h"
#include "sim/PlainRegisters.h"
#include "sim/Rcc.h"
#include "sim/SystemControl.h"
#include "sim/Timer.h"
#include "sim/Usart.h"
#include "stm32f0_regs.h"

namespace sim {

namespace {

// Start of the system memory the machine models.
constexpr uint32_t kSystemMemoryBase = 0x1FFFF7A0u;

}  // namespace

void Machine::mapRegions() {
    // The native bus lays its storage out in this order: keep indices stable. The
    // last region is the sink that answers every unmodelled base.
    setRegion(0, SCS_BASE, 0x1000, scs_.get(), ClockGate::None, 0);
    setRegion(1, IWDG_BASE, 0x400, iwdg_.get(), ClockGate::None, 0);
    setRegion(2, USART2_BASE, 0x400, usart2_.get(), ClockGate::Apb1, RCC_APB1ENR_USART2EN);
    setRegion(3, PWR_BASE, 0x400, pwr_.get(), ClockGate::Apb1, RCC_APB1ENR_PWREN);
    setRegion(4, SYSCFG_BASE, 0x400, syscfg_.get(), ClockGate::Apb2, RCC_APB2ENR_SYSCFGCOMPEN);
    setRegion(5, ADC1_BASE, 0x400, adc_.get(), ClockGate::Apb2, RCC_APB2ENR_ADCEN);
    setRegion(6, TIM1_BASE, 0x400, tim1_.get(), ClockGate::Apb2, RCC_APB2ENR_TIM1EN);
    setRegion(7, USART1_BASE, 0x400, usart1_.get(), ClockGate::Apb2, RCC_APB2ENR_USART1EN);
    setRegion(8, TIM17_BASE, 0x400, tim17_.get(), ClockGate::Apb2, RCC_APB2ENR_TIM17EN);
    setRegion(9, DBGMCU_BASE, 0x400, dbgmcu_.get(), ClockGate::None, 0);
    setRegion(10, RCC_BASE, 0x400, rcc_.get(), ClockGate::None, 0);
    setRegion(11, FLASH_R_BASE, 0x400, flash_.get(), ClockGate::None, 0);
    setRegion(12, GPIOA_BASE, 0x400, gpio_[0].get(), ClockGate::Ahb, RCC_AHBENR_IOPAEN);
    setRegion(13, GPIOB_BASE, 0x400, gpio_[1].get(), ClockGate::Ahb, RCC_AHBENR_IOPBEN);
    setRegion(14, GPIOC_BASE, 0x400, gpio_[2].get(), ClockGate::Ahb, RCC_AHBENR_IOPCEN);
    setRegion(15, 0x00000000u, kRegionSpan, sink_.get(), ClockGate::None, 0);
    // Clock gates and rates: every model catches up before an RCC write.
    regions_[10].advanceAllOnWrite = true;
    // The system control space, both USARTs, the ADC and both timers drive interrupts.
    for (int index : {0, 2, 5, 6, 7, 8}) {
        regions_[index].interrupts = true;
    }
}

void Machine::setRegion(int index, uint32_t base, uint32_t size, Peripheral* model, ClockGate gate,
                        uint32_t gateBit) {
    Region& r = regions_[index];
    r.base = base;
    r.size = size;
    r.model = model;
    r.gate = gate;
    r.gateBit = gateBit;
    r.scheduled = -1;
    for (size_t i = 0; i < scheduled_.size(); ++i) {
        if (scheduled_[i] == model) {
            r.scheduled = static_cast<int>(i);
        }
    }
    r.eventDriven = model->changesOnlyAtEvents();
    r.quick = r.eventDriven && clockEnabled(gate, gateBit);
    for (uint32_t offset = 0; offset < kRegionSpan; offset += 4) {
        if (offset >= size || model->readChangesState(offset)) {
            const uint32_t word = offset / 4;
            r.readEffects[word / 64] |= uint64_t{1} << (word % 64);
        }
    }
}

int Machine::regionOf(uint32_t chipAddress) const {
    for (int i = 0; i + 1 < kRegionCount; ++i) {
        if (chipAddress >= regions_[i].base && chipAddress - regions_[i].base < regions_[i].size) {
            return i;
        }
    }
    return -1;
}

uint32_t Machine::regionBase(int region) const {
    return region >= 0 && region < kRegionCount ? regions_[region].base : 0;
}

uint32_t Machine::busRead(uint32_t chipAddress, unsigned width) {
    const int region = regionOf(chipAddress);
    if (region < 0) {
        const volatile uint16_t* word = systemMemory16(chipAddress & ~1u);
        return word != nullptr ? *word : 0;
    }
    return regionRead(region, chipAddress - regions_[region].base, width);
}

void Machine::busWrite(uint32_t chipAddress, unsigned width, uint32_t value) {
    const int region = regionOf(chipAddress);
    if (region >= 0) {
        regionWrite(region, chipAddress - regions_[region].base, width, value);
    }
}

void Machine::setSystemMemory16(uint32_t chipAddress, uint16_t value) {
    if (chipAddress >= kSystemMemoryBase &&
        chipAddress - kSystemMemoryBase < 2 * kSystemMemoryWords) {
        systemMemory_[(chipAddress - kSystemMemoryBase) / 2] = value;
    }
}

const volatile uint16_t* Machine::systemMemory16(uint32_t chipAddress) const {
    if (chipAddress >= kSystemMemoryBase &&
        chipAddress - kSystemMemoryBase < 2 * kSystemMemoryWords && (chipAddress & 1u) == 0) {
        return &systemMemory_[(chipAddress - kSystemMemoryBase) / 2];
    }
    return nullptr;
}

}  // namespace sim
