// Types shared by every area of our STM32F0 HAL.
#pragma once

#include <cstdint>

#include "stm32f0_regs.h"

typedef enum {
    HAL_OK = 0x00,
    HAL_ERROR = 0x01,   // bad argument or configuration, or the hardware refused it
    HAL_BUSY = 0x02,    // the peripheral or handle is already in use
    HAL_TIMEOUT = 0x03  // a hardware flag did not come within the time-out
} HAL_StatusTypeDef;

typedef enum { DISABLE = 0, ENABLE = 1 } FunctionalState;

// The longest wait a time-out argument can ask for. Unlike a "wait for ever" value
// it is still a bound: every HAL wait ends.
constexpr uint32_t HAL_MAX_DELAY = 0xFFFFFFFFu;

// Interrupt numbers of the STM32F0 (negative: Cortex-M0 system exceptions).
typedef enum {
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    SVC_IRQn = -5,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
    WWDG_IRQn = 0,
    PVD_VDDIO2_IRQn = 1,
    RTC_IRQn = 2,
    FLASH_IRQn = 3,
    RCC_CRS_IRQn = 4,
    EXTI0_1_IRQn = 5,
    EXTI2_3_IRQn = 6,
    EXTI4_15_IRQn = 7,
    TSC_IRQn = 8,
    DMA1_Channel1_IRQn = 9,
    DMA1_Channel2_3_IRQn = 10,
    DMA1_Channel4_5_6_7_IRQn = 11,
    ADC1_COMP_IRQn = 12,
    TIM1_BRK_UP_TRG_COM_IRQn = 13,
    TIM1_CC_IRQn = 14,
    TIM2_IRQn = 15,
    TIM3_IRQn = 16,
    TIM6_DAC_IRQn = 17,
    TIM7_IRQn = 18,
    TIM14_IRQn = 19,
    TIM15_IRQn = 20,
    TIM16_IRQn = 21,
    TIM17_IRQn = 22,
    I2C1_IRQn = 23,
    I2C2_IRQn = 24,
    SPI1_IRQn = 25,
    SPI2_IRQn = 26,
    USART1_IRQn = 27,
    USART2_IRQn = 28,
    USART3_4_IRQn = 29,
    CEC_CAN_IRQn = 30,
    USB_IRQn = 31
} IRQn_Type;
