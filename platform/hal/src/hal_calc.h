// Pure arithmetic of the HAL (dividers, reload values, frequencies): no register
// access, so it is unit-tested on the host as it stands.
#pragma once

#include <cstdint>

namespace hal_calc {

// SysTick reload for `tickHz` interrupts a second from `coreHz`; 0 when the period
// does not fit the 24-bit counter or is shorter than two cycles.
constexpr uint32_t sysTickReload(uint32_t coreHz, uint32_t tickHz) {
    if (tickHz == 0u) {
        return 0u;
    }
    const uint32_t cycles = coreHz / tickHz;
    if (cycles < 2u || cycles - 1u > 0xFFFFFFu) {
        return 0u;
    }
    return cycles - 1u;
}

// USART BRR for `baud` from the kernel clock, rounded to nearest. With 8-times
// oversampling the fraction is three bits, stored in BRR[2:0] (BRR[3] kept clear).
// 0 when the divider is out of the range the USART takes (16..0xFFFF).
constexpr uint32_t uartBrr(uint32_t kernelHz, uint32_t baud, bool overSampling8) {
    if (baud == 0u) {
        return 0u;
    }
    const uint64_t scaled = overSampling8 ? 2ull * kernelHz : kernelHz;
    const uint64_t divider = (scaled + baud / 2u) / baud;
    if (divider < 16u || divider > 0xFFFFu) {
        return 0u;
    }
    const uint32_t div = static_cast<uint32_t>(divider);
    return overSampling8 ? ((div & 0xFFF0u) | ((div & 0x000Fu) >> 1)) : div;
}

// Division factor of the AHB prescaler field HPRE (0..15).
constexpr uint32_t ahbDivider(uint32_t hpre) {
    constexpr uint32_t kShift[8] = {1, 2, 3, 4, 6, 7, 8, 9};
    return (hpre & 0x8u) != 0u ? (1u << kShift[hpre & 0x7u]) : 1u;
}

// Division factor of the APB prescaler field PPRE (0..7).
constexpr uint32_t apbDivider(uint32_t ppre) {
    return (ppre & 0x4u) != 0u ? (2u << (ppre & 0x3u)) : 1u;
}

// PLL output from its input clock and the PLLMUL field (factor field + 2, at most 16).
constexpr uint32_t pllOutput(uint32_t inputHz, uint32_t pllMulField) {
    const uint32_t factor = pllMulField + 2u;
    return inputHz * (factor > 16u ? 16u : factor);
}

// How many polls a wait of `timeoutTicks` 1 ms ticks may take, each poll costing
// at least `cyclesPerPoll` cycles at `coreHz`: a bound that ends the wait even when
// the tick does not advance. One tick is added for the tick's own granularity.
constexpr uint64_t pollBudget(uint32_t coreHz, uint32_t timeoutTicks, uint32_t cyclesPerPoll) {
    const uint64_t cyclesPerTick = coreHz / 1000u;
    return (static_cast<uint64_t>(timeoutTicks) + 1u) * cyclesPerTick /
           (cyclesPerPoll == 0u ? 1u : cyclesPerPoll);
}

}  // namespace hal_calc
