// The serial record bound to the board's host UART, polled: the host link never uses
// an interrupt. A template over the UART handle, so that each board's binding
// compiles to direct accesses of its own handle.
#pragma once

#include <cstdint>

#include "BoardFrame.h"

namespace host_uart {

constexpr uint32_t kTimeoutTicks = 0x7FFF;
constexpr uint32_t kLineErrors = USART_ISR_PE | USART_ISR_FE | USART_ISR_NE | USART_ISR_ORE;
constexpr uint32_t kClearLineErrors =
    USART_ICR_PECF | USART_ICR_FECF | USART_ICR_NCF | USART_ICR_ORECF;

// Whether each byte sent refreshes the watchdog first.
enum class WatchdogPerByte : bool { No = false, Yes = true };

// Returns once the byte has left the UART (or after the time-out, the byte lost; the
// frame then fails its CRC at the host). A board whose watchdog period is shorter
// than its longest reply refreshes the watchdog before every byte; a main loop that
// is stuck elsewhere still gets no refresh.
template <UART_HandleTypeDef* Uart, WatchdogPerByte Refresh>
void send(SerialInterface*, uint8_t value) {
    if constexpr (Refresh == WatchdogPerByte::Yes) {
        (void)HAL_IWDG_Refresh(&hiwdg);
    }
    const uint8_t byte = value;
    (void)HAL_UART_Transmit(Uart, &byte, 1, kTimeoutTicks);
}

// Called only after receiveAvailable answered 1, so the byte is already there.
template <UART_HandleTypeDef* Uart>
uint8_t receive(SerialInterface*) {
    uint8_t byte = 0;
    (void)HAL_UART_Receive(Uart, &byte, 1, kTimeoutTicks);
    return byte;
}

// Line errors are cleared on every poll and never reported: clearing an overrun
// keeps the receiver running, and the lost bytes show as a frame that fails.
template <UART_HandleTypeDef* Uart>
uint8_t receiveAvailable(SerialInterface*) {
    const uint8_t available = (Uart->Instance->ISR & USART_ISR_RXNE) != 0 ? 1 : 0;
    if ((Uart->Instance->ISR & kLineErrors) != 0) {
        Uart->Instance->ICR = kClearLineErrors;
    }
    return available;
}

template <UART_HandleTypeDef* Uart>
uint8_t sendReady(SerialInterface*) {
    return (Uart->Instance->ISR & USART_ISR_TXE) != 0 ? 1 : 0;
}

}  // namespace host_uart

// Overwrites sendSerial, receiveSerial, isReceiveDataAvailable and isSendReady;
// getTxFifoFree and flush keep the defaults initSerialGeneric put there.
template <UART_HandleTypeDef* Uart, host_uart::WatchdogPerByte Refresh>
void bindHostUart(SerialInterface* serial) {
    serial->sendSerial = host_uart::send<Uart, Refresh>;
    serial->receiveSerial = host_uart::receive<Uart>;
    serial->isReceiveDataAvailable = host_uart::receiveAvailable<Uart>;
    serial->isSendReady = host_uart::sendReady<Uart>;
}

// 115200 baud 8N1, polled, on the given USART.
void configureHostUart(UART_HandleTypeDef* uart, USART_TypeDef* instance);
