// USART, asynchronous and polled.
#include "hal_calc.h"
#include "hal_internal.h"

namespace {

// HAL_UART_Init ORs these fields into CR1, CR2 and CR3 unmasked, so each must be an exact option.
// Advanced features are refused because the initialisation does not apply them. The baud rate is
// not judged here: an unreachable one shows up later as a zero divider.
bool validInit(const UART_HandleTypeDef& huart) {
    const UART_InitTypeDef& init = huart.Init;
    const bool lengthOk = init.WordLength == UART_WORDLENGTH_7B ||
                          init.WordLength == UART_WORDLENGTH_8B ||
                          init.WordLength == UART_WORDLENGTH_9B;
    const bool stopOk = init.StopBits == UART_STOPBITS_1 || init.StopBits == UART_STOPBITS_1_5 ||
                        init.StopBits == UART_STOPBITS_2;
    const bool parityOk = init.Parity == UART_PARITY_NONE || init.Parity == UART_PARITY_EVEN ||
                          init.Parity == UART_PARITY_ODD;
    const bool modeOk =
        init.Mode == UART_MODE_RX || init.Mode == UART_MODE_TX || init.Mode == UART_MODE_TX_RX;
    const bool flowOk = (init.HwFlowCtl & ~UART_HWCONTROL_RTS_CTS) == 0u;
    const bool samplingOk =
        (init.OverSampling == UART_OVERSAMPLING_16 || init.OverSampling == UART_OVERSAMPLING_8) &&
        (init.OneBitSampling & ~UART_ONE_BIT_SAMPLE_ENABLE) == 0u;
    return lengthOk && stopOk && parityOk && modeOk && flowOk && samplingOk &&
           huart.AdvancedInit.AdvFeatureInit == UART_ADVFEATURE_NO_INIT;
}

// The USART's kernel clock: the source its RCC_CFGR3 field selects (USART2 has no
// selector on the F05x line, where the field reads 0: PCLK).
uint32_t kernelClock(const USART_TypeDef* usart) {
    const uint32_t cfgr3 = RCC->CFGR3;
    // An instance other than the two below keeps 0 and so counts as clocked from PCLK.
    uint32_t source = 0;
    if (usart == USART1) {
        source = (cfgr3 & RCC_CFGR3_USART1SW) >> RCC_CFGR3_USART1SW_Pos;
    } else if (usart == USART2) {
        source = (cfgr3 & RCC_CFGR3_USART2SW) >> RCC_CFGR3_USART2SW_Pos;
    }
    switch (source) {
        case 1u:
            return HAL_RCC_GetSysClockFreq();
        case 2u:
            return LSE_VALUE;
        case 3u:
            return HSI_VALUE;
        default:
            return HAL_RCC_GetPCLK1Freq();
    }
}

// Data bits of a frame: the word length less the parity bit.
uint16_t dataMask(const UART_InitTypeDef& init) {
    // The chip counts the parity bit in the word length and delivers it in RDR above the data. An
    // 8-bit word with parity thus has 7 data bits, and mask 0x7F strips the parity bit on
    // reception.
    const bool parity = init.Parity != UART_PARITY_NONE;
    if (init.WordLength == UART_WORDLENGTH_9B) {
        return parity ? 0xFFu : 0x1FFu;
    }
    if (init.WordLength == UART_WORDLENGTH_7B) {
        return parity ? 0x3Fu : 0x7Fu;
    }
    return parity ? 0x7Fu : 0xFFu;
}

// Tells whether an item takes two bytes in the caller's buffer. A 9-bit word with parity has mask
// 0xFF and still takes one. Relies on the Mask that HAL_UART_Init stored.
bool nineDataBits(const UART_HandleTypeDef& huart) {
    return huart.Mask == 0x1FFu;
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart) {
    if (huart == nullptr || huart->Instance == nullptr || !validInit(*huart)) {
        return HAL_ERROR;
    }
    if (huart->gState == HAL_UART_STATE_RESET) {
        HAL_UART_MspInit(huart);
    }
    const UART_InitTypeDef& init = huart->Init;
    // Worked out after the MSP callback, so a clock source selected there counts. The divider fits
    // only the clock of this moment: 115200 baud needs 69 at 8 MHz but 417 at 48 MHz, so a clock
    // switch calls for a new initialisation.
    const uint32_t brr = hal_calc::uartBrr(kernelClock(huart->Instance), init.BaudRate,
                                           init.OverSampling == UART_OVERSAMPLING_8);
    // Zero means the clock cannot be divided to this baud rate; the USART registers have not been
    // written yet.
    if (brr == 0u) {
        return HAL_ERROR;
    }
    huart->gState = HAL_UART_STATE_BUSY;
    USART_TypeDef* usart = huart->Instance;
    // Frame format, sampling and the divider are writable only with UE clear. Writing
    // whole registers also clears every interrupt enable and every synchronous,
    // LIN, smartcard, IrDA and half-duplex mode: the USART is a plain polled UART.
    usart->CR1 = 0u;
    usart->CR1 = init.WordLength | init.Parity | init.Mode | init.OverSampling;
    usart->CR2 = init.StopBits;
    usart->CR3 = init.HwFlowCtl | init.OneBitSampling;
    usart->BRR = brr;
    usart->CR1 |= USART_CR1_UE;

    huart->Mask = dataMask(init);
    huart->ErrorCode = HAL_UART_ERROR_NONE;
    huart->gState = HAL_UART_STATE_READY;
    huart->RxState = HAL_UART_STATE_READY;
    return HAL_OK;
}

// Size counts items, not bytes: with nine data bits the buffer must hold twice as many bytes. The
// time-out runs from one start tick and covers the whole transfer, including the final wait for
// TC.
HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const uint8_t* data, uint16_t size,
                                    uint32_t timeoutTicks) {
    if (huart == nullptr || huart->Instance == nullptr || data == nullptr || size == 0u) {
        return HAL_ERROR;
    }
    if (huart->gState != HAL_UART_STATE_READY) {
        return HAL_BUSY;
    }
    huart->gState = HAL_UART_STATE_BUSY_TX;
    USART_TypeDef* usart = huart->Instance;
    const uint32_t tickStart = HAL_GetTick();
    const bool wide = nineDataBits(*huart);
    for (uint32_t i = 0; i < size; ++i) {
        if (hal_detail::waitForFlag(usart->ISR, USART_ISR_TXE, USART_ISR_TXE, tickStart,
                                    timeoutTicks) != HAL_OK) {
            // Without this every later call would return HAL_BUSY. Items already written to TDR
            // are not taken back, and their number is not reported.
            huart->gState = HAL_UART_STATE_READY;
            return HAL_TIMEOUT;
        }
        if (wide) {
            // Low byte first: 0x34, 0x01 sends 0x134. Bits above the ninth are dropped.
            usart->TDR = (data[2u * i] | (static_cast<uint32_t>(data[2u * i + 1u]) << 8)) & 0x1FFu;
        } else {
            // Needs no mask: with parity on, the chip puts the parity bit in place of the top bit.
            usart->TDR = data[i];
        }
    }
    // Writing TDR cleared TC; it comes back once the last stop bit is out.
    const HAL_StatusTypeDef status =
        hal_detail::waitForFlag(usart->ISR, USART_ISR_TC, USART_ISR_TC, tickStart, timeoutTicks);
    huart->gState = HAL_UART_STATE_READY;
    return status;
}

