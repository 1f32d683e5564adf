/*
 * Carries the debugger stub's bytes over the relay link as datagrams of one kind byte plus
 * payload. receive() waits for one datagram and turns its kind into an event, while send() cuts a
 * byte run into datagrams of kind Data. Both end the process with _exit when the link fails as
 * their checks describe.
 */
#include "transport/LinkConnection.h"

#include <poll.h>
#include <sys/socket.h>

#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "transport/RelayLink.h"

namespace gdbserver {

Connection::Event LinkConnection::receive(std::string& bytes, int timeoutMs) {
    bytes.clear();
    pollfd p{fd_, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return Event::Nothing;
    }
    char buffer[kLinkChunk + 1];
    // MSG_DONTWAIT keeps this from blocking past timeoutMs if the datagram is gone after poll; the
    // -1 then becomes Nothing.
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) {
        _exit(0);  // the board process is gone
    }
    if (n < 1) {
        return Event::Nothing;
    }
    switch (static_cast<LinkKind>(buffer[0])) {
        case LinkKind::Data:
            bytes.assign(buffer + 1, static_cast<size_t>(n - 1));
            return Event::Data;
        case LinkKind::Attached:
            return Event::Attached;
        case LinkKind::Detached:
            return Event::Detached;
    }
    return Event::Nothing;
}

void LinkConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // A 5000-byte run goes out as 4096 and 904 bytes, each with its own kind byte.
        const size_t size = std::min(bytes.size(), kLinkChunk);
        char buffer[kLinkChunk + 1];
        buffer[0] = static_cast<char>(LinkKind::Data);
        std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size), buffer + 1);
        ssize_t n = 0;
        do {
            n = ::send(fd_, buffer, size + 1, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            _exit(0);  // the board process is gone
        }
        bytes.remove_prefix(size);
    }
}

}  // namespace gdbserver
