/*
 * Implements a serial port's operations over plain memory; initSerialBuffer hangs them on the
 * record's function pointers. Bytes the owner pushes wait in a ring until receiveByte takes them,
 * while sent bytes land in a linear capture that stays until serialBufferClearTx or another init
 * rewinds it. Init has to come first, since the other functions rely on its counters.
 */
#include "SerialBuffer.h"

namespace {

// Valid just for an interface embedded as the first member of a SerialBuffer; the operations reach
// the queue and counters through this cast.
SerialBuffer* bufferOf(SerialInterface* serial) {
    return reinterpret_cast<SerialBuffer*>(serial);
}

void sendByte(SerialInterface* serial, uint8_t value) {
    SerialBuffer* b = bufferOf(serial);
    if (b->txLength < kSerialBufferTxSize) {
        b->tx[b->txLength++] = value;
    } else {
        ++b->txOverflow;
    }
    // An overflowed byte spends budget too. A negative budget is left alone, so "no limit" never
    // counts down to 0.
    if (b->sendBudget > 0) {
        --b->sendBudget;
    }
}

uint8_t receiveByte(SerialInterface* serial) {
    SerialBuffer* b = bufferOf(serial);
    // This 0 looks like a received 0x00; isReceiveDataAvailable tells them apart.
    if (b->rxCount == 0) {
        return 0;
    }
    const uint8_t value = b->rx[b->rxHead];
    b->rxHead = (b->rxHead + 1) % kSerialBufferRxSize;
    --b->rxCount;
    return value;
}

uint8_t receiveAvailable(SerialInterface* serial) {
    return bufferOf(serial)->rxCount != 0 ? 1 : 0;
}

uint8_t sendReady(SerialInterface* serial) {
    const SerialBuffer* b = bufferOf(serial);
    return b->sendBudget != 0 && b->txLength < kSerialBufferTxSize ? 1 : 0;
}

int32_t txFifoFree(SerialInterface* serial) {
    return bufferOf(serial)->txFifoFree;
}

void flushTx(SerialInterface* serial) {
    ++bufferOf(serial)->flushCount;
}

}  // namespace

void initSerialBuffer(SerialBuffer* buffer) {
    buffer->serial.sendSerial = sendByte;
    buffer->serial.receiveSerial = receiveByte;
    buffer->serial.isReceiveDataAvailable = receiveAvailable;
    buffer->serial.isSendReady = sendReady;
    buffer->serial.getTxFifoFree = txFifoFree;
    buffer->serial.flush = flushTx;
    buffer->rxHead = 0;
    buffer->rxCount = 0;
    buffer->txLength = 0;
    buffer->txOverflow = 0;
    buffer->sendBudget = -1;
    buffer->txFifoFree = 0;
    buffer->flushCount = 0;
}

uint32_t serialBufferPushRx(SerialBuffer* buffer, const uint8_t* bytes, uint32_t length) {
    uint32_t taken = 0;
    while (taken < length && buffer->rxCount < kSerialBufferRxSize) {
        // With rxHead 8190 and 3 bytes waiting, the next lands at 8193 % 8192 = 1.
        buffer->rx[(buffer->rxHead + buffer->rxCount) % kSerialBufferRxSize] = bytes[taken];
        ++buffer->rxCount;
        ++taken;
    }
    return taken;
}

// The send budget and flushCount keep their values.
void serialBufferClearTx(SerialBuffer* buffer) {
    buffer->txLength = 0;
    buffer->txOverflow = 0;
}

void serialBufferLimitSend(SerialBuffer* buffer, int32_t bytes) {
    buffer->sendBudget = bytes;
}

void serialBufferSetTxFifoFree(SerialBuffer* buffer, int32_t bytes) {
    buffer->txFifoFree = bytes;
}
