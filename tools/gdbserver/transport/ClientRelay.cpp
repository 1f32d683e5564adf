/*
 * Carries a debugger's byte stream over a link of datagrams, each of which begins with a byte for
 * its kind: Attached, Detached or Data. After open(), poll() does all the work: it takes new
 * clients, reads the link into toClient_ and the client into toFirmware_, then has flush() send as
 * much of both as the sockets accept. The rest stays queued for the next poll(). Clients are
 * dropped through dropClient(), which queues a Detached so that the far end learns of it in order.
 */
#include "transport/ClientRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "transport/RelayLink.h"

namespace gdbserver {

namespace {

// A client that stops reading while this much waits for it has gone.
constexpr size_t kMaxBacklog = 1 << 20;

void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

ClientRelay::~ClientRelay() {
    // A descriptor that was never opened is still -1, so this also cleans up after an open() that
    // failed halfway.
    for (int fd : {listener_, client_, boardEnd_, firmwareEnd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool ClientRelay::open(uint16_t port, std::string& error) {
    int pair[2];
    // A SEQPACKET pair keeps message boundaries and order, so the first byte of each message
    // received is its kind.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        error = std::string("gdb: socket pair: ") + std::strerror(errno);
        return false;
    }
    boardEnd_ = pair[0];
    firmwareEnd_ = pair[1];
    // The firmware processes are forked: they inherit the end despite CLOEXEC.
    setNonBlocking(boardEnd_);

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) {
        error = std::string("gdb: socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // this machine only
    address.sin_port = htons(port);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0) {
        error =
            "gdb: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    // With port 0 the system picks one at bind; reading the address back gives the number to
    // announce.
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    return true;
}

// Only queues: three bytes of data become a datagram of four, which flush() sends later.
void ClientRelay::toFirmware(char kind, const char* data, size_t size) {
    std::string datagram(1, kind);
    datagram.append(data, size);
    toFirmware_.push_back(std::move(datagram));
}

// Does nothing without a client, so each Attached is followed by at most one Detached. Bytes
// waiting for the old client are discarded, or the next one would receive them; data already
// queued for the firmware stays and goes ahead of the Detached.
void ClientRelay::dropClient() {
    if (client_ < 0) {
        return;
    }
    ::close(client_);
    client_ = -1;
    toClient_.clear();
    toFirmware(static_cast<char>(LinkKind::Detached), nullptr, 0);
}

void ClientRelay::accept() {
    // Empties the whole queue of callers, so an extra client sees its connection closed instead of
    // waiting unanswered.
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            return;
        }
        if (client_ >= 0) {
            ::close(fd);  // one client at a time
            continue;
        }
        const int one = 1;
        // Packets are small and answered one by one: no waiting to fill a segment.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        client_ = fd;
        toFirmware(static_cast<char>(LinkKind::Attached), nullptr, 0);
    }
}

void ClientRelay::flush() {
    while (!toFirmware_.empty()) {
        const std::string& datagram = toFirmware_.front();
        const ssize_t n =
            ::send(boardEnd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            break;  // full: the firmware process is held or busy; it reads them later
        }
        // Removed only after it was sent; a datagram goes whole or not at all, so there is no
        // remainder to keep.
        toFirmware_.pop_front();
    }
    while (client_ >= 0 && !toClient_.empty()) {
        const ssize_t n =
            ::send(client_, toClient_.data(), toClient_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            // A full socket or an interrupted call keeps the client and its bytes for the next
            // poll(); other errors mean the connection is lost.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                dropClient();
            }
            break;
        }
        // TCP may take only part of the bytes, so just that part is removed.
        toClient_.erase(0, static_cast<size_t>(n));
    }
}

std::vector<int> ClientRelay::descriptors() const {
    std::vector<int> fds;
    for (int fd : {listener_, client_, boardEnd_}) {
        if (fd >= 0) {
            fds.push_back(fd);
        }
    }
    return fds;
}

void ClientRelay::poll() {
    if (listener_ < 0) {
        return;
    }
    accept();
    // One byte more than a chunk, for the kind in front of the data. Reads from the client stop at
    // kLinkChunk because toFirmware() adds that byte itself.
    char buffer[kLinkChunk + 1];
    // From the firmware process: stub bytes for the client (lost while none is attached).
    for (;;) {
        const ssize_t n = ::recv(boardEnd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        if (client_ >= 0 && static_cast<LinkKind>(buffer[0]) == LinkKind::Data) {
            toClient_.append(buffer + 1, static_cast<size_t>(n - 1));
        }
    }
    if (client_ >= 0) {
        for (;;) {
            const ssize_t n = ::recv(client_, buffer, kLinkChunk, MSG_DONTWAIT);
            if (n > 0) {
                toFirmware(static_cast<char>(LinkKind::Data), buffer, static_cast<size_t>(n));
                continue;
            }
            // Zero means the client closed its side. errno is looked at only for a negative
            // result, as a successful call does not set it.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                dropClient();
            }
            break;
        }
    }
    // Measured before flush(), so it counts what this poll() added: over 1048576 bytes the client
    // is dropped and the backlog goes with it.
    if (toClient_.size() > kMaxBacklog) {
        dropClient();
    }
    flush();
}

}  // namespace gdbserver
