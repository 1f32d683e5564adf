#include "Tolk.h"

#include "CRC8CCITT.h"
#include "Scope_Main.h"
#include "TableStruct.h"
#include "WireStatus.h"

uint32_t txBufFull;

namespace {

// The CRC byte of a request or reply frame is never 0x55 or 0x02, so neither can be
// mistaken for the start of a frame.
uint8_t replyCrc(uint8_t crc) {
    return crc == wire::kFrameStart || crc == wire::kStreamStart ? static_cast<uint8_t>(~crc) : crc;
}

bool needsStuffing(uint8_t value) {
    return value == wire::kFrameStart || value == wire::kStreamStart;
}

void send(TolkProtocol* p, uint8_t value) {
    p->serial->sendSerial(p->serial, value);
}

// After a byte that needs stuffing, the next byte on the wire is the 0x00.
uint8_t rxNext(TolkProtocol* p, uint8_t value, uint8_t next) {
    if (needsStuffing(value)) {
        p->stuffedByte = value;
        p->resumeState = next;
        return RxStuffing;
    }
    return next;
}

uint8_t txNext(TolkProtocol* p, uint8_t value, uint8_t next) {
    if (needsStuffing(value)) {
        p->stuffedByte = value;
        p->resumeState = next;
        return TxStuffing;
    }
    return next;
}

void dispatch(TolkProtocol* p) {
    const uint8_t id = p->data[0];
    if (id >= kServiceCount || p->services == nullptr) {
        sendError(p, SvNotAvailable);
        return;
    }
    p->services[id](p);
}

// The byte just received is a frame start: whatever was half received is dropped.
void restartFrame(TolkProtocol* p) {
    p->crc = crc8ccitt_addValue(crc8ccitt_init(), wire::kFrameStart);
    p->rxState = RxAddress;
}

void receiveStep(TolkProtocol* p, uint8_t b) {
    switch (p->rxState) {
        case RxHunt:
            if (b == wire::kFrameStart) {
                restartFrame(p);
            }
            break;
        case RxAddress:
            // A 0x00 here means the 0x55 was a stuffed data byte of another frame.
            if (b != 0 && b == p->nodeAddress) {
                p->crc = crc8ccitt_addValue(p->crc, b);
                p->rxState = rxNext(p, b, RxLengthLow);
            } else if (b == wire::kFrameStart) {
                // Two unstuffed 0x55 in a row never occur in a valid stream (a 0x55
                // data byte is followed by its 0x00, a CRC is never 0x55), so the
                // first began a frame that was cut off and the second begins the next.
                restartFrame(p);
            } else {
                p->rxState = RxHunt;
            }
            break;
        case RxLengthLow:
            p->dataLength = b;
            p->crc = crc8ccitt_addValue(p->crc, b);
            p->rxState = rxNext(p, b, RxLengthHigh);
            break;
        case RxLengthHigh: {
            p->dataLength = static_cast<uint16_t>(p->dataLength + b * 256u);
            p->crc = crc8ccitt_addValue(p->crc, b);
            p->dataIndex = 0;
            uint8_t next = RxData;
            if (p->dataLength > p->maxDataLength) {
                next = RxTooLong;
            } else if (p->dataLength == 0) {
                next = RxHunt;
            }
            p->rxState = rxNext(p, b, next);
            break;
        }
        case RxData:
            p->crc = crc8ccitt_addValue(p->crc, b);
            p->data[p->dataIndex] = b;
            ++p->dataIndex;
            p->rxState = rxNext(p, b, p->dataIndex < p->dataLength ? RxData : RxChecksum);
            break;
        case RxStuffing:
            if (b == wire::kStuffing) {
                p->rxState = p->resumeState;
            } else if (b == p->nodeAddress && p->stuffedByte == wire::kFrameStart) {
                // The 0x55 was not a data byte but the start of a new frame.
                p->crc =
                    crc8ccitt_addValue(crc8ccitt_addValue(crc8ccitt_init(), wire::kFrameStart), b);
                p->rxState = rxNext(p, b, RxLengthLow);
            } else if (b == wire::kFrameStart) {
                // The pending byte was not stuffed, so the frame was cut off; an
                // unstuffed 0x55 begins the next one.
                restartFrame(p);
            } else {
                p->rxState = RxHunt;
            }
            break;
        case RxChecksum:
            if (b == wire::kFrameStart) {
                restartFrame(p);
            } else if (b == wire::kStreamStart) {
                p->rxState = RxHunt;
            } else {
                // Stored replaced, so a request whose service sent no reply compares
                // the same way when its CRC byte comes again.
                p->crc = replyCrc(p->crc);
                if (b == p->crc) {
                    dispatch(p);
                } else {
                    sendError(p, SvChecksumError);
                }
            }
            break;
        case RxTooLong:
            // The request's own first byte never arrived: the reply names service 0.
            p->data[0] = 0;
            sendError(p, SvBufferTooSmall);
            break;
        default:
            p->rxState = RxHunt;
            break;
    }
}

void transmitStep(TolkProtocol* p) {
    switch (p->txState) {
        case TxStart:
            p->crc = crc8ccitt_addValue(crc8ccitt_init(), wire::kFrameStart);
            p->dataIndex = 0;
            send(p, wire::kFrameStart);
            p->txState = TxAddress;
            break;
        case TxAddress:
            p->crc = crc8ccitt_addValue(p->crc, p->nodeAddress);
            send(p, p->nodeAddress);
            p->txState = txNext(p, p->nodeAddress, TxLengthLow);
            break;
        case TxLengthLow: {
            const uint8_t b = static_cast<uint8_t>(p->dataLength & 0xFF);
            p->crc = crc8ccitt_addValue(p->crc, b);
            send(p, b);
            p->txState = txNext(p, b, TxLengthHigh);
            break;
        }
        case TxLengthHigh: {
            const uint8_t b = static_cast<uint8_t>(p->dataLength >> 8);
            p->crc = crc8ccitt_addValue(p->crc, b);
            send(p, b);
            p->txState = txNext(p, b, TxData);
            break;
        }
        case TxData: {
            const uint8_t b = p->data[p->dataIndex];
            p->crc = crc8ccitt_addValue(p->crc, b);
            send(p, b);
            ++p->dataIndex;
            p->txState = txNext(p, b, p->dataIndex < p->dataLength ? TxData : TxChecksum);
            break;
        }
        case TxStuffing:
            send(p, wire::kStuffing);
            p->txState = p->resumeState;
            break;
        case TxChecksum:
            send(p, replyCrc(p->crc));
            p->serial->flush(p->serial);
            p->txActive = 0;
            p->rxState = RxHunt;
            break;
        default:
            p->txActive = 0;
            p->rxState = RxHunt;
            break;
    }
}

// A stream frame is not stuffed; its CRC byte only avoids 0x02. It goes out straight
// through sendSerial because getTxFifoFree has promised room for all of it.
void streamScope(TolkProtocol* p) {
    ScopeMain* scope = TableStruct->scope;
    if (scope == nullptr || scope->state != ScopeStream) {
        return;
    }
    const int32_t room = p->serial->getTxFifoFree(p->serial);
    if (!(room > static_cast<int32_t>(scope->streamLength) + 4) ||
        !(scope->prescalerCount >= scope->prescaler)) {
        ++txBufFull;
        return;
    }
    scope->prescalerCount = 0;
    const uint8_t header[6] = {
        wire::kStreamStart,
        p->nodeAddress,
        scope->streamLength,
        wire::kStuffing,
        static_cast<uint8_t>(scope->stepCounter & 0xFF),
        static_cast<uint8_t>(scope->stepCounter >> 8),
    };
    uint8_t crc = crc8ccitt_init();
    for (uint8_t b : header) {
        crc = crc8ccitt_addValue(crc, b);
        send(p, b);
    }
    const uint8_t channels =
        scope->channelCount < kScopeMaxChannels ? scope->channelCount : kScopeMaxChannels;
    for (uint8_t i = 0; i < channels; ++i) {
        // The sample interrupt writes these signals; read each byte from memory.
        const volatile uint8_t* source = scope->channelAddress[i];
        for (uint8_t k = 0; k < scope->channelSize[i]; ++k) {
            const uint8_t b = source[k];
            crc = crc8ccitt_addValue(crc, b);
            send(p, b);
        }
    }
    send(p, crc == wire::kStreamStart ? static_cast<uint8_t>(~crc) : crc);
}

}  // namespace

