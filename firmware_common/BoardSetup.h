// Board set-up steps both boards share, and the pieces of the others that differ
// only in their values. Each ends in errorTrap when a HAL call reports anything but
// HAL_OK.
#pragma once

#include <cstdint>

#include "hal.h"

// HSI and LSI on, the PLL from the HSI with `pllMul`, and `oscillators` (adding
// RCC_OSCILLATORTYPE_HSI14 turns on the ADC's own 14 MHz oscillator); then SYSCLK
// from the PLL with AHB and APB undivided and one flash wait state; then the host
// USART's kernel clock from PCLK (`uartClock` selects which USART and how).
void configureSystemClock(uint32_t oscillators, uint32_t pllMul,
                          const RCC_PeriphCLKInitTypeDef& uartClock);

// Push-pull outputs, no pull, low speed.
void configureOutputPins(GPIO_TypeDef* port, uint16_t pins);
// Alternate-function push-pull pins, no pull.
void configureAlternatePins(GPIO_TypeDef* port, uint16_t pins, uint32_t speed, uint8_t alternate);

// One 12-bit conversion of the temperature sensor (channel 16) on each rising edge
// of TIM1's TRGO, end of sequence selected, overrun keeping the older data.
void configureTemperatureAdc(uint32_t clockPrescaler, uint32_t samplingTime);

// TIM1 centre-aligned over 2 x 2400 ticks with repetition 1, from the internal
// clock: one update per 100 us.
void configureSampleTimerBase();
// TIM1's update as its trigger output (TRGO), which starts the conversions.
void configureSampleTrigger();

// The load-measurement counter; main replaces the period with one sample period.
void Tim17_Config();

// LSI / 4 counted down from `reload`.
void configureWatchdog(uint32_t reload, uint32_t window);
