// HAL settings of the STM32F03x/F05x line, for the board code of an image built for
// an STM32F051. The build puts this folder on the include path of that image only.
#pragma once

#include "hal.h"

// The line's own HSI path into the PLL: HSI divided by 2 (PLL input 4 MHz; PREDIV
// divides HSE only). PLLSRC[0] is reserved on this line: there is no HSI/PREDIV input.
constexpr uint32_t RCC_PLLSOURCE_HSI = RCC_PLLSOURCE_HSI_DIV2;
