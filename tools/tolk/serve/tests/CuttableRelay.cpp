/*
 * Relays one TCP connection at a time on a background thread. The other threads steer it by
 * writing a byte to a pipe that both poll calls watch: 'c' drops the current pair of sockets and
 * 's' ends the thread.
 */
#include "CuttableRelay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LoopbackPort.h"

namespace serve_test {

CuttableRelay::CuttableRelay(uint16_t targetPort) : targetPort_(targetPort) {
    listen_ = tools::listenLoopback(port_, 4);
    if (::pipe(wake_) != 0) {
        wake_[0] = wake_[1] = -1;
    }
    // The thread starts last because run() uses the listening socket and the pipe at once.
    thread_ = std::thread([this] { run(); });
}

CuttableRelay::~CuttableRelay() {
    const char stop = 's';
    (void)!::write(wake_[1], &stop, 1);
    // The thread polls these descriptors, so they are closed only after it has ended.
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(listen_);
}

// Returns at once; the relay thread closes the sockets when it reads the byte.
void CuttableRelay::cut() {
    const char cut = 'c';
    (void)!::write(wake_[1], &cut, 1);
}

void CuttableRelay::run() {
    for (;;) {
        pollfd accepting[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(accepting, 2, -1) <= 0) {
            return;
        }
        if ((accepting[1].revents & POLLIN) != 0) {
            char why = 0;
            if (::read(wake_[0], &why, 1) != 1 || why == 's') {
                return;
            }
            continue;  // nothing under way to cut
        }
        const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        const int target = tools::connectLoopback(targetPort_);
        ++connections_;
        bool stopping = false;
        uint8_t buffer[512];
        for (bool open = client >= 0 && target >= 0; open;) {
            pollfd fds[3] = {{client, POLLIN, 0}, {target, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) {
                break;
            }
            // The pipe is looked at before the data, so a cut discards bytes still waiting.
            if ((fds[2].revents & POLLIN) != 0) {
                char why = 0;
                stopping = ::read(wake_[0], &why, 1) != 1 || why == 's';
                break;
            }
            for (int side = 0; side < 2 && open; ++side) {
                // Hang-ups and errors go to recv too, whose result of 0 or -1 ends the relay in
                // both directions.
                if ((fds[side].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                    const ssize_t n = ::recv(fds[side].fd, buffer, sizeof buffer, 0);
                    open =
                        n > 0 && tools::sendAll(fds[1 - side].fd, buffer, static_cast<size_t>(n));
                }
            }
        }
        if (client >= 0) {
            ::close(client);
        }
        if (target >= 0) {
            ::close(target);
        }
        if (stopping) {
            return;
        }
    }
}

}  // namespace serve_test
