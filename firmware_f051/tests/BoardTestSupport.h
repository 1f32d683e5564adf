// Running a whole firmware image on the simulated board from a test: a host that
// sends request frames one at a time (the link is half duplex: the next request
// goes out only when the previous reply is complete), decodes the reply frames and
// records every pin change. Shared by the tests of both images. PC-only.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "CRC8CCITT.h"
#include "sim/Board.h"

namespace boardtest {

constexpr uint8_t kNodeAddress = 1;

inline uint8_t wireCrc(uint8_t crc) {
    return crc == 0x55 ? 0xAA : crc == 0x02 ? 0xFD : crc;
}

// A request frame on the wire: start, address, length, data, CRC, with a 0x00 after
// every 0x55 or 0x02 between the start and the CRC.
inline std::vector<uint8_t> encodeFrame(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> plain = {0x55, kNodeAddress, static_cast<uint8_t>(data.size()),
                                  static_cast<uint8_t>(data.size() >> 8)};
    plain.insert(plain.end(), data.begin(), data.end());
    uint8_t crc = crc8ccitt_init();
    for (uint8_t b : plain) {
        crc = crc8ccitt_addValue(crc, b);
    }
    std::vector<uint8_t> wire = {plain[0]};
    for (size_t i = 1; i < plain.size(); ++i) {
        wire.push_back(plain[i]);
        if (plain[i] == 0x55 || plain[i] == 0x02) {
            wire.push_back(0x00);
        }
    }
    wire.push_back(wireCrc(crc));
    return wire;
}

// Reply frames from the byte stream; a frame with a bad CRC is kept with crcOk false.
class FrameDecoder {
  public:
    struct Frame {
        std::vector<uint8_t> data;
        bool crcOk;
    };

    void add(uint8_t b) {
        if (stuffing_) {
            stuffing_ = false;
            if (b == 0x00) {
                return;
            }
            restart();  // an unstuffed 0x55 begins a new frame
        }
        if (plain_.empty()) {
            if (b == 0x55) {
                plain_.push_back(b);
            }
            return;
        }
        if (complete()) {
            uint8_t crc = crc8ccitt_init();
            for (uint8_t p : plain_) {
                crc = crc8ccitt_addValue(crc, p);
            }
            frames.push_back(
                {std::vector<uint8_t>(plain_.begin() + 4, plain_.end()), wireCrc(crc) == b});
            plain_.clear();
            return;
        }
        plain_.push_back(b);
        stuffing_ = b == 0x55 || b == 0x02;
    }

    std::vector<Frame> frames;

  private:
    void restart() { plain_.assign(1, 0x55); }
    bool complete() const {
        return plain_.size() >= 4 &&
               plain_.size() == 4u + (plain_[2] | static_cast<size_t>(plain_[3]) << 8);
    }

    std::vector<uint8_t> plain_;
    bool stuffing_ = false;
};

struct PinEvent {
    char port;
    int pin;
    bool level;
    uint64_t timeNs;
};

// Sends the requests in order, each once the reply to the one before has arrived,
// and stops the board when every reply is in (or at options.stopAtNs).
class Host : public sim::BoardHooks {
  public:
    Host(int usart, std::vector<std::vector<uint8_t>> requests, bool stopWhenAnswered = true)
        : usart_(usart), requests_(std::move(requests)), stopWhenAnswered_(stopWhenAnswered) {}

    void onUartTx(int usart, uint8_t byte, uint64_t) override {
        if (usart == usart_) {
            decoder.add(byte);
        }
    }
    void onPinChange(char port, int pin, bool level, uint64_t timeNs) override {
        pins.push_back({port, pin, level, timeNs});
    }
    void onWatchdogReset(uint64_t timeNs) override { watchdogResets.push_back(timeNs); }
    void pollHostInput(sim::Board& board) override {
        if (sent_ < requests_.size() && decoder.frames.size() == sent_) {
            const std::vector<uint8_t> wire = encodeFrame(requests_[sent_]);
            board.sendToUart(usart_, wire.data(), wire.size());
            ++sent_;
        } else if (stopWhenAnswered_ && sent_ == requests_.size() &&
                   decoder.frames.size() >= sent_) {
            sim::Board::requestStop();
        }
    }

    // Times of the edges of one pin to the given level, in order.
    std::vector<uint64_t> edges(char port, int pin, bool level) const {
        std::vector<uint64_t> out;
        bool seen = false;
        bool last = false;
        for (const PinEvent& e : pins) {
            if (e.port == port && e.pin == pin) {
                if (seen && e.level == level && last != level) {
                    out.push_back(e.timeNs);
                }
                seen = true;
                last = e.level;
            }
        }
        return out;
    }

    FrameDecoder decoder;
    std::vector<PinEvent> pins;
    std::vector<uint64_t> watchdogResets;

  private:
    int usart_;
    std::vector<std::vector<uint8_t>> requests_;
    size_t sent_ = 0;
    bool stopWhenAnswered_;
};

// Request builders, little-endian as on the wire.
inline std::vector<uint8_t> readMemory(const void* address, uint16_t count, uint8_t width) {
    const uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
    return {9,
            static_cast<uint8_t>(a),
            static_cast<uint8_t>(a >> 8),
            static_cast<uint8_t>(a >> 16),
            static_cast<uint8_t>(a >> 24),
            static_cast<uint8_t>(count),
            static_cast<uint8_t>(count >> 8),
            width};
}

inline std::vector<uint8_t> readInport(uint16_t id) {
    return {19, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0};
}

inline uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, sizeof(v));
    return v;
}

}  // namespace boardtest
