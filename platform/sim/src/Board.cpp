// The parent side of the forked board. The parent keeps the outside world and a copy
// of the pristine process image; each child (BoardChild.cpp) runs the firmware from
// its entry on a fresh machine and ends at a reset or a stop. They exchange the
// fixed-size messages of BoardChannel.h over a socket pair.
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <string>

#include "BoardChannel.h"
#include "BoardChild.h"
#include "sim/Board.h"

namespace sim {

using namespace board;

namespace {

// Of a type that a signal handler may write. It is shared by the whole process and cleared when a
// run ends, so a request made before a run stops it before its first child.
volatile std::sig_atomic_t gStopRequested = 0;

// Host descriptors waited on at most (a listening socket and its client, say).
constexpr nfds_t kMaxHostDescriptors = 4;

}  // namespace

// Time, reset cause, undelivered host bytes, driven levels and last pin states outlive a child.
// The socket, the process ID, the message buffers and the count of owed syncs belong to the
// current child, and startChild() renews them.
struct Board::Impl {
    BoardOptions options;
    int fd = -1;
    pid_t child = -1;
    uint64_t timeNs = 0;
    // Where the clock of the next child starts: the time of the last reset, so that virtual time
    // runs on across children.
    uint64_t startNs = 0;
    ResetCause cause = ResetCause::PowerOn;
    // Indexed by USART number, 1 or 2. A byte stays queued until the firmware has received it, so
    // a reset does not lose it; `sent` never exceeds the queue's length.
    struct HostQueue {
        std::deque<uint8_t> bytes;  // not yet received by the firmware
        size_t sent = 0;            // of those, already handed to the current child
        // Bytes handed to the child before a discard whose fate it has not reported
        // yet: each is either delivered (before the child takes the discard) or
        // counted in its kRxDiscarded answer, and neither touches `bytes`.
        size_t discarding = 0;
    } rx[3];
    std::string toChild;  // encoded messages not yet written
    // By port A to C and pin: -1 is not driven, 0 low, 1 high.
    int8_t inputs[3][16];
    PinState states[3][16] = {};
    // Whether a state was ever reported; the first report reaches the hooks even if it equals the
    // initial value in `states`.
    bool known[3][16] = {};
    std::string fromChild;
    SharedState* shared = nullptr;  // mapped at the first child's start
    PinMask reportedPins;

    // The raw bytes will do, because the child is a fork of this process and shares its layout of
    // Message.
    void queue(const Message& message) {
        toChild.append(reinterpret_cast<const char*>(&message), sizeof message);
    }
    // Can be called at any time: `sent` marks where the last call ended, so no byte goes twice to
    // the same child.
    void queueHostBytes() {
        for (int usart = 1; usart <= 2; ++usart) {
            HostQueue& q = rx[usart];
            for (; q.sent < q.bytes.size(); ++q.sent) {
                queue({kRx, static_cast<uint8_t>(usart), q.bytes[q.sent], 0, 0, 0});
            }
        }
    }
    // Does not block, since the child might itself be waiting for the parent to read. What the
    // socket does not take stays in toChild, and serve() then polls for room.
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
            // A send may end in the middle of a message. The rest follows on the next call, and
            // the byte stream joins the two.
            toChild.erase(0, static_cast<size_t>(n));
            // After the bytes: the child that sees the count move finds them there.
            shared->posted.fetch_add(1, std::memory_order_release);
        }
    }

    // What the next child starts from: the options with the levels driven now.
    ChildStart childStart() const;
    bool startChild(int (*firmwareEntry)());
    // After Reset another child is started; Stopped ends the run with result 0 and Died with 1.
    enum class Outcome { Reset, Stopped, Died };
    Outcome serve(Board& board, BoardHooks& hooks);
    void dispatch(const Message& message, BoardHooks& hooks, bool& stopped, bool& reset);
    unsigned gosOwed = 0;  // syncs of the child not yet answered
    FirmwareVectors vectors{};
    FirmwareEngine engine{};
    int runAll(Board& board, BoardHooks& hooks, int (*firmwareEntry)());
};

Board::Board(const BoardOptions& options) : impl_(new Impl) {
    impl_->options = options;
    // Every pin starts as not driven, since the zero left by initialisation would mean driven low.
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
        // SIGKILL cannot be caught, so the wait below ends even if the firmware is spinning; the
        // wait also keeps the dead child from staying a zombie.
        kill(impl_->child, SIGKILL);
        waitpid(impl_->child, nullptr, 0);
    }
    if (impl_->fd >= 0) {
        close(impl_->fd);
    }
    if (impl_->shared != nullptr) {
        // Built by placement new in mapped memory, so it needs an explicit destructor call and
        // munmap rather than delete.
        impl_->shared->~SharedState();
        munmap(impl_->shared, sizeof(SharedState));
    }
    delete impl_;
}

// Only sets the flag; serve() looks at it on each pass, and its poll waits for 1 ms at most.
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
    // Without a child the bytes just wait, and startChild() hands them over.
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