void initTolk(TolkProtocol* protocol, uint8_t* buffer, uint16_t size, uint8_t address) {
    protocol->communicate = communicate;
    protocol->enableSend = enableSend;
    protocol->setupRxTimeout = setupRxTimeout;
    protocol->updateRxTimeout = updateRxTimeout;
    protocol->resetRxTimeout = resetRxTimeout;
    protocol->maxDataLength = size;
    protocol->data = buffer;
    protocol->nodeAddress = address;
    protocol->rxTimeoutReload = 0xFFFF;
    protocol->rxTimeoutCounter = 0xFFFF;
    protocol->txActive = 0;
    protocol->rxState = RxHunt;
}

void communicate(TolkProtocol* p) {
    SerialInterface* serial = p->serial;
    if (serial == nullptr) {
        return;
    }
    if (p->txActive == 1) {
        while (serial->isSendReady(serial) != 0) {
            transmitStep(p);
            if (p->txActive != 1) {
                break;
            }
        }
    }
    if (p->txActive == 0) {
        while (serial->isReceiveDataAvailable(serial) != 0) {
            p->rxTimeoutCounter = p->rxTimeoutReload;
            receiveStep(p, serial->receiveSerial(serial));
            if (p->txActive != 0) {
                break;
            }
        }
    }
    if (p->rxTimeoutCounter == 0) {
        p->rxState = RxHunt;
        p->rxTimeoutCounter = p->rxTimeoutReload;
    }
    streamScope(p);
}

void enableSend(TolkProtocol* protocol) {
    protocol->txState = TxStart;
    protocol->txActive = 1;
}

void linkSerial(TolkProtocol* protocol, SerialInterface* serial) {
    protocol->serial = serial;
}

void sendError(TolkProtocol* protocol, uint8_t code) {
    protocol->data[1] = code;
    protocol->dataLength = 2;
    protocol->enableSend(protocol);
}

void setupRxTimeout(TolkProtocol* protocol, uint16_t reload) {
    protocol->rxTimeoutReload = reload;
}

void updateRxTimeout(TolkProtocol* protocol, uint16_t elapsed) {
    if (protocol->txActive != 0 || protocol->rxState == RxHunt) {
        return;
    }
    protocol->rxTimeoutCounter = elapsed > protocol->rxTimeoutCounter
                                     ? 0
                                     : static_cast<uint16_t>(protocol->rxTimeoutCounter - elapsed);
}

void resetRxTimeout(TolkProtocol* protocol) {
    protocol->rxTimeoutCounter = protocol->rxTimeoutReload;
}
