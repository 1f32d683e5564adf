// The chip this image is built for, as the device information reports it.
#pragma once

#include <cstdint>

// The STM32F072 image.
inline constexpr uint16_t targetProcessorCode = 0x0353;
