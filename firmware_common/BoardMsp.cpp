// The HAL's MSP hooks that both boards share: system clocks, the ADC with the one
// peripheral interrupt, and the two timers' clocks. The UART's hook (and board A's
// timer pins) are each board's own. Instances a hook does not know are left alone.
#include "BoardFrame.h"

void HAL_MspInit(void) {
    HAL_RCC_SYSCFG_CLK_ENABLE();
    HAL_RCC_PWR_CLK_ENABLE();
}

// The temperature sensor is internal: no pin.
void HAL_ADC_MspInit(ADC_HandleTypeDef* adc) {
    if (adc->Instance != ADC1) {
        return;
    }
    HAL_RCC_ADC1_CLK_ENABLE();
    HAL_NVIC_SetPriority(ADC1_COMP_IRQn, 0, 0);
    HAL_NVIC_EnableIRQ(ADC1_COMP_IRQn);
}

void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* tim) {
    if (tim->Instance == TIM1) {
        HAL_RCC_TIM1_CLK_ENABLE();
    } else if (tim->Instance == TIM17) {
        HAL_RCC_TIM17_CLK_ENABLE();
    }
}