// Say 5 bytes are queued and 3 of them sent: the queue empties and `discarding` rises by 3. If the
// child then reports 1 delivered and 2 discarded, the count is back at 0, and bytes queued in the
// meantime are untouched.
void Board::discardHostBytes(int usart) {
    if (usart != 1 && usart != 2) {
        return;
    }
    Impl::HostQueue& q = impl_->rx[usart];
    q.bytes.clear();
    if (impl_->child > 0) {
        // Added up, because a second discard may come before the child has answered the first.
        q.discarding += q.sent;
        impl_->queue({kRxDiscard, static_cast<uint8_t>(usart), 0, 0, 0, 0});
    }
    q.sent = 0;
}

void Board::setInputPin(char port, int pin, bool level) {
    const int index = portIndex(port);
    if (index < 0 || pin < 0 || pin > 15) {
        return;
    }
    // Stored as well as sent, so that a child started after a reset sees the same level.
    impl_->inputs[index][pin] = level ? 1 : 0;
    if (impl_->child > 0) {
        impl_->queue({kInput, static_cast<uint8_t>(port), static_cast<uint8_t>(pin),
                      level ? uint8_t{1} : uint8_t{0}, 0, 0});
    }
}

// A floating pin gives false, just like a low one.
bool Board::pinLevel(char port, int pin) const {
    const int index = portIndex(port);
    return index >= 0 && pin >= 0 && pin < 16 && impl_->states[index][pin] == PinState::High;
}

// The later of the shared record and the last message handled, so that time does not step back
// when one of them lags.
uint64_t Board::timeNs() const {
    const uint64_t reached =
        impl_->shared != nullptr ? impl_->shared->timeNs.load(std::memory_order_acquire) : 0;
    return reached > impl_->timeNs ? reached : impl_->timeNs;
}

ChildStart Board::Impl::childStart() const {
    ChildStart start;
    start.options = options;
    // The configured inputs give way to the current levels, which setInputPin() may have changed
    // since.
    start.options.inputs.clear();
    for (int port = 0; port < 3; ++port) {
        for (int pin = 0; pin < 16; ++pin) {
            if (inputs[port][pin] >= 0) {
                start.options.inputs.push_back(
                    {static_cast<char>('A' + port), pin, inputs[port][pin] != 0});
            }
        }
    }
    start.startNs = startNs;
    start.cause = cause;
    start.vectors = vectors;
    start.engine = engine;
    start.reportedPins = reportedPins;
    start.shared = shared;
    return start;
}

