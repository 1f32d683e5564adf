// The host side of the simulated board's UART: a pseudo-terminal, a TCP listener on
// the loopback interface, or the process's own stdin and stdout.
//
// Nothing here blocks. service() moves whatever the operating system has ready: the
// host's bytes into the caller's vector, queued target bytes out to the host. Target
// bytes that the host does not take at once wait in a queue of up to kMaxPending
// bytes; beyond that they are dropped and counted, and the first drop is reported on
// stderr, because a host that stops reading must not stall the simulated firmware.
// While no host is attached (TCP without a client) target bytes are discarded, as a
// UART with no cable would lose them.
//
// TCP takes one client at a time and refuses a second one, except while the input is
// paused: a client that has sent more than the line carries has left (its close then
// waits in the socket behind bytes that would take the line minutes) or ignores the
// rule of one request at a time, and a new client replaces it. A client that leaves
// takes with it what it sent and was not read yet.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "simulator/Options.h"

namespace simulator {

class SerialEndpoint {
  public:
    static constexpr size_t kMaxPending = 1 << 20;

    virtual ~SerialEndpoint() = default;

    // One line for stderr once the endpoint is open: "serial: /dev/pts/3".
    virtual std::string announcement() const = 0;

    // Appends the bytes the host sent to `received` and sends queued target bytes.
    virtual void service(std::vector<uint8_t>& received) = 0;

    // While paused, service() leaves the host's bytes with the operating system (pipe,
    // socket or pty buffer), which then holds the host back; target bytes still go out.
    void setInputPaused(bool paused) { inputPaused_ = paused; }

    // True once the host's input has ended for good (end of stdin); never for pty and tcp.
    virtual bool inputEnded() const { return false; }

    // True once after service() has attached a host (a TCP client). Its bytes would
    // come after whatever an earlier host left on its way to the target, which the
    // caller then drops, so a host that flooded the line and left does not hold the
    // next one's requests back.
    bool takeNewHost() {
        const bool attached = newHost_;
        newHost_ = false;
        return attached;
    }

    // Descriptors a caller may wait on (with poll) for host input.
    virtual std::vector<pollfd> waitDescriptors() const = 0;

    // Queues target bytes for the host and tries to send them at once.
    void send(const uint8_t* data, size_t n);

    // At the end of a run: keeps sending queued target bytes until none is left or
    // `timeoutMs` has passed (a host that has stopped reading must not hold the exit).
    void drain(int timeoutMs);

    size_t pendingBytes() const { return pending_.size(); }
    uint64_t droppedBytes() const { return dropped_; }

  protected:
    // Writes as much of the queue as `fd` takes without blocking. Returns false when the
    // descriptor is no longer usable (peer gone).
    bool flushTo(int fd, bool socket);
    void discardPending() { pending_.clear(); }
    virtual void flushPending() = 0;

    // At most this many host bytes are taken per service() call, so a host that never
    // stops sending (a stream from /dev/zero) cannot keep one call busy for ever.
    static constexpr size_t kMaxReadPerService = 4096;

    std::deque<uint8_t> pending_;
    uint64_t dropped_ = 0;
    bool inputPaused_ = false;
    bool newHost_ = false;
};

// Opens the endpoint that the options select. On failure returns null and sets `error`.
std::unique_ptr<SerialEndpoint> openSerialEndpoint(const Options& options, std::string& error);

// Separately for tests: stdio with explicit descriptors.
std::unique_ptr<SerialEndpoint> openStdioEndpoint(int inFd, int outFd);

}  // namespace simulator
