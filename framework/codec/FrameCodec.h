// The host side of the link's wire format: encoding of request frames, a receiver
// for the reply frames the node sends back, and the CRC through the framework's own
// CRC module. Used by the host tool and by every test that talks to a node over
// bytes. Host-only (it allocates and throws); never part of a firmware image.
//
// Frame: 0x55, node address, data length (2 bytes, little-endian), data, CRC-8. Every
// byte from the address to the last data byte that equals 0x55 or 0x02 is followed by
// a stuffing 0x00 on the wire, so an unstuffed 0x55 always starts a frame and an
// unstuffed 0x02 a scope stream frame. The CRC (polynomial 0x07, start 0xFF) covers
// the unstuffed bytes from 0x55 on; a CRC of 0x55 or 0x02 is sent as its complement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace framecodec {

constexpr uint8_t kFrameStart = 0x55;
constexpr uint8_t kStreamStart = 0x02;
constexpr uint8_t kDefaultNode = 1;
// The node's frame buffer; no request or reply carries more data bytes.
constexpr size_t kMaxFrameData = 255;

uint8_t crc8Add(uint8_t crc, uint8_t byte);
uint8_t crc8(const uint8_t* bytes, size_t n, uint8_t start = 0xFF);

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
