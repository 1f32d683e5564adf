// Helpers shared by the HAL sources; not part of the interface.
#pragma once

#include "hal.h"

namespace hal_detail {

// A poll of a register in a wait loop costs at least this many core cycles on the
// Cortex-M0 (load, test, branch, tick read), so a bound on the number of polls
// derived from the core clock ends a wait no earlier than its time-out would.
constexpr uint32_t kMinCyclesPerPoll = 4;

// Polls `reg` until (reg & mask) == expected. Returns HAL_OK, or HAL_TIMEOUT once
// more than timeoutTicks HAL ticks have passed since tickStart or, should the tick
// be stopped or masked, once the poll bound for that time has run out.
HAL_StatusTypeDef waitForFlag(Reg32& reg, uint32_t mask, uint32_t expected, uint32_t tickStart,
                              uint32_t timeoutTicks);

// Busy-waits at least `microseconds` at the current core clock, measured on
// SysTick when it runs and bounded by a poll count when it does not.
void delayMicroseconds(uint32_t microseconds);

}  // namespace hal_detail
