// firmware_f072 as the shared image tests see it.
#pragma once

#include "ImageUnderTest.h"

inline constexpr imagetest::ImageUnderTest kImageUnderTest{
    .name = "firmware_f072",
    .f072 = true,
    .hostUsart = 2,
    .processorCode = 0x0353,
    .scopeParameterId = 21,
    .scopeBufferCapacity = 4096,
    .blockCount = 16,
    .watchdogRunNs = 150'000'000,  // the watchdog period is 10 ms
};