HAL_StatusTypeDef HAL_UART_Receive(UART_HandleTypeDef* huart, uint8_t* data, uint16_t size,
                                   uint32_t timeoutTicks) {
    if (huart == nullptr || huart->Instance == nullptr || data == nullptr || size == 0u) {
        return HAL_ERROR;
    }
    // Reception has its own state, apart from gState, so a transmission in progress does not block
    // it.
    if (huart->RxState != HAL_UART_STATE_READY) {
        return HAL_BUSY;
    }
    huart->RxState = HAL_UART_STATE_BUSY_RX;
    USART_TypeDef* usart = huart->Instance;
    const uint32_t tickStart = HAL_GetTick();
    const bool wide = nineDataBits(*huart);
    for (uint32_t i = 0; i < size; ++i) {
        if (hal_detail::waitForFlag(usart->ISR, USART_ISR_RXNE, USART_ISR_RXNE, tickStart,
                                    timeoutTicks) != HAL_OK) {
            // Items received before the time-out stay in the buffer, but the caller is not told
            // how many.
            huart->RxState = HAL_UART_STATE_READY;
            return HAL_TIMEOUT;
        }
        // Reading RDR clears RXNE.
        const uint32_t value = usart->RDR & huart->Mask;
        if (wide) {
            // Same byte order as in HAL_UART_Transmit: 0x134 is stored as 0x34, 0x01.
            data[2u * i] = static_cast<uint8_t>(value);
            data[2u * i + 1u] = static_cast<uint8_t>(value >> 8);
        } else {
            data[i] = static_cast<uint8_t>(value);
        }
    }
    huart->RxState = HAL_UART_STATE_READY;
    return HAL_OK;
}

}  // extern "C"
