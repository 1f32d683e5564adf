// firmware_f051 as the shared image tests see it.
#pragma once

#include "ImageUnderTest.h"

inline constexpr imagetest::ImageUnderTest kImageUnderTest{
    .name = "firmware_f051",
    .f072 = false,
    .hostUsart = 1,
    .processorCode = 0x0351,
    .scopeParameterId = 20,
    .scopeBufferCapacity = 3000,
    .blockCount = 15,
    .watchdogRunNs = 500'000'000,  // the watchdog period is 410 ms
};
