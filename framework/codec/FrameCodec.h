// The host side of the link's wire format: encoding of request frames, a receiver
// for the reply frames the node sends back, and the CRC through the framework's own
// CRC module. Used by the host tool and by every test that talks to a node over
// bytes. Host-only (it allocates and throws); never part of a firmware image.
//
// The frame's format and constants are the wire contract's (WireFrame.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "WireFrame.h"

namespace framecodec {

using wire::kDefaultNode;
using wire::kFrameStart;
using wire::kStreamStart;
// The node's frame buffer; no request or reply carries more data bytes.
constexpr size_t kMaxFrameData = wire::kFrameBufferSize;

uint8_t crc8Add(uint8_t crc, uint8_t byte);
uint8_t crc8(const uint8_t* bytes, size_t n, uint8_t start = wire::kCrcStart);

// The CRC byte as it goes on the wire: never 0x55 or 0x02.
uint8_t wireCrc(uint8_t crc);

// The complete wire bytes of a frame (a request, or a reply when a test plays the
// node). data must hold 1 to 65535 bytes; std::invalid_argument otherwise.
std::vector<uint8_t> encodeFrame(const std::vector<uint8_t>& data, uint8_t node = kDefaultNode);

// Receive state machine for frames from the node (or, for a test that plays the
// node, from the host: requests have the same format). Feed it every byte as it arrives;
// it hunts for a frame start, removes the stuffing, checks the CRC and skips scope
// stream frames. Bytes that do not fit the format are dropped the way the node drops
// them, so the receiver resynchronises on the next frame start.
class ReplyReceiver {
  public:
    enum class Event { None, Frame, CrcError };

    explicit ReplyReceiver(uint8_t node = kDefaultNode) : node_(node) {}

    // Frame: data() holds the frame's data bytes. CrcError: the frame was complete
    // but its CRC byte did not match; receivedCrc()/expectedCrc() tell both values.
    Event feed(uint8_t byte);

    const std::vector<uint8_t>& data() const { return data_; }
    uint8_t receivedCrc() const { return receivedCrc_; }
    uint8_t expectedCrc() const { return expectedCrc_; }
    void reset() { state_ = State::Hunt; }

  private:
    enum class State {
        Hunt,
        Address,
        LengthLow,
        LengthHigh,
        Data,
        Stuffing,
        Checksum,
        StreamAddress,
        StreamLength,
        StreamZero,
        StreamBody,
    };

    void startFrame();
    // After an address, length or data byte: a 0x55 or 0x02 must be followed by 0x00.
    void afterByte(uint8_t byte, State next);

    uint8_t node_;
    State state_ = State::Hunt;
    State resume_ = State::Hunt;
    uint8_t stuffed_ = 0;
    uint8_t crc_ = 0;
    uint16_t length_ = 0;
    size_t streamRemaining_ = 0;
    std::vector<uint8_t> data_;
    uint8_t receivedCrc_ = 0;
    uint8_t expectedCrc_ = 0;
};

// One frame found in a byte stream by decodeFrames().
struct DecodedFrame {
    std::vector<uint8_t> data;
    bool crcOk = false;  // false: complete, but its CRC byte did not match
    size_t end = 0;      // index in the stream just after the frame's CRC byte
};

// Every complete frame of a whole byte stream, in order, as one ReplyReceiver sees
// them; bytes it drops (noise, foreign or cut-short frames, stream frames) yield
// nothing.
std::vector<DecodedFrame> decodeFrames(const std::vector<uint8_t>& stream,
                                       uint8_t node = kDefaultNode);

}  // namespace framecodec
