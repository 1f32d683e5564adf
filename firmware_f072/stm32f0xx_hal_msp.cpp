// Board B's own MSP hook: the host UART. Other instances are left alone.
#include "BoardFacts.h"
#include "BoardPins.h"
#include "main.h"

// The host link's pins: USART2_TX and USART2_RX, both on port A.
void HAL_UART_MspInit(UART_HandleTypeDef* uart) {
    static_assert(kBoard.hostTx.port == 'A' && kBoard.hostRx.port == 'A',
                  "USART2's pins on port A");
    if (uart->Instance != USART2) {
        return;
    }
    HAL_RCC_USART2_CLK_ENABLE();
    HAL_RCC_GPIOA_CLK_ENABLE();
    configureAlternatePins(GPIOA, gpioPinMask(kBoard.hostTx, kBoard.hostRx), GPIO_SPEED_FREQ_HIGH,
                           GPIO_AF1_USART2);
}
