// The serial record bound to USART2, polled: the host link never uses an interrupt.
#include "main.h"

namespace {

constexpr uint32_t kUartTimeoutTicks = 0x7FFF;
constexpr uint32_t kLineErrors = USART_ISR_PE | USART_ISR_FE | USART_ISR_NE | USART_ISR_ORE;
constexpr uint32_t kClearLineErrors =
    USART_ICR_PECF | USART_ICR_FECF | USART_ICR_NCF | USART_ICR_ORECF;

// Returns once the byte has left the UART (or after the time-out, the byte lost; the
// frame then fails its CRC at the host).
//
// A whole reply goes out within one main-loop pass, about 87 us a byte, while the
// watchdog of this board allows only about 10 ms between refreshes: a reply of more
// than about 115 bytes would outlast it. So every byte refreshes the watchdog before
// it is sent. A main loop that is stuck elsewhere still gets no refresh.
void uartSend(SerialInterface*, uint8_t value) {
    (void)HAL_IWDG_Refresh(&hiwdg);
    const uint8_t byte = value;
    (void)HAL_UART_Transmit(&huart2, &byte, 1, kUartTimeoutTicks);
}

// Called only after uartReceiveAvailable answered 1, so the byte is already there.
uint8_t uartReceive(SerialInterface*) {
    uint8_t byte = 0;
    (void)HAL_UART_Receive(&huart2, &byte, 1, kUartTimeoutTicks);
    return byte;
}

// Line errors are cleared on every poll and never reported: clearing an overrun
// keeps the receiver running, and the lost bytes show as a frame that fails.
uint8_t uartReceiveAvailable(SerialInterface*) {
    const uint8_t available = (huart2.Instance->ISR & USART_ISR_RXNE) != 0 ? 1 : 0;
    if ((huart2.Instance->ISR & kLineErrors) != 0) {
        huart2.Instance->ICR = kClearLineErrors;
    }
    return available;
}

uint8_t uartSendReady(SerialInterface*) {
    return (huart2.Instance->ISR & USART_ISR_TXE) != 0 ? 1 : 0;
}

}  // namespace

void initSerial(SerialInterface* serial) {
    serial->sendSerial = uartSend;
    serial->receiveSerial = uartReceive;
    serial->isReceiveDataAvailable = uartReceiveAvailable;
    serial->isSendReady = uartSendReady;
}
