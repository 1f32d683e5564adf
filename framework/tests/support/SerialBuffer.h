// A serial record over memory: the receive side is a byte queue that the owner
// fills, the transmit side a capture that the owner reads. It lets the framework's
// tests and fuzz targets run the protocol without a board, and it can imitate a
// transmitter that stalls mid-frame or reports a chosen amount of free room.
//
// Storage is inside the record: no allocation. The record must be set up with
// initSerialBuffer; its `serial` member is what linkSerial takes.
#pragma once

#include <cstdint>

#include "SerialGeneric.h"

constexpr uint32_t kSerialBufferRxSize = 8192;
constexpr uint32_t kSerialBufferTxSize = 8192;

struct SerialBuffer {
    SerialInterface serial;  // first, so the operations find the record from it
    uint8_t rx[kSerialBufferRxSize];
    uint32_t rxHead;   // next byte to hand out
    uint32_t rxCount;  // bytes waiting
    uint8_t tx[kSerialBufferTxSize];
    uint32_t txLength;    // bytes captured in tx
    uint32_t txOverflow;  // bytes sent while the capture was full (not captured)
    // Bytes isSendReady still grants before answering 0; negative: no limit.
    int32_t sendBudget;
    int32_t txFifoFree;   // what getTxFifoFree answers
    uint32_t flushCount;  // calls of flush
};

// Empty queue and capture, no send limit, getTxFifoFree 0 (as on the boards).
void initSerialBuffer(SerialBuffer* buffer);

// Appends bytes to the receive queue; returns how many fit (the rest is refused,
// not dropped silently: the caller sees the short count).
uint32_t serialBufferPushRx(SerialBuffer* buffer, const uint8_t* bytes, uint32_t length);

// Forgets the captured transmit bytes and the overflow count.
void serialBufferClearTx(SerialBuffer* buffer);

// isSendReady grants `bytes` more bytes and then answers 0 until the limit is
// changed; a negative value lifts the limit. isSendReady also answers 0 while the
// capture is full.
void serialBufferLimitSend(SerialBuffer* buffer, int32_t bytes);

// Sets the answer of getTxFifoFree.
void serialBufferSetTxFifoFree(SerialBuffer* buffer, int32_t bytes);
