// The child side of the forked board. The child reports what its machine does as
// messages, buffered, and meets the parent at sync points, every millisecond of
// virtual time. A sync point costs a system call only when something crosses: a
// byte the firmware sent or a host byte its receiver took (the parent may answer
// those: the child then waits for that answer one interval later), or messages the
// parent has posted (a shared counter tells). Pin changes the parent asked for go
// out in batches, since nothing answers them. With the link idle the child thus runs
// without a single exchange.
#include "BoardChild.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "BoardChannel.h"
#include "sim/Gpio.h"
#include "sim/NativeCpu.h"
#include "sim/Rcc.h"
#include "sim/TestBoard.h"
#include "sim/Usart.h"

namespace sim {

void installFirmwareVectors(const FirmwareVectors& vectors);

namespace board {

namespace {

// CPU time the firmware may spend in its own code without a register access before
// it counts as spinning (the error trap): far above any step or start-up work, even
// under sanitizers.
constexpr unsigned kStallCpuMs = 300;

// The host's bytes reach a receiver no earlier than this after the firmware enabled
// it: the host talks to a board that is up, whatever the firmware still sets up
// after its receiver.
constexpr uint64_t kHostSettleNs = 1'000'000;

bool writeAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Runs in the child: reports what the machine does, feeds it what the parent sends,
// paces it, and ends the process at a reset or a stop.
class ChildAgent : public Scheduled, public MachineListener {
  public:
    ChildAgent(Machine& machine, int fd, const ChildStart& start)
        : machine_(machine),
          fd_(fd),
          shared_(*start.shared),
          reported_(start.reportedPins),
          realtime_(start.options.realtime),
          stopAtNs_(start.options.stopAtNs),
          startNs_(start.startNs),
          wallStart_(wallNs()),
          lastSyncNs_(start.startNs),
          lastFlushWall_(wallStart_) {
        out_.reserve(kBatch);
    }

    void advance(uint64_t toCycle) override {
        const uint64_t now = machine_.nsAt(toCycle);
        if (now >= lastSyncNs_ + kSyncNs || (stopAtNs_ != 0 && now >= stopAtNs_)) {
            sync(now);
        }
    }
    uint64_t nextEventCycle() const override {
        uint64_t ns = lastSyncNs_ + kSyncNs;
        if (stopAtNs_ != 0 && stopAtNs_ < ns) {
            ns = stopAtNs_;
        }
        return machine_.cycleAtNs(ns);
    }

    void uartTx(int usart, uint8_t byte, uint64_t timeNs) override {
        push({kUartTx, static_cast<uint8_t>(usart), byte, 0, 0, timeNs});
        crossed_ = true;
    }
    void uartRxDelivered(int usart) override {
        push({kRxDelivered, static_cast<uint8_t>(usart), 0, 0, 1, machine_.eventNs()});
        crossed_ = true;
    }
    void pinChanged(char port, int pin, PinState state, uint64_t timeNs) override {
        const int index = portIndex(port);
        if (index < 0 || !reported_.has(index, pin)) {
            return;
        }
        push({kPin, static_cast<uint8_t>(port), static_cast<uint8_t>(pin),
              static_cast<uint8_t>(state), 0, timeNs});
    }
    void resetRequested(ResetCause cause, uint64_t timeNs) override {
        push({kReset, static_cast<uint8_t>(cause), 0, 0, 0, timeNs});
        finish();
    }
    void debuggerHeld(uint64_t heldNs) override { wallStart_ += heldNs; }

    void reportAllPins() {
        for (char port = 'A'; port <= 'C'; ++port) {
            for (int pin = 0; pin < 16; ++pin) {
                pinChanged(port, pin, machine_.gpio(port).state(pin), startNs_);
            }
        }
    }

  private:
    // Virtual time between sync points. Host bytes reach the USART at their line
    // timing however long the interval (they queue on the line), so it bounds only
    // how late the host sees a reply byte (one interval) and how late it can inject
    // a byte or a level in answer to one (two intervals, see sync()): one
    // millisecond, about 11 byte times at 115200 baud.
    static constexpr uint64_t kSyncNs = 1'000'000;
    // Messages buffered at most, and the wall time at most between writes of pin
    // changes (for a pin dump that a viewer reloads while the board runs).
    static constexpr size_t kBatch = 1024;
    static constexpr uint64_t kPinReportWallNs = 20'000'000;

    void push(const Message& message) {
        out_.push_back(message);
        if (out_.size() >= kBatch) {
            flush();
        }
    }

    void flush() {
        if (!out_.empty() && !writeAll(fd_, out_.data(), out_.size() * sizeof(Message))) {
            _exit(0);  // the parent is gone
        }
        out_.clear();
        lastFlushWall_ = wallNs();
    }

    // The process's own buffered output (an engine's log) goes out before it ends.
    [[noreturn]] void finish() {
        flush();
        std::fflush(nullptr);
        _exit(0);
    }

