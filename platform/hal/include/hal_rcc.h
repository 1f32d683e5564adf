// Clock tree: oscillators and PLL, SYSCLK switch and bus dividers, the USART kernel
// clocks, and the peripheral clock enables.
#pragma once

#include "hal_def.h"

// Oscillators handled by HAL_RCC_OscConfig (OscillatorType bits). HSE, LSE and
// HSI48 are not supported: asking for them returns HAL_ERROR.
constexpr uint32_t RCC_OSCILLATORTYPE_NONE = 0x00u;
constexpr uint32_t RCC_OSCILLATORTYPE_HSE = 0x01u;
constexpr uint32_t RCC_OSCILLATORTYPE_HSI = 0x02u;
constexpr uint32_t RCC_OSCILLATORTYPE_LSE = 0x04u;
constexpr uint32_t RCC_OSCILLATORTYPE_LSI = 0x08u;
constexpr uint32_t RCC_OSCILLATORTYPE_HSI14 = 0x10u;
constexpr uint32_t RCC_OSCILLATORTYPE_HSI48 = 0x20u;

constexpr uint32_t RCC_HSI_OFF = 0u;
constexpr uint32_t RCC_HSI_ON = 1u;
constexpr uint32_t RCC_HSICALIBRATION_DEFAULT = 16u;  // HSITRIM mid-range, 0..31
constexpr uint32_t RCC_HSI14_OFF = 0u;
constexpr uint32_t RCC_HSI14_ON = 1u;
constexpr uint32_t RCC_HSI14CALIBRATION_DEFAULT = 16u;
constexpr uint32_t RCC_LSI_OFF = 0u;
constexpr uint32_t RCC_LSI_ON = 1u;

constexpr uint32_t RCC_PLL_NONE = 0u;  // leave the PLL as it is
constexpr uint32_t RCC_PLL_OFF = 1u;
constexpr uint32_t RCC_PLL_ON = 2u;

// PLL input: one PLLSRC path each. Which HSI path a chip line has is a fact of the
// chip an image is built for, so the HAL never works it out at run time: board code
// names its line's path as RCC_PLLSOURCE_HSI through hal_chip.h, the per-chip HAL
// settings the build selects (platform_hal_chip_f051 or platform_hal_chip_f072).
// RCC_PLLSOURCE_HSI_PREDIV exists on the F04x, F07x and F09x only; the F03x and F05x
// keep PLLSRC[0] reserved.
constexpr uint32_t RCC_PLLSOURCE_HSI_DIV2 = RCC_CFGR_PLLSRC_HSI_DIV2;
constexpr uint32_t RCC_PLLSOURCE_HSI_PREDIV = RCC_CFGR_PLLSRC_HSI_PREDIV;
constexpr uint32_t RCC_PLLSOURCE_HSE = RCC_CFGR_PLLSRC_HSE_PREDIV;

// PLL multiplier: PLLMUL field, factor 2..16.
constexpr uint32_t RCC_PLL_MUL2 = 0u << RCC_CFGR_PLLMUL_Pos;
constexpr uint32_t RCC_PLL_MUL3 = 1u << RCC_CFGR_PLLMUL_Pos;
constexpr uint32_t RCC_PLL_MUL4 = 2u << RCC_CFGR_PLLMUL_Pos;
constexpr uint32_t RCC_PLL_MUL5 = 3u << RCC_CFGR_PLLMUL_Pos;
constexpr uint32_t RCC_PLL_MUL6 = 4u << RCC_CFGR_PLLMUL_Pos;
constexpr uint32_t RCC_PLL_MUL7 = 5u << RCC_CFGR_PLLMUL_Pos;
constexpr uint32_t RCC_PLL_MUL8 = 6u << RCC_CFGR_PLLMUL_Pos;
constexpr uint32_t RCC_PLL_MUL9 = 7u << RCC_CFGR_PLLMUL_Pos;
constexpr uint32_t RCC_PLL_MUL10 = 8u << RCC_CFGR_PLLMUL_Pos;
constexpr uint32_t RCC_PLL_MUL11 = 9u << RCC_CFGR_PLLMUL_Pos;
constexpr uint32_t RCC_PLL_MUL12 = 10u << RCC_CFGR_PLLMUL_Pos;
constexpr uint32_t RCC_PLL_MUL13 = 11u << RCC_CFGR_PLLMUL_Pos;
constexpr uint32_t RCC_PLL_MUL14 = 12u << RCC_CFGR_PLLMUL_Pos;
constexpr uint32_t RCC_PLL_MUL15 = 13u << RCC_CFGR_PLLMUL_Pos;
constexpr uint32_t RCC_PLL_MUL16 = 14u << RCC_CFGR_PLLMUL_Pos;

