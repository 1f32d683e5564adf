/*
 * Fills the given handle with the host link's line settings and passes the HAL's result to check.
 */
#include "HostUart.h"

void configureHostUart(UART_HandleTypeDef* uart, USART_TypeDef* instance) {
    uart->Instance = instance;
    uart->Init.BaudRate = 115200;
    uart->Init.WordLength = UART_WORDLENGTH_8B;
    uart->Init.StopBits = UART_STOPBITS_1;
    uart->Init.Parity = UART_PARITY_NONE;
    uart->Init.Mode = UART_MODE_TX_RX;
    uart->Init.HwFlowCtl = UART_HWCONTROL_NONE;
    uart->Init.OverSampling = UART_OVERSAMPLING_16;
    uart->Init.OneBitSampling = UART_ONE_BIT_SAMPLE_DISABLE;
    uart->AdvancedInit.AdvFeatureInit = UART_ADVFEATURE_NO_INIT;
    // HAL_UART_Init calls the board's own UART hook, so Instance must be set by now.
    check(HAL_UART_Init(uart));
}