    // The one place where the firmware's virtual time meets the world outside.
    void sync(uint64_t now) {
        lastSyncNs_ = now;
        shared_.timeNs.store(now, std::memory_order_release);
        if (stopAtNs_ != 0 && now >= stopAtNs_) {
            push({kTime, 0, 0, 0, 0, now});
            push({kStopped, 0, 0, 0, 0, now});
            finish();
        }
        // Lockstep one interval deep, while something crosses: a sync sent at one
        // point is answered by the parent (the host's input up to then, and a go),
        // and the firmware goes on past the NEXT point only once that go is in. The
        // host thus reacts to a byte within two intervals of virtual time however
        // fast or slow the machine runs, while the parent's turn-around overlaps the
        // next interval instead of stopping the machine.
        const uint64_t answersDue = syncsSent_;
        if (crossed_) {
            crossed_ = false;
            push({kTime, 0, 0, 0, 0, now});
            flush();
            ++syncsSent_;
        } else if (!out_.empty() && wallNs() - lastFlushWall_ >= kPinReportWallNs) {
            flush();
        }
        if (realtime_) {
            pace(now);
        }
        if (goes_ < answersDue) {
            // The wait takes in whatever else the parent has posted too.
            while (goes_ < answersDue) {
                receive(true);
            }
        } else if (shared_.posted.load(std::memory_order_acquire) != postedSeen_) {
            receive(false);
        }
    }

    // Holds virtual time back to the wall clock.
    void pace(uint64_t now) const {
        const uint64_t virtualElapsed = now - startNs_;
        const uint64_t wallElapsed = wallNs() - wallStart_;
        if (virtualElapsed > wallElapsed + 1'000'000) {
            // Until an absolute wall time, so that a signal cannot shorten it.
            const uint64_t until = wallStart_ + virtualElapsed;
            const timespec at{static_cast<time_t>(until / 1'000'000'000ull),
                              static_cast<long>(until % 1'000'000'000ull)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
        }
    }

    // Takes in what the parent has sent: everything there already, and with `wait`
    // first waits for something to arrive.
    void receive(bool wait) {
        // Read before the socket: whatever the parent posted up to this count is in
        // the socket by now.
        postedSeen_ = shared_.posted.load(std::memory_order_acquire);
        for (;;) {
            Message in[64];
            const ssize_t n = ::recv(fd_, in, sizeof in, wait ? 0 : MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            if (n <= 0) {
                _exit(0);  // the parent is gone
            }
            partial_.append(reinterpret_cast<const char*>(in), static_cast<size_t>(n));
            size_t used = 0;
            while (partial_.size() - used >= sizeof(Message)) {
                Message message;
                std::memcpy(&message, partial_.data() + used, sizeof message);
                used += sizeof message;
                handle(message);
            }
            partial_.erase(0, used);
            if (static_cast<size_t>(n) < sizeof in) {
                return;
            }
            wait = false;
        }
    }

    void handle(const Message& message) {
        switch (message.kind) {
            case kRx:
                if (message.a == 1 || message.a == 2) {
                    machine_.usart(message.a).hostSend(message.b);
                }
                break;
            case kRxDiscard:
                if (message.a == 1 || message.a == 2) {
                    const size_t dropped = machine_.usart(message.a).hostDiscard();
                    push({kRxDiscarded, message.a, 0, 0, static_cast<uint32_t>(dropped),
                          machine_.eventNs()});
                    crossed_ = true;
                }
                break;
            case kInput:
                if (portIndex(static_cast<char>(message.a)) >= 0) {
                    machine_.gpio(static_cast<char>(message.a)).drive(message.b, message.c != 0);
                }
                break;
            case kStop:
                push({kStopped, 0, 0, 0, 0, machine_.eventNs()});
                finish();
            case kGo:
                ++goes_;
                break;
            default:
                break;
        }
    }

    Machine& machine_;
    int fd_;
    SharedState& shared_;
    PinMask reported_;
    bool realtime_;
    uint64_t stopAtNs_;
    uint64_t startNs_;
    uint64_t wallStart_;
    uint64_t lastSyncNs_;
    uint64_t lastFlushWall_;
    // The parent zeroes the count before the fork, and may post (the host's first
    // request) before this agent exists: from zero, the first sync point finds it.
    uint64_t postedSeen_ = 0;
    std::vector<Message> out_;
    std::string partial_;
    // Something the parent may answer since the last sync: a byte, or the start (the
    // hooks' first input reaches the firmware within two intervals, as every answer).
    bool crossed_ = true;
    uint64_t syncsSent_ = 0;  // syncs made
    uint64_t goes_ = 0;       // and answered
};

}  // namespace

void runFirmwareChild(int fd, const ChildStart& start, int (*firmwareEntry)()) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent handles the terminal's signals and ends the child itself.
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);

    // Lives until the process ends.
    auto* machine = new Machine(start.options.chip);
    machine->setStartNs(start.startNs);
    machine->rcc().setResetCause(start.cause);
    applyBoardOptions(*machine, start.options);
    for (int usart = 1; usart <= 2; ++usart) {
        machine->usart(usart).setHostSettleNs(kHostSettleNs);
    }
    auto* agent = new ChildAgent(*machine, fd, start);
    machine->setListener(agent);
    agent->reportAllPins();
    machine->addScheduled(agent);
    if (start.engine.run != nullptr) {
        start.engine.run(*machine, start.engine.context);
        std::fflush(nullptr);
        _exit(3);  // the parent reports a firmware process that ended unexpectedly
    }
    native::install(machine);
    installFirmwareVectors(start.vectors);
    native::setMissingHandler(native::MissingHandler::Spin);
    native::setIdlePassSkipping(start.options.skipIdlePasses);
    native::watchForStalls(kStallCpuMs);
    firmwareEntry();
    // Returning from main: the start-up code loops for ever.
    native::spinForever();
}

}  // namespace board
}  // namespace sim