// PLL pre-divider (CFGR2 PREDIV), divide by value + 1.
constexpr uint32_t RCC_PREDIV_DIV1 = 0u;
constexpr uint32_t RCC_PREDIV_DIV2 = 1u;
constexpr uint32_t RCC_PREDIV_DIV3 = 2u;
constexpr uint32_t RCC_PREDIV_DIV4 = 3u;
constexpr uint32_t RCC_PREDIV_DIV16 = 15u;

constexpr uint32_t RCC_CLOCKTYPE_SYSCLK = 0x1u;
constexpr uint32_t RCC_CLOCKTYPE_HCLK = 0x2u;
constexpr uint32_t RCC_CLOCKTYPE_PCLK1 = 0x4u;

constexpr uint32_t RCC_SYSCLKSOURCE_HSI = RCC_CFGR_SW_HSI;
constexpr uint32_t RCC_SYSCLKSOURCE_HSE = RCC_CFGR_SW_HSE;
constexpr uint32_t RCC_SYSCLKSOURCE_PLLCLK = RCC_CFGR_SW_PLL;

// AHB divider (HPRE field values).
constexpr uint32_t RCC_SYSCLK_DIV1 = 0x0u << RCC_CFGR_HPRE_Pos;
constexpr uint32_t RCC_SYSCLK_DIV2 = 0x8u << RCC_CFGR_HPRE_Pos;
constexpr uint32_t RCC_SYSCLK_DIV4 = 0x9u << RCC_CFGR_HPRE_Pos;
constexpr uint32_t RCC_SYSCLK_DIV8 = 0xAu << RCC_CFGR_HPRE_Pos;
constexpr uint32_t RCC_SYSCLK_DIV16 = 0xBu << RCC_CFGR_HPRE_Pos;
constexpr uint32_t RCC_SYSCLK_DIV64 = 0xCu << RCC_CFGR_HPRE_Pos;
constexpr uint32_t RCC_SYSCLK_DIV128 = 0xDu << RCC_CFGR_HPRE_Pos;
constexpr uint32_t RCC_SYSCLK_DIV256 = 0xEu << RCC_CFGR_HPRE_Pos;
constexpr uint32_t RCC_SYSCLK_DIV512 = 0xFu << RCC_CFGR_HPRE_Pos;

// APB divider (PPRE field values).
constexpr uint32_t RCC_HCLK_DIV1 = 0x0u << RCC_CFGR_PPRE_Pos;
constexpr uint32_t RCC_HCLK_DIV2 = 0x4u << RCC_CFGR_PPRE_Pos;
constexpr uint32_t RCC_HCLK_DIV4 = 0x5u << RCC_CFGR_PPRE_Pos;
constexpr uint32_t RCC_HCLK_DIV8 = 0x6u << RCC_CFGR_PPRE_Pos;
constexpr uint32_t RCC_HCLK_DIV16 = 0x7u << RCC_CFGR_PPRE_Pos;

// Flash wait states: 0 up to 24 MHz SYSCLK, 1 above.
constexpr uint32_t FLASH_LATENCY_0 = 0u;
constexpr uint32_t FLASH_LATENCY_1 = 1u;

constexpr uint32_t RCC_PERIPHCLK_USART1 = 0x1u;
constexpr uint32_t RCC_PERIPHCLK_USART2 = 0x2u;

// USART kernel clock sources (CFGR3 USARTxSW field values).
constexpr uint32_t RCC_USART1CLKSOURCE_PCLK1 = 0u << RCC_CFGR3_USART1SW_Pos;
constexpr uint32_t RCC_USART1CLKSOURCE_SYSCLK = 1u << RCC_CFGR3_USART1SW_Pos;
constexpr uint32_t RCC_USART1CLKSOURCE_LSE = 2u << RCC_CFGR3_USART1SW_Pos;
constexpr uint32_t RCC_USART1CLKSOURCE_HSI = 3u << RCC_CFGR3_USART1SW_Pos;
constexpr uint32_t RCC_USART2CLKSOURCE_PCLK1 = 0u << RCC_CFGR3_USART2SW_Pos;
constexpr uint32_t RCC_USART2CLKSOURCE_SYSCLK = 1u << RCC_CFGR3_USART2SW_Pos;
constexpr uint32_t RCC_USART2CLKSOURCE_LSE = 2u << RCC_CFGR3_USART2SW_Pos;
constexpr uint32_t RCC_USART2CLKSOURCE_HSI = 3u << RCC_CFGR3_USART2SW_Pos;

// Fixed oscillator frequencies in Hz.
constexpr uint32_t HSI_VALUE = 8000000u;
constexpr uint32_t HSI14_VALUE = 14000000u;
constexpr uint32_t HSI48_VALUE = 48000000u;
constexpr uint32_t HSE_VALUE = 8000000u;
constexpr uint32_t LSI_VALUE = 40000u;
constexpr uint32_t LSE_VALUE = 32768u;

