#include "FrameCodec.h"

#include <stdexcept>

#include "CRC8CCITT.h"

namespace framecodec {

namespace {

bool needsStuffing(uint8_t b) {
    return b == kFrameStart || b == kStreamStart;
}

}  // namespace

// The target's own CRC module: one definition of the link's checksum on both ends.
uint8_t crc8Add(uint8_t crc, uint8_t byte) {
    return crc8ccitt_addValue(crc, byte);
}

uint8_t crc8(const uint8_t* bytes, size_t n, uint8_t start) {
    uint8_t crc = start;
    for (size_t i = 0; i < n; ++i) {
        crc = crc8Add(crc, bytes[i]);
    }
    return crc;
}

uint8_t wireCrc(uint8_t crc) {
    return needsStuffing(crc) ? static_cast<uint8_t>(~crc) : crc;
}

std::vector<uint8_t> encodeFrame(const std::vector<uint8_t>& data, uint8_t node) {
    if (data.empty() || data.size() > 0xFFFF) {
        throw std::invalid_argument("a frame carries 1 to 65535 data bytes");
    }
    std::vector<uint8_t> wire{kFrameStart};
    uint8_t crc = crc8Add(wire::kCrcStart, kFrameStart);
    auto put = [&](uint8_t b) {
        crc = crc8Add(crc, b);
        wire.push_back(b);
        if (needsStuffing(b)) {
            wire.push_back(wire::kStuffing);
        }
    };
    put(node);
    put(static_cast<uint8_t>(data.size() & 0xFF));
    put(static_cast<uint8_t>(data.size() >> 8));
    for (uint8_t b : data) {
        put(b);
    }
    wire.push_back(wireCrc(crc));
    return wire;
}

void ReplyReceiver::startFrame() {
    crc_ = crc8Add(wire::kCrcStart, kFrameStart);
    state_ = State::Address;
}

void ReplyReceiver::afterByte(uint8_t byte, State next) {
    if (needsStuffing(byte)) {
        stuffed_ = byte;
        resume_ = next;
        state_ = State::Stuffing;
    } else {
        state_ = next;
    }
}

ReplyReceiver::Event ReplyReceiver::feed(uint8_t b) {
    switch (state_) {
        case State::Hunt:
            if (b == kFrameStart) {
                startFrame();
            } else if (b == kStreamStart) {
                state_ = State::StreamAddress;
            }
            return Event::None;
        case State::Address:
            if (b != 0 && b == node_) {
                crc_ = crc8Add(crc_, b);
                afterByte(b, State::LengthLow);
            } else if (b == kFrameStart) {
                // Two unstuffed 0x55 in a row never occur in a valid stream (a 0x55 data
                // byte is followed by its 0x00, a CRC is never 0x55): the first began a
                // frame that was cut off, the second begins the next one.
                startFrame();
            } else {
                // 0x00 here means the 0x55 was a stuffed data byte of a frame whose
                // start we missed; any other address is not ours.
                state_ = State::Hunt;
            }
            return Event::None;
        case State::LengthLow:
            length_ = b;
            crc_ = crc8Add(crc_, b);
            afterByte(b, State::LengthHigh);
            return Event::None;
        case State::LengthHigh: {
            length_ = static_cast<uint16_t>(length_ | (b << 8));
            crc_ = crc8Add(crc_, b);
            data_.clear();
            State next = State::Data;
            if (length_ == 0 || length_ > kMaxFrameData) {
                // The node never sends these; treat the start as noise.
                next = State::Hunt;
            }
            afterByte(b, next);
            return Event::None;
        }
        case State::Data:
            crc_ = crc8Add(crc_, b);
            data_.push_back(b);
            afterByte(b, data_.size() < length_ ? State::Data : State::Checksum);
            return Event::None;
        case State::Stuffing:
            if (b == wire::kStuffing) {
                state_ = resume_;
            } else if (b == node_ && stuffed_ == kFrameStart) {
                crc_ = crc8Add(crc8Add(wire::kCrcStart, kFrameStart), b);
                afterByte(b, State::LengthLow);
            } else if (b == kFrameStart) {
                // The pending byte was not stuffed, so the frame was cut off; an
                // unstuffed 0x55 begins the next one.
                startFrame();
            } else {
                state_ = State::Hunt;
            }
            return Event::None;
        case State::Checksum:
            if (b == kFrameStart) {
                startFrame();
                return Event::None;
            }
            if (b == kStreamStart) {
                state_ = State::Hunt;
                return Event::None;
            }
            state_ = State::Hunt;
            receivedCrc_ = b;
            expectedCrc_ = wireCrc(crc_);
            return b == expectedCrc_ ? Event::Frame : Event::CrcError;
        case State::StreamAddress:
            state_ = b == node_ ? State::StreamLength : State::Hunt;
            if (b == kFrameStart) {
                startFrame();
            }
            return Event::None;
        case State::StreamLength:
            // The length counts the step counter and the channel bytes; the CRC follows.
            streamRemaining_ = static_cast<size_t>(b) + 1;
            state_ = State::StreamZero;
            return Event::None;
        case State::StreamZero:
            state_ = b == wire::kStuffing ? State::StreamBody : State::Hunt;
            return Event::None;
        case State::StreamBody:
            if (--streamRemaining_ == 0) {
                state_ = State::Hunt;
            }
            return Event::None;
    }
    state_ = State::Hunt;
    return Event::None;
}

std::vector<DecodedFrame> decodeFrames(const std::vector<uint8_t>& stream, uint8_t node) {
    std::vector<DecodedFrame> frames;
    ReplyReceiver receiver(node);
    for (size_t i = 0; i < stream.size(); ++i) {
        const ReplyReceiver::Event event = receiver.feed(stream[i]);
        if (event != ReplyReceiver::Event::None) {
            frames.push_back({receiver.data(), event == ReplyReceiver::Event::Frame, i + 1});
        }
    }
    return frames;
}

}  // namespace framecodec
