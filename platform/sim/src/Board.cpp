// The forked board. The parent keeps the outside world and a copy of the pristine
// process image; each child runs the firmware from its entry on a fresh machine and
// ends at a reset or a stop. They exchange fixed-size messages over a socket pair.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "sim/Board.h"
#include "sim/Gpio.h"
#include "sim/Machine.h"
#include "sim/NativeCpu.h"
#include "sim/Rcc.h"
#include "sim/TestBoard.h"
#include "sim/Usart.h"

namespace sim {

void installFirmwareVectors(const FirmwareVectors& vectors);

namespace {

volatile std::sig_atomic_t gStopRequested = 0;

// CPU time the firmware may spend in its own code without a register access before
// it counts as spinning (the error trap): far above any step or start-up work, even
// under sanitizers.
constexpr unsigned kStallCpuMs = 300;

enum Kind : uint8_t {
    // child to parent
    kUartTx = 1,
    kPin,
    kRxDelivered,
    kReset,
    kStopped,
    kTime,
    // parent to child
    kRx = 20,
    kInput,
    kStop,
    kGo,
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

uint64_t wallNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ull +
           static_cast<uint64_t>(now.tv_nsec);
}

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

int portIndex(char port) {
    return port >= 'A' && port <= 'C' ? port - 'A' : -1;
}

// Runs in the child: reports what the machine does, feeds it what the parent sends,
// paces it, and ends the process at a reset or a stop.
class ChildAgent : public Scheduled, public MachineListener {
  public:
    ChildAgent(Machine& machine, int fd, const BoardOptions& options, uint64_t startNs)
        : machine_(machine),
          fd_(fd),
          realtime_(options.realtime),
          stopAtNs_(options.stopAtNs),
          startNs_(startNs),
          wallStart_(wallNs()),
          lastSyncNs_(startNs) {}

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
    }
    void uartRxDelivered(int usart) override {
        push({kRxDelivered, static_cast<uint8_t>(usart), 0, 0, 1, machine_.eventNs()});
    }
    void pinChanged(char port, int pin, bool level, uint64_t timeNs) override {
        push({kPin, static_cast<uint8_t>(port), static_cast<uint8_t>(pin),
              level ? uint8_t{1} : uint8_t{0}, 0, timeNs});
    }
    void resetRequested(ResetCause cause, uint64_t timeNs) override {
        push({kReset, static_cast<uint8_t>(cause), 0, 0, 0, timeNs});
        finish();
    }

    void reportAllPins() {
        for (char port = 'A'; port <= 'C'; ++port) {
            for (int pin = 0; pin < 16; ++pin) {
                pinChanged(port, pin, machine_.gpio(port).level(pin), startNs_);
            }
        }
    }

  private:
    // Virtual time between lockstep exchanges with the parent. Host bytes reach the
    // USART at their line timing however long the interval (they queue on the
    // line), so it bounds only how late the host sees a reply byte (one interval)
    // and how late it can inject a byte or a level (two intervals, see sync()): one
    // millisecond, about 11 byte times at 115200 baud.
    static constexpr uint64_t kSyncNs = 1'000'000;

    void push(const Message& message) {
        out_.push_back(message);
        if (out_.size() >= 256) {
            flush();
        }
    }

    void flush() {
        if (!out_.empty() && !writeAll(fd_, out_.data(), out_.size() * sizeof(Message))) {
            _exit(0);  // the parent is gone
        }
        out_.clear();
    }

    [[noreturn]] void finish() {
        flush();
        _exit(0);
    }

    void sync(uint64_t now) {
        lastSyncNs_ = now;
        push({kTime, 0, 0, 0, 0, now});
        flush();
        if (stopAtNs_ != 0 && now >= stopAtNs_) {
            push({kStopped, 0, 0, 0, 0, now});
            finish();
        }
        if (realtime_) {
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
        // Lockstep with the parent, one interval deep: the parent answers each sync
        // with the host's input up to then and a go, and the firmware goes on once
        // the go of the PREVIOUS sync is in. The host thus reacts within two sync
        // intervals of virtual time however fast or slow the machine runs, while the
        // parent's turn-around (two process wake-ups) overlaps the next interval
        // instead of stopping the machine.
        ++timesSent_;
        receive(false);
        while (goes_ + 1 < timesSent_) {
            receive(true);
        }
    }

    // Takes in what the parent has sent; without `wait`, only what is there already.
    void receive(bool wait) {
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
            if (wait || static_cast<size_t>(n) < sizeof in) {
                return;
            }
        }
    }

