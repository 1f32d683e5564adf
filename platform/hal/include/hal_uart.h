// USART in asynchronous mode, polled transfers.
#pragma once

#include "hal_def.h"

constexpr uint32_t UART_WORDLENGTH_7B = USART_CR1_M1;
constexpr uint32_t UART_WORDLENGTH_8B = 0u;
constexpr uint32_t UART_WORDLENGTH_9B = USART_CR1_M0;

constexpr uint32_t UART_STOPBITS_1 = 0u << 12;
constexpr uint32_t UART_STOPBITS_1_5 = 3u << 12;
constexpr uint32_t UART_STOPBITS_2 = 2u << 12;

constexpr uint32_t UART_PARITY_NONE = 0u;
constexpr uint32_t UART_PARITY_EVEN = USART_CR1_PCE;
constexpr uint32_t UART_PARITY_ODD = USART_CR1_PCE | USART_CR1_PS;

constexpr uint32_t UART_MODE_RX = USART_CR1_RE;
constexpr uint32_t UART_MODE_TX = USART_CR1_TE;
constexpr uint32_t UART_MODE_TX_RX = USART_CR1_TE | USART_CR1_RE;

constexpr uint32_t UART_HWCONTROL_NONE = 0u;
constexpr uint32_t UART_HWCONTROL_RTS = USART_CR3_RTSE;
constexpr uint32_t UART_HWCONTROL_CTS = USART_CR3_CTSE;
constexpr uint32_t UART_HWCONTROL_RTS_CTS = USART_CR3_RTSE | USART_CR3_CTSE;

constexpr uint32_t UART_OVERSAMPLING_16 = 0u;
constexpr uint32_t UART_OVERSAMPLING_8 = USART_CR1_OVER8;

constexpr uint32_t UART_ONE_BIT_SAMPLE_DISABLE = 0u;
constexpr uint32_t UART_ONE_BIT_SAMPLE_ENABLE = USART_CR3_ONEBIT;

// No advanced feature (pin swap, inversion, auto-baud ...) is supported.
constexpr uint32_t UART_ADVFEATURE_NO_INIT = 0u;

typedef enum {
    HAL_UART_STATE_RESET = 0x00,  // not yet initialised: init calls the MSP hook
    HAL_UART_STATE_READY = 0x20,
    HAL_UART_STATE_BUSY = 0x24,
    HAL_UART_STATE_BUSY_TX = 0x21,
    HAL_UART_STATE_BUSY_RX = 0x22,
    HAL_UART_STATE_ERROR = 0xE0
} HAL_UART_StateTypeDef;

constexpr uint32_t HAL_UART_ERROR_NONE = 0x0u;

typedef struct {
    uint32_t BaudRate;
    uint32_t WordLength;      // UART_WORDLENGTH_* (parity bit included)
    uint32_t StopBits;        // UART_STOPBITS_*
    uint32_t Parity;          // UART_PARITY_*
    uint32_t Mode;            // UART_MODE_*
    uint32_t HwFlowCtl;       // UART_HWCONTROL_*
    uint32_t OverSampling;    // UART_OVERSAMPLING_*
    uint32_t OneBitSampling;  // UART_ONE_BIT_SAMPLE_*
} UART_InitTypeDef;

typedef struct {
    uint32_t AdvFeatureInit;  // UART_ADVFEATURE_NO_INIT
} UART_AdvFeatureInitTypeDef;

typedef struct {
    USART_TypeDef* Instance;
    UART_InitTypeDef Init;
    UART_AdvFeatureInitTypeDef AdvancedInit;
    volatile HAL_UART_StateTypeDef gState;   // init and transmit
    volatile HAL_UART_StateTypeDef RxState;  // receive
    volatile uint32_t ErrorCode;
    uint16_t Mask;  // data bits of RDR for the word length and parity
} UART_HandleTypeDef;

extern "C" {

// Calls HAL_UART_MspInit on a handle in the reset state, then, with the USART
// disabled, writes frame format, mode, flow control, sampling and the baud-rate
// divider from the USART's kernel clock (RCC_CFGR3 source), and enables it.
// HAL_ERROR for a null handle, a bad setting, an advanced feature, or a baud rate
// the kernel clock cannot divide to (divider below 16 or above 0xFFFF).
HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart);

// Sends size frames: each waits for TXE and is written to TDR; after the last one
// it waits for TC, so the call returns once the line is idle again. The time-out
// (HAL ticks, from the call) covers the whole transfer. Returns HAL_TIMEOUT (rest
// not sent), HAL_BUSY while another transmit runs, HAL_ERROR for null arguments
// or size 0. With 9 data bits and no parity every frame takes two bytes of data.
HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const uint8_t* data, uint16_t size,
                                    uint32_t timeoutTicks);

// Receives size frames, each waiting for RXNE and reading RDR (masked to the data
// bits). Line-error flags are neither checked nor cleared. Returns HAL_TIMEOUT,
// HAL_BUSY or HAL_ERROR as HAL_UART_Transmit.
HAL_StatusTypeDef HAL_UART_Receive(UART_HandleTypeDef* huart, uint8_t* data, uint16_t size,
                                   uint32_t timeoutTicks);

// Board hook; the firmware defines it.
void HAL_UART_MspInit(UART_HandleTypeDef* huart);

}  // extern "C"