typedef struct {
    uint32_t PLLState;   // RCC_PLL_NONE / _OFF / _ON
    uint32_t PLLSource;  // RCC_PLLSOURCE_*
    uint32_t PLLMUL;     // RCC_PLL_MULx
    uint32_t PREDIV;     // RCC_PREDIV_DIVx
} RCC_PLLInitTypeDef;

typedef struct {
    uint32_t OscillatorType;  // RCC_OSCILLATORTYPE_* bits to act on
    uint32_t HSEState;        // not supported; HSE must not be in OscillatorType
    uint32_t LSEState;        // not supported
    uint32_t HSIState;
    uint32_t HSICalibrationValue;  // 0..31
    uint32_t HSI14State;
    uint32_t HSI14CalibrationValue;  // 0..31
    uint32_t HSI48State;             // not supported
    uint32_t LSIState;
    RCC_PLLInitTypeDef PLL;
} RCC_OscInitTypeDef;

typedef struct {
    uint32_t ClockType;  // RCC_CLOCKTYPE_* bits to act on
    uint32_t SYSCLKSource;
    uint32_t AHBCLKDivider;
    uint32_t APB1CLKDivider;
} RCC_ClkInitTypeDef;

typedef struct {
    uint32_t PeriphClockSelection;  // RCC_PERIPHCLK_* bits to act on
    uint32_t Usart1ClockSelection;
    uint32_t Usart2ClockSelection;
} RCC_PeriphCLKInitTypeDef;

extern "C" {

// Configures the oscillators named in OscillatorType, each waiting for its ready
// flag. Returns HAL_OK; HAL_ERROR for a null record, an unsupported oscillator, an
// out-of-range value (a PLL source other than the RCC_PLLSOURCE_* paths), or turning
// off or reconfiguring a clock that SYSCLK runs on; HAL_TIMEOUT when an oscillator or the PLL does
// not become ready (or stop) within its time-out (a few ms of HAL ticks).
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* init);

// Sets flash latency, AHB divider, SYSCLK source and APB divider (in the order that
// keeps flash access safe), then updates SystemCoreClock and re-derives the 1 ms
// tick at the current tick priority. Returns HAL_ERROR for a null record, bad
// values, a latency the flash does not take or too small for the new clock, or a
// source that is not ready; HAL_TIMEOUT when the switch status does not follow.
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* init, uint32_t flashLatency);

// Selects the USART kernel clocks named in PeriphClockSelection. HAL_ERROR for a
// null record or bad values.
HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* init);

// Frequencies in Hz computed from the current register settings.
uint32_t HAL_RCC_GetSysClockFreq(void);
uint32_t HAL_RCC_GetHCLKFreq(void);
uint32_t HAL_RCC_GetPCLK1Freq(void);

}  // extern "C"

// Peripheral clock enables. Each sets its bit and reads the register back: the
// read completes only once the clock is on, so the peripheral can be used next.
inline void rccEnableAndReadBack(Reg32& reg, uint32_t bit) {
    reg |= bit;
    const uint32_t readBack = reg & bit;
    (void)readBack;
}
inline void HAL_RCC_GPIOA_CLK_ENABLE() {
    rccEnableAndReadBack(RCC->AHBENR, RCC_AHBENR_IOPAEN);
}
inline void HAL_RCC_GPIOB_CLK_ENABLE() {
    rccEnableAndReadBack(RCC->AHBENR, RCC_AHBENR_IOPBEN);
}
inline void HAL_RCC_GPIOC_CLK_ENABLE() {
    rccEnableAndReadBack(RCC->AHBENR, RCC_AHBENR_IOPCEN);
}
inline void HAL_RCC_SYSCFG_CLK_ENABLE() {
    rccEnableAndReadBack(RCC->APB2ENR, RCC_APB2ENR_SYSCFGCOMPEN);
}
inline void HAL_RCC_PWR_CLK_ENABLE() {
    rccEnableAndReadBack(RCC->APB1ENR, RCC_APB1ENR_PWREN);
}
inline void HAL_RCC_ADC1_CLK_ENABLE() {
    rccEnableAndReadBack(RCC->APB2ENR, RCC_APB2ENR_ADCEN);
}
inline void HAL_RCC_TIM1_CLK_ENABLE() {
    rccEnableAndReadBack(RCC->APB2ENR, RCC_APB2ENR_TIM1EN);
}
inline void HAL_RCC_TIM17_CLK_ENABLE() {
    rccEnableAndReadBack(RCC->APB2ENR, RCC_APB2ENR_TIM17EN);
}
inline void HAL_RCC_USART1_CLK_ENABLE() {
    rccEnableAndReadBack(RCC->APB2ENR, RCC_APB2ENR_USART1EN);
}
inline void HAL_RCC_USART2_CLK_ENABLE() {
    rccEnableAndReadBack(RCC->APB1ENR, RCC_APB1ENR_USART2EN);
}
