// Drives the host link through the memory-buffer serial record: the firmware's
// start-up sequence over a small test model, and helpers that frame requests and
// unframe replies with the host-side codec. The protocol tests check the codec's
// view against hand-written wire bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "SerialBuffer.h"
#include "Tolk.h"

namespace link_test {

using Bytes = std::vector<uint8_t>;

extern SerialBuffer serial;
extern TolkProtocol protocol;
extern uint8_t bufferTolk[255];

// The firmware's start-up order for the host link, over bufferTolk[0 .. size) and
// the test model; the target state ends at 1.
void startLink(uint16_t bufferSize = 255, uint8_t address = 1);

// Feeds rx and calls communicate until every byte is consumed and no reply is
// pending (or the channel stalls); returns the bytes sent and clears the capture.
Bytes exchange(const Bytes& rx);

// The data of the one reply frame that `wire` holds from its first byte to its last;
// anything else (no frame, a bad CRC, more frames, bytes around it) fails the
// current test and gives an empty result.
Bytes singleReply(const Bytes& wire, uint8_t address = 1);

// Frames data, exchanges it and returns the data of the single reply frame; a
// missing, malformed or extra frame, or bytes around it, fail the current test.
Bytes request(const Bytes& data);

}  // namespace link_test
