// Our HAL for the STM32F0: the one header firmware code includes.
//
// The interface follows the conventional STM32F0 HAL names and signatures; the
// implementation is ours and is written once against the register blocks in
// stm32f0_regs.h. Which hardware those registers reach - the chip itself or the
// simulator's peripheral models - is decided by the platform_backend.h on the
// include path, that is, by the library CMake links (platform_hal_stm32f0 or
// platform_hal_sim).
//
// Every operation that waits on hardware has a time-out and returns a status; no
// wait lasts for ever, even with the tick stopped or masked (a bound on the number
// of polls, derived from the core clock, ends it then).
#pragma once

#include "hal_adc.h"
#include "hal_cortex.h"
#include "hal_def.h"
#include "hal_gpio.h"
#include "hal_iwdg.h"
#include "hal_rcc.h"
#include "hal_tim.h"
#include "hal_uart.h"
#include "stm32f0_regs.h"
