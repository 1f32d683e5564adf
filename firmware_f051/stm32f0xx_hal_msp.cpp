// The board hooks the HAL calls from its init functions: clocks, pins and the one
// peripheral interrupt. Instances a hook does not know are left alone.
#include "main.h"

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

// PA7 = TIM1_CH1N, PA8 = TIM1_CH1.
void HAL_TIM_MspPostInit(TIM_HandleTypeDef* tim) {
    if (tim->Instance != TIM1) {
        return;
    }
    HAL_RCC_GPIOA_CLK_ENABLE();
    GPIO_InitTypeDef pin{};
    pin.Pin = GPIO_PIN_7 | GPIO_PIN_8;
    pin.Mode = GPIO_MODE_AF_PP;
    pin.Pull = GPIO_NOPULL;
    pin.Speed = GPIO_SPEED_FREQ_LOW;
    pin.Alternate = GPIO_AF2_TIM1;
    HAL_GPIO_Init(GPIOA, &pin);
}

// PA9 = USART1_TX, PA10 = USART1_RX.
void HAL_UART_MspInit(UART_HandleTypeDef* uart) {
    if (uart->Instance != USART1) {
        return;
    }
    HAL_RCC_USART1_CLK_ENABLE();
    HAL_RCC_GPIOA_CLK_ENABLE();
    GPIO_InitTypeDef pin{};
    pin.Pin = GPIO_PIN_9 | GPIO_PIN_10;
    pin.Mode = GPIO_MODE_AF_PP;
    pin.Pull = GPIO_NOPULL;
    pin.Speed = GPIO_SPEED_FREQ_HIGH;
    pin.Alternate = GPIO_AF1_USART1;
    HAL_GPIO_Init(GPIOA, &pin);
}
