// The frame of the host link, as both ends put it on the wire: 0x55, node address, a
// 16-bit little-endian data length, the data, a CRC-8. Every byte from the address to
// the last data byte that equals one of the two start bytes is followed by a stuffing
// 0x00, so an unstuffed 0x55 always starts a frame and an unstuffed 0x02 a scope
// stream frame. The CRC (polynomial 0x07, start 0xFF) covers the unstuffed bytes from
// the start byte on; a CRC equal to a start byte is sent as its complement.
//
// Freestanding: constants only, for the target and for host programs alike.
#pragma once

#include <cstdint>

namespace wire {

constexpr uint8_t kFrameStart = 0x55;
constexpr uint8_t kStreamStart = 0x02;
constexpr uint8_t kStuffing = 0x00;
constexpr uint8_t kCrcStart = 0xFF;
// The node address of both images.
constexpr uint8_t kDefaultNode = 1;
// The node's frame buffer: no request or reply carries more data bytes.
constexpr uint16_t kFrameBufferSize = 255;

}  // namespace wire
