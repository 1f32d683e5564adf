// The host link's framing protocol: request frames from the host are received into
// one buffer, handed to the service table, and the service's reply is sent from the
// same buffer. While the scope streams, stream frames of its channel values go out
// between replies.
//
// Wire format of a request or reply frame:
//   0x55, node address, length low, length high, length data bytes, CRC
// Every byte between the start byte and the CRC that equals 0x55 or 0x02 is followed
// by a stuffing 0x00, so an unstuffed 0x55 always starts a frame and an unstuffed
// 0x02 a stream frame. The CRC (CRC8CCITT.h) covers the unstuffed bytes from the
// start byte on; a CRC of 0x55 or 0x02 is sent as its complement.
#pragma once

#include <cstdint>

#include "SerialGeneric.h"
#include "WireFrame.h"
#include "WireServices.h"

struct TolkProtocol;

// A service: reads the request from the protocol's buffer, writes its reply there
// and calls the protocol's enableSend once.
using ServiceHandler = void (*)(TolkProtocol* protocol);

enum TolkRxState : uint8_t {
    RxHunt = 0,
    RxAddress = 1,
    RxLengthLow = 2,
    RxLengthHigh = 3,
    RxData = 4,
    RxStuffing = 5,
    RxChecksum = 6,
    RxTooLong = 7,
};

enum TolkTxState : uint8_t {
    TxStart = 0,
    TxAddress = 1,
    TxLengthLow = 2,
    TxLengthHigh = 3,
    TxData = 4,
    TxStuffing = 5,
    TxChecksum = 6,
};

// The protocol object. It does not own the buffer, the service table or the serial
// record; it only points to them. The operations are always called through the
// object, with the object as first argument.
struct TolkProtocol {
    void (*communicate)(TolkProtocol* protocol);
    void (*enableSend)(TolkProtocol* protocol);
    uint16_t dataLength;       // of the request after reception, of the reply at enableSend
    uint16_t maxDataLength;    // capacity of data
    uint8_t* data;             // data[0] service ID, data[1] status of a reply
    ServiceHandler* services;  // kServiceCount entries
    SerialInterface* serial;
    void (*setupRxTimeout)(TolkProtocol* protocol, uint16_t reload);
    void (*updateRxTimeout)(TolkProtocol* protocol, uint16_t elapsed);
    void (*resetRxTimeout)(TolkProtocol* protocol);
    uint16_t rxTimeoutReload;
    uint16_t rxTimeoutCounter;  // 0 sends the receiver back to hunting
    uint8_t nodeAddress;
    uint8_t rxState;  // TolkRxState
    uint8_t txState;  // TolkTxState, meaningful while txActive is 1
    uint8_t txActive;
    uint8_t crc;
    uint16_t dataIndex;
    uint8_t resumeState;  // state after the pending stuffing byte
    uint8_t stuffedByte;  // the 0x55 or 0x02 that the pending stuffing byte follows
};

// Sets up the object over buffer (size bytes, at least 2 so an error reply fits) with
// the given node address; installs the operations, the receive time-out at 0xFFFF
// and an idle receiver and transmitter. services and serial are left alone: the
// service table set-up and linkSerial fill them, and the object is usable once both
// are set.
void initTolk(TolkProtocol* protocol, uint8_t* buffer, uint16_t size, uint8_t address);

// The main-loop step: 1) push a reply being sent as far as the channel takes it;
// 2) when no reply is pending, consume every waiting byte, dispatching a complete
// request with a correct CRC (which stops the reading until its reply is out);
// 3) reset the receiver when its time-out has run out; 4) send a scope stream frame
// when the scope streams, a frame is due and the channel has room for all of it.
void communicate(TolkProtocol* protocol);
// Starts sending data[0 .. dataLength - 1] from the next call of communicate;
// dataLength must be at least 1.
void enableSend(TolkProtocol* protocol);
// Gives the protocol object its byte channel. The protocol uses no serial operation
// before this call; the record stays owned by the caller.
void linkSerial(TolkProtocol* protocol, SerialInterface* serial);
// The 2-byte error reply (request's data[0], code), through the object's enableSend:
// the protocol's own replies to a frame it cannot dispatch, and every service's.
void sendError(TolkProtocol* protocol, uint8_t code);
// The receive time-out: nothing calls these in the firmwares, so the counter stays
// at its reload value and a half-received frame waits for more bytes. An application
// that wants a time-out calls updateRxTimeout from a time base.
void setupRxTimeout(TolkProtocol* protocol, uint16_t reload);
void updateRxTimeout(TolkProtocol* protocol, uint16_t elapsed);
void resetRxTimeout(TolkProtocol* protocol);

// Stream frames that were due but found no room in the channel (wraps). Nothing on
// the target reads it; it is there for a host that inspects memory.
extern uint32_t txBufFull;
