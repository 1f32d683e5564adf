// Running a whole firmware image on the simulated board from a test: a host that
// sends request frames one at a time (the link is half duplex: the next request
// goes out only when the previous reply is complete), decodes the reply frames and
// records every pin change. Shared by the tests of every image. PC-only.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "FrameCodec.h"
#include "SimulatedBoard.h"
#include "sim/Board.h"

namespace boardtest {

constexpr uint8_t kNodeAddress = 1;

// Reply frames from the byte stream; a frame with a bad CRC is kept with crcOk false.
class FrameDecoder {
  public:
    struct Frame {
        std::vector<uint8_t> data;
        bool crcOk;
    };

    void add(uint8_t b) {
        const framecodec::ReplyReceiver::Event event = receiver_.feed(b);
        if (event != framecodec::ReplyReceiver::Event::None) {
            frames.push_back({receiver_.data(), event == framecodec::ReplyReceiver::Event::Frame});
        }
    }

    std::vector<Frame> frames;

  private:
    framecodec::ReplyReceiver receiver_{kNodeAddress};
};

struct PinEvent {
    char port;
    int pin;
    sim::PinState state;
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
    void onPinChange(char port, int pin, sim::PinState state, uint64_t timeNs) override {
        pins.push_back({port, pin, state, timeNs});
    }
    void onWatchdogReset(uint64_t timeNs) override { watchdogResets.push_back(timeNs); }
    void pollHostInput(sim::Board& board) override {
        if (sent_ < requests_.size() && decoder.frames.size() == sent_) {
            const std::vector<uint8_t> wire =
                framecodec::encodeFrame(requests_[sent_], kNodeAddress);
            board.sendToUart(usart_, wire.data(), wire.size());
            ++sent_;
        } else if (stopWhenAnswered_ && sent_ == requests_.size() &&
                   decoder.frames.size() >= sent_) {
            sim::Board::requestStop();
        }
    }

    // Times of the edges of one pin to the given level, from the other level, in
    // order (a floating pin taking a level makes no edge).
    std::vector<uint64_t> edges(char port, int pin, bool level) const {
        const sim::PinState to = level ? sim::PinState::High : sim::PinState::Low;
        const sim::PinState from = level ? sim::PinState::Low : sim::PinState::High;
        std::vector<uint64_t> out;
        sim::PinState last = sim::PinState::Floating;
        for (const PinEvent& e : pins) {
            if (e.port == port && e.pin == pin) {
                if (e.state == to && last == from) {
                    out.push_back(e.timeNs);
                }
                last = e.state;
            }
        }
        return out;
    }

    // The states of one pin in order, each with the time it began; the first is the
    // state at the start.
    std::vector<std::pair<sim::PinState, uint64_t>> states(char port, int pin) const {
        std::vector<std::pair<sim::PinState, uint64_t>> out;
        for (const PinEvent& e : pins) {
            if (e.port == port && e.pin == pin) {
                out.push_back({e.state, e.timeNs});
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

constexpr uint64_t kMs = 1000000;

// The board as its record states it, run as fast as possible, stopping by itself at
// stopAtNs (0: never).
inline sim::BoardOptions boardOptions(const BoardRecord& board, uint64_t stopAtNs) {
    sim::BoardOptions o = simulatedBoard(board);
    o.realtime = false;
    o.stopAtNs = stopAtNs;
    return o;
}

// Runs the firmware of this test on a board with the options, the host attached.
inline int runImage(const sim::BoardOptions& o, Host& host) {
    sim::Board board(o);
    return board.run(host, firmwareMain);
}

inline uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, sizeof(v));
    return v;
}

}  // namespace boardtest
