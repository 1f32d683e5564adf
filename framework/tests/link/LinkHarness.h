// Drives the host link through the memory-buffer serial record: the firmware's
// start-up sequence over a small test model, and helpers that frame requests and
// unframe replies independently of the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "SerialBuffer.h"
#include "Tolk.h"

namespace link_test {

using Bytes = std::vector<uint8_t>;

// CRC-8 (polynomial 0x07, start 0xFF) computed bit by bit.
uint8_t crcOf(const Bytes& bytes);

// A request or reply frame as it appears on the wire: start byte, address, length,
// data, all stuffed, and the CRC with its replacement rule.
Bytes encodeFrame(const Bytes& data, uint8_t address = 1);

// The data of one frame at the start of `wire`, checking address, stuffing and CRC;
// `used` receives the wire bytes it took. An empty result with ok false on any
// mismatch.
struct Decoded {
    bool ok = false;
    Bytes data;
    size_t used = 0;
};
Decoded decodeFrame(const Bytes& wire, uint8_t address = 1);

extern SerialBuffer serial;
extern TolkProtocol protocol;
extern uint8_t bufferTolk[255];

// The firmware's start-up order for the host link, over bufferTolk[0 .. size) and
// the test model; the target state ends at 1.
void startLink(uint16_t bufferSize = 255, uint8_t address = 1);

// Feeds rx and calls communicate until every byte is consumed and no reply is
// pending (or the channel stalls); returns the bytes sent and clears the capture.
Bytes exchange(const Bytes& rx);

// Frames data, exchanges it and returns the data of the single reply frame; a
// missing, malformed or extra frame fails the current test.
Bytes request(const Bytes& data);

}  // namespace link_test
