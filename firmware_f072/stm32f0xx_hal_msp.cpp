// Board B's own MSP hook: the host UART. Other instances are left alone.
#include "main.h"

// PA2 = USART2_TX, PA3 = USART2_RX.
void HAL_UART_MspInit(UART_HandleTypeDef* uart) {
    if (uart->Instance != USART2) {
        return;
    }
    HAL_RCC_USART2_CLK_ENABLE();
    HAL_RCC_GPIOA_CLK_ENABLE();
    configureAlternatePins(GPIOA, GPIO_PIN_2 | GPIO_PIN_3, GPIO_SPEED_FREQ_HIGH, GPIO_AF1_USART2);
}