    void handle(const Message& message) {
        switch (message.kind) {
            case kRx:
                if (message.a == 1 || message.a == 2) {
                    machine_.usart(message.a).hostSend(message.b);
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
    bool realtime_;
    uint64_t stopAtNs_;
    uint64_t startNs_;
    uint64_t wallStart_;
    uint64_t lastSyncNs_;
    std::vector<Message> out_;
    std::string partial_;
    uint64_t timesSent_ = 0;  // syncs made
    uint64_t goes_ = 0;       // and answered
};

}  // namespace

struct Board::Impl {
    BoardOptions options;
    int fd = -1;
    pid_t child = -1;
    uint64_t timeNs = 0;
    uint64_t startNs = 0;
    ResetCause cause = ResetCause::PowerOn;
    struct HostQueue {
        std::deque<uint8_t> bytes;  // not yet received by the firmware
        size_t sent = 0;            // of those, already handed to the current child
    } rx[3];
    std::string toChild;  // encoded messages not yet written
    int8_t inputs[3][16];
    bool levels[3][16] = {};
    bool known[3][16] = {};
    std::string fromChild;

    void queue(const Message& message) {
        toChild.append(reinterpret_cast<const char*>(&message), sizeof message);
    }
    void queueHostBytes() {
        for (int usart = 1; usart <= 2; ++usart) {
            HostQueue& q = rx[usart];
            for (; q.sent < q.bytes.size(); ++q.sent) {
                queue({kRx, static_cast<uint8_t>(usart), q.bytes[q.sent], 0, 0, 0});
            }
        }
    }
    void flushToChild() {
        while (!toChild.empty()) {
            const ssize_t n =
                ::send(fd, toChild.data(), toChild.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            toChild.erase(0, static_cast<size_t>(n));
        }
    }

    [[noreturn]] void childMain(int childFd, int (*firmwareEntry)());
    bool startChild(int (*firmwareEntry)());
    enum class Outcome { Reset, Stopped, Died };
    Outcome serve(Board& board, BoardHooks& hooks);
    void dispatch(const Message& message, BoardHooks& hooks, bool& stopped, bool& reset);
    unsigned gosOwed = 0;  // syncs of the child not yet answered
    FirmwareVectors vectors{};
};

Board::Board(const BoardOptions& options) : impl_(new Impl) {
    impl_->options = options;
    for (auto& port : impl_->inputs) {
        for (int8_t& level : port) {
            level = -1;
        }
    }
    for (const PinLevel& input : options.inputs) {
        const int port = portIndex(input.port);
        if (port >= 0 && input.pin >= 0 && input.pin < 16) {
            impl_->inputs[port][input.pin] = input.level ? 1 : 0;
        }
    }
}

Board::~Board() {
    if (impl_->child > 0) {
        kill(impl_->child, SIGKILL);
        waitpid(impl_->child, nullptr, 0);
    }
    if (impl_->fd >= 0) {
        close(impl_->fd);
    }
    delete impl_;
}

void Board::requestStop() {
    gStopRequested = 1;
}

void Board::sendToUart(int usart, const uint8_t* data, size_t size) {
    if (usart != 1 && usart != 2) {
        return;
    }
    for (size_t i = 0; i < size; ++i) {
        impl_->rx[usart].bytes.push_back(data[i]);
    }
    if (impl_->child > 0) {
        impl_->queueHostBytes();
    }
}

size_t Board::hostBytesWaiting(int usart) const {
    if (usart != 1 && usart != 2) {
        return 0;
    }
    return impl_->rx[usart].bytes.size();
}

void Board::setInputPin(char port, int pin, bool level) {
    const int index = portIndex(port);
    if (index < 0 || pin < 0 || pin > 15) {
        return;
    }
    impl_->inputs[index][pin] = level ? 1 : 0;
    if (impl_->child > 0) {
        impl_->queue({kInput, static_cast<uint8_t>(port), static_cast<uint8_t>(pin),
                      level ? uint8_t{1} : uint8_t{0}, 0, 0});
    }
}

bool Board::pinLevel(char port, int pin) const {
    const int index = portIndex(port);
    return index >= 0 && pin >= 0 && pin < 16 && impl_->levels[index][pin];
}

uint64_t Board::timeNs() const {
    return impl_->timeNs;
}

void Board::Impl::childMain(int childFd, int (*firmwareEntry)()) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent handles the terminal's signals and ends the child itself.
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);

    BoardOptions current = options;
    current.inputs.clear();
    for (int port = 0; port < 3; ++port) {
        for (int pin = 0; pin < 16; ++pin) {
            if (inputs[port][pin] >= 0) {
                current.inputs.push_back(
                    {static_cast<char>('A' + port), pin, inputs[port][pin] != 0});
            }
        }
    }
    // Lives until the process ends.
    auto* machine = new Machine(options.chip);
    machine->setStartNs(startNs);
    machine->rcc().setResetCause(cause);
    applyBoardOptions(*machine, current);
    auto* agent = new ChildAgent(*machine, childFd, current, startNs);
    machine->setListener(agent);
    agent->reportAllPins();
    machine->addScheduled(agent);
    native::install(machine);
    installFirmwareVectors(vectors);
    native::setMissingHandler(native::MissingHandler::Spin);
    native::watchForStalls(kStallCpuMs);
    firmwareEntry();
    // Returning from main: the start-up code loops for ever.
    native::spinForever();
}

bool Board::Impl::startChild(int (*firmwareEntry)()) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        std::perror("simulated board: socketpair");
        return false;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("simulated board: fork");
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        childMain(fds[1], firmwareEntry);
    }
    close(fds[1]);
    fd = fds[0];
    child = pid;
    toChild.clear();
    fromChild.clear();
    gosOwed = 0;
    for (HostQueue& q : rx) {
        q.sent = 0;  // what the last child had not received goes to this one
    }
    queueHostBytes();
    return true;
}

