// Board A's own MSP hooks: the PWM pins and the host UART. Instances a hook does not
// know are left alone.
#include "BoardFacts.h"
#include "BoardPins.h"
#include "main.h"

// The board's PWM pins: TIM1_CH1 and TIM1_CH1N, both on port A.
void HAL_TIM_MspPostInit(TIM_HandleTypeDef* tim) {
    static_assert(kBoard.pwm.port == 'A' && kBoard.pwmN.port == 'A', "TIM1's pins on port A");
    if (tim->Instance != TIM1) {
        return;
    }
    HAL_RCC_GPIOA_CLK_ENABLE();
    configureAlternatePins(GPIOA, gpioPinMask(kBoard.pwm, kBoard.pwmN), GPIO_SPEED_FREQ_LOW,
                           GPIO_AF2_TIM1);
}

// The host link's pins: USART1_TX and USART1_RX, both on port A.
void HAL_UART_MspInit(UART_HandleTypeDef* uart) {
    static_assert(kBoard.hostTx.port == 'A' && kBoard.hostRx.port == 'A',
                  "USART1's pins on port A");
    if (uart->Instance != USART1) {
        return;
    }
    HAL_RCC_USART1_CLK_ENABLE();
    HAL_RCC_GPIOA_CLK_ENABLE();
    configureAlternatePins(GPIOA, gpioPinMask(kBoard.hostTx, kBoard.hostRx), GPIO_SPEED_FREQ_HIGH,
                           GPIO_AF1_USART1);
}
