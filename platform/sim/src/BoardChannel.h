// What the two processes of the forked board exchange over their socket pair:
// fixed-size messages, each a kind and a few fields whose meaning the kind gives.
// Both processes are forks of one program, so the record travels as its bytes.
// Beside the socket they share one small record in memory (SharedState).
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>

namespace sim::board {

// The fields of a message that each kind uses; the others are 0.
enum Kind : uint8_t {
    // child to parent
    kUartTx = 1,   // a: USART number, b: the byte, timeNs: end of its stop bit
    kPin,          // a: port letter, b: pin, c: PinState, timeNs: when it changed
    kRxDelivered,  // a: USART number, value: host bytes its receiver took
    kReset,        // a: ResetCause, timeNs: when; the child ends after it
    kStopped,      // timeNs: where the child stopped; it ends after it
    kTime,         // timeNs: the time reached; a sync, answered by one kGo. Sent at
                   // a sync point after something the parent may answer (a byte)
    kRxDiscarded,  // a: USART number, value: host bytes dropped for a kRxDiscard
    // parent to child
    kRx = 20,    // a: USART number, b: a host byte for its line
    kInput,      // a: port letter, b: pin, c: level driven from outside
    kStop,       // end the run
    kGo,         // the answer to one kTime
    kRxDiscard,  // a: USART number; drop its undelivered host bytes, answered by one kRxDiscarded
};

struct Message {
    uint8_t kind;
    uint8_t a;
    uint8_t b;
    uint8_t c;
    uint32_t value;
    uint64_t timeNs;
};
static_assert(sizeof(Message) == 16);

// Mapped shared into both processes before the fork. Each field has one writer, so
// that the child learns without a system call that the parent has sent nothing, and
// the parent learns the time reached without a message.
struct SharedState {
    // Bumped by the parent after each write of messages to the child: the child looks
    // at the socket only when it has moved.
    std::atomic<uint64_t> posted{0};
    // The virtual time the child has reached, at its last sync point.
    std::atomic<uint64_t> timeNs{0};
};
static_assert(std::atomic<uint64_t>::is_always_lock_free);

// Pins whose changes the parent is told of, as a bit per pin of ports A to C.
struct PinMask {
    uint16_t ports[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    bool has(int port, int pin) const { return ((ports[port] >> pin) & 1u) != 0; }
};

// Monotonic wall-clock time in ns, for pacing and for the parent's time-outs.
inline uint64_t wallNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ull +
           static_cast<uint64_t>(now.tv_nsec);
}

// 0, 1, 2 for ports A, B, C; -1 for any other letter.
inline int portIndex(char port) {
    return port >= 'A' && port <= 'C' ? port - 'A' : -1;
}

}  // namespace sim::board