void Board::Impl::dispatch(const Message& message, BoardHooks& hooks, bool& stopped, bool& reset) {
    if (message.timeNs > timeNs) {
        timeNs = message.timeNs;
    }
    switch (message.kind) {
        case kUartTx:
            hooks.onUartTx(message.a, message.b, message.timeNs);
            break;
        case kPin: {
            const int port = portIndex(static_cast<char>(message.a));
            if (port < 0 || message.b > 15) {
                break;
            }
            const bool level = message.c != 0;
            if (!known[port][message.b] || levels[port][message.b] != level) {
                known[port][message.b] = true;
                levels[port][message.b] = level;
                hooks.onPinChange(static_cast<char>(message.a), message.b, level, message.timeNs);
            }
            break;
        }
        case kRxDelivered:
            if (message.a == 1 || message.a == 2) {
                HostQueue& q = rx[message.a];
                for (uint32_t i = 0; i < message.value && !q.bytes.empty(); ++i) {
                    q.bytes.pop_front();
                    if (q.sent > 0) {
                        --q.sent;
                    }
                }
            }
            break;
        case kReset:
            reset = true;
            cause = static_cast<ResetCause>(message.a);
            startNs = message.timeNs;
            options = options.afterResetAt(message.timeNs);
            if (cause == ResetCause::Watchdog) {
                hooks.onWatchdogReset(message.timeNs);
            } else {
                hooks.onSoftwareReset(message.timeNs);
            }
            break;
        case kStopped:
            stopped = true;
            break;
        case kTime:
            ++gosOwed;
            break;
        default:
            break;
    }
}

Board::Impl::Outcome Board::Impl::serve(Board& board, BoardHooks& hooks) {
    bool stopSent = false;
    bool stopped = false;
    bool reset = false;
    uint64_t stopSentAt = 0;
    uint64_t lastPoll = 0;
    for (;;) {
        if (gStopRequested != 0 && !stopSent) {
            queue({kStop, 0, 0, 0, 0, 0});
            stopSent = true;
            stopSentAt = wallNs();
        }
        flushToChild();
        pollfd p{fd, static_cast<short>(POLLIN | (toChild.empty() ? 0 : POLLOUT)), 0};
        const int ready = poll(&p, 1, 1);
        bool eof = false;
        if (ready > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[16 * 256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                fromChild.append(buffer, static_cast<size_t>(n));
                size_t used = 0;
                while (fromChild.size() - used >= sizeof(Message)) {
                    Message message;
                    std::memcpy(&message, fromChild.data() + used, sizeof message);
                    used += sizeof message;
                    dispatch(message, hooks, stopped, reset);
                }
                fromChild.erase(0, used);
                if (gosOwed > 0) {
                    hooks.pollHostInput(board);
                    lastPoll = wallNs();
                    if (gStopRequested != 0 && !stopSent) {
                        queue({kStop, 0, 0, 0, 0, 0});
                        stopSent = true;
                        stopSentAt = wallNs();
                    }
                    // One go per sync: the child counts them.
                    for (; gosOwed > 0; --gosOwed) {
                        queue({kGo, 0, 0, 0, 0, 0});
                    }
                    flushToChild();
                }
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                eof = true;
            }
        }
        const uint64_t now = wallNs();
        if (now - lastPoll >= 500'000) {
            lastPoll = now;
            hooks.pollHostInput(board);
        }
        if (stopSent && !eof && now - stopSentAt > 2'000'000'000ull) {
            // A firmware spinning without a single register access never syncs.
            kill(child, SIGKILL);
            stopped = true;
            eof = true;
        }
        if (eof) {
            int status = 0;
            waitpid(child, &status, 0);
            close(fd);
            fd = -1;
            child = -1;
            if (stopped) {
                return Outcome::Stopped;
            }
            if (reset) {
                return Outcome::Reset;
            }
            if (WIFSIGNALED(status)) {
                std::fprintf(stderr,
                             "simulated board: firmware process died on signal %d at %llu ns\n",
                             WTERMSIG(status), static_cast<unsigned long long>(timeNs));
            } else {
                std::fprintf(stderr, "simulated board: firmware process ended unexpectedly\n");
            }
            return Outcome::Died;
        }
    }
}

int Board::run(BoardHooks& hooks, int (*firmwareEntry)(), const FirmwareVectors& vectors) {
    impl_->vectors = vectors;
    int result = 0;
    for (;;) {
        if (gStopRequested != 0) {
            result = 0;
            break;
        }
        if (!impl_->startChild(firmwareEntry)) {
            result = 2;
            break;
        }
        const Impl::Outcome outcome = impl_->serve(*this, hooks);
        if (outcome == Impl::Outcome::Reset) {
            continue;
        }
        result = outcome == Impl::Outcome::Stopped ? 0 : 1;
        break;
    }
    gStopRequested = 0;
    return result;
}

}  // namespace sim
