// The byte channel under the host link: six operations in a plain record, so the
// framing protocol runs over the board's UART, a memory buffer or a pipe alike.
//
// Every operation takes the record itself first. The defaults and the UART binding
// ignore it; a binding with state of its own (the memory buffer) finds its state
// through it.
#pragma once

#include <cstdint>

struct SerialInterface {
    // Hands one byte to the transmitter. Called only after isSendReady answered 1,
    // except for a scope stream frame, which is sent only after getTxFifoFree
    // reported room for all of it.
    void (*sendSerial)(SerialInterface* serial, uint8_t value);
    // The next received byte. Called only after isReceiveDataAvailable answered 1.
    uint8_t (*receiveSerial)(SerialInterface* serial);
    // 1 when at least one received byte is waiting, else 0.
    uint8_t (*isReceiveDataAvailable)(SerialInterface* serial);
    // 1 when one more byte can be sent now, else 0.
    uint8_t (*isSendReady)(SerialInterface* serial);
    // Bytes the transmitter can take at once without waiting.
    int32_t (*getTxFifoFree)(SerialInterface* serial);
    // Called once after the last byte of every reply frame.
    void (*flush)(SerialInterface* serial);
};

// Fills all six slots with do-nothing defaults: nothing is received, nothing can be
// sent, the transmitter reports no room, flush does nothing. A board binding then
// overwrites the slots it implements.
void initSerialGeneric(SerialInterface* serial);