bool Board::Impl::startChild(int (*firmwareEntry)()) {
    // Mapped once and before the fork, so that parent and child see the same memory and later
    // children reuse it.
    if (shared == nullptr) {
        void* page = mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) {
            std::perror("simulated board: mmap");
            return false;
        }
        shared = new (page) SharedState;
    }
    // The last child has ended: nothing reads or writes the record now.
    shared->posted.store(0, std::memory_order_relaxed);
    shared->timeNs.store(startNs, std::memory_order_relaxed);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        std::perror("simulated board: socketpair");
        return false;
    }
    // Output still buffered would be copied by the fork and could be printed twice.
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
        // Must not return, or the child would carry on with the parent's code below.
        runFirmwareChild(fds[1], childStart(), firmwareEntry);
    }
    // If the parent kept this end open, it would never read end of file when the child ends.
    close(fds[1]);
    fd = fds[0];
    child = pid;
    // Leftovers belong to the old socket; part of a message would put every later one out of step.
    toChild.clear();
    fromChild.clear();
    gosOwed = 0;
    for (HostQueue& q : rx) {
        q.sent = 0;  // what the last child had not received goes to this one
        q.discarding = 0;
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
            // The pin number indexes the tables below, so it is checked first.
            if (port < 0 || message.b > 15) {
                break;
            }
            if (message.c > static_cast<uint8_t>(PinState::Floating)) {
                break;
            }
            const auto state = static_cast<PinState>(message.c);
            // Only changes are passed on. The record outlives a reset, so a new child that reports
            // the same state again causes no call.
            if (!known[port][message.b] || states[port][message.b] != state) {
                known[port][message.b] = true;
                states[port][message.b] = state;
                hooks.onPinChange(static_cast<char>(message.a), message.b, state, message.timeNs);
            }
            break;
        }
        case kRxDelivered:
            if (message.a == 1 || message.a == 2) {
                HostQueue& q = rx[message.a];
                size_t delivered = message.value;
                // Bytes from before a discard were sent first, so they are counted off first. With
                // 2 of them outstanding and 3 reported delivered, only 1 comes off the queue.
                const size_t old = delivered < q.discarding ? delivered : q.discarding;
                q.discarding -= old;
                delivered -= old;
                for (size_t i = 0; i < delivered && !q.bytes.empty(); ++i) {
                    q.bytes.pop_front();
                    // `sent` counts from the front of the queue, so it has to shrink along with it
                    // to keep pointing at the first unsent byte.
                    if (q.sent > 0) {
                        --q.sent;
                    }
                }
            }
            break;
        case kRxDiscarded:
            if (message.a == 1 || message.a == 2) {
                HostQueue& q = rx[message.a];
                q.discarding = message.value < q.discarding ? q.discarding - message.value : 0;
            }
            break;
        case kReset:
            // Only noted here: serve() returns once the child's end of file arrives. Bytes a hook
            // sends in between go to the old child but stay queued, and the next child gets them
            // again.
            reset = true;
            cause = static_cast<ResetCause>(message.a);
            startNs = message.timeNs;
            options = options.afterResetAt(message.timeNs);
            if (cause == ResetCause::Watchdog) {
                hooks.onWatchdogReset(message.timeNs);
            } else if (cause == ResetCause::Pin) {
                hooks.onPinReset(message.timeNs);
            } else {
                hooks.onSoftwareReset(message.timeNs);
            }
            break;
        case kStopped:
            stopped = true;
            break;
        case kTime:
            // Not answered at once: serve() first handles the other messages it has read and polls
            // the host.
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
        pollfd p[1 + kMaxHostDescriptors];
        // POLLOUT is asked for only while something is waiting; a socket with room would otherwise
        // end every poll at once.
        p[0] = {fd, static_cast<short>(POLLIN | (toChild.empty() ? 0 : POLLOUT)), 0};
        nfds_t count = 1;
        for (const int host : hooks.hostInputDescriptors()) {
            // Descriptors beyond the limit do not wake the loop, but the regular pollHostInput()
            // call below still gives the hooks their turn.
            if (count < 1 + kMaxHostDescriptors) {
                p[count++] = {host, POLLIN, 0};
            }
        }
        const int ready = poll(p, count, 1);
        bool hostReady = false;
        for (nfds_t i = 1; ready > 0 && i < count; ++i) {
            hostReady = hostReady || (p[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        }
        bool eof = false;
        if (ready > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[16 * 256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                fromChild.append(buffer, static_cast<size_t>(n));
                size_t used = 0;
                // Takes whole messages only; a partial one stays in fromChild until the rest
                // arrives.
                while (fromChild.size() - used >= sizeof(Message)) {
                    Message message;
                    std::memcpy(&message, fromChild.data() + used, sizeof message);
                    used += sizeof message;
                    dispatch(message, hooks, stopped, reset);
                }
                fromChild.erase(0, used);
                if (gosOwed > 0) {
                    // Polled before the go is queued, so that bytes and levels from the host stand
                    // ahead of it in the stream.
                    hooks.pollHostInput(board);
                    lastPoll = wallNs();
                    // Looked at again because the request may have come during the poll, and the
                    // stop should precede the go.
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
                // Any other read error also counts as the child's end.
                eof = true;
            }
        }
        const uint64_t now = wallNs();
        // Gives the host a turn about every 0.5 ms even if the child does not sync.
        if (hostReady || now - lastPoll >= 500'000) {
            lastPoll = now;
            hooks.pollHostInput(board);
        }
        if (stopSent && !eof && now - stopSentAt > 500'000'000ull) {
            // A firmware spinning without a single register access never syncs; a stop
            // signal ends the run within a second all the same.
            kill(child, SIGKILL);
            // Set here because a killed child sends no kStopped, and the run would otherwise be
            // reported as Died.
            stopped = true;
            eof = true;
        }
        if (eof) {
            int status = 0;
            waitpid(child, &status, 0);
            close(fd);
            fd = -1;
            child = -1;
            // A stop wins over a reset seen in the same run, so no further child starts.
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
    // Clears the engine of an earlier run, which the child would otherwise be given as well.
    impl_->engine = {};
    return impl_->runAll(*this, hooks, firmwareEntry);
}

int Board::run(BoardHooks& hooks, const FirmwareEngine& engine) {
    impl_->engine = engine;
    return impl_->runAll(*this, hooks, nullptr);
}

// Returns 0 after a stop, 1 when a child ended unexpectedly and 2 when none could be started.
int Board::Impl::runAll(Board& board, BoardHooks& hooks, int (*firmwareEntry)()) {
    for (int port = 0; port < 3; ++port) {
        reportedPins.ports[port] = 0;
        for (int pin = 0; pin < 16; ++pin) {
            // Asked once per run; the mask is copied to every child, so a later change of mind in
            // the hooks has no effect. Pin 5 of port A sets 0x0020 in ports[0].
            if (hooks.wantsPinChanges(static_cast<char>('A' + port), pin)) {
                reportedPins.ports[port] =
                    static_cast<uint16_t>(reportedPins.ports[port] | 1u << pin);
            }
        }
    }
    int result = 0;
    for (;;) {
        // Checked before each child, so that a stop arriving between a reset and the next start
        // does not launch another.
        if (gStopRequested != 0) {
            result = 0;
            break;
        }
        if (!startChild(firmwareEntry)) {
            result = 2;
            break;
        }
        const Outcome outcome = serve(board, hooks);
        if (outcome == Outcome::Reset) {
            continue;
        }
        result = outcome == Outcome::Stopped ? 0 : 1;
        break;
    }
    // Cleared so that the same board or another can run again in this process.
    gStopRequested = 0;
    return result;
}

}  // namespace sim
