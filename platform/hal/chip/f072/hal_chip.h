// HAL settings of the STM32F04x/F07x/F09x lines, for the board code of an image built
// for an STM32F072. The build puts this folder on the include path of that image only.
#pragma once

#include "hal.h"

// The line's own HSI path into the PLL: HSI through the PLL pre-divider (PLL input
// 8 MHz / PREDIV).
constexpr uint32_t RCC_PLLSOURCE_HSI = RCC_PLLSOURCE_HSI_PREDIV;
