/*
 * Client bytes are held until a frame is complete, because only then is its service known; the
 * frame then goes to the target or is dropped. Target bytes go back as they arrive, except for a
 * reply the relay itself caused. The constructor opens the listening socket and a pipe, then run()
 * does all the relaying on a thread that the destructor wakes through the pipe and joins.
 */
#include "LossyRelay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "FrameCodec.h"
#include "LoopbackPort.h"

namespace tolktest {

LossyRelay::LossyRelay(uint16_t targetPort, uint8_t service, unsigned nth, bool restart)
    : targetPort_(targetPort), service_(service), nth_(nth), restart_(restart) {
    listen_ = tools::listenLoopback(port_, 1);
    if (::pipe(wake_) != 0) {
        wake_[0] = wake_[1] = -1;
    }
    // Started last, since run() reads listen_ and wake_ straight away.
    thread_ = std::thread([this] { run(); });
}

LossyRelay::~LossyRelay() {
    // The byte ends whichever poll() run() is waiting in; the descriptors are closed only after
    // the join, when the thread no longer uses them.
    const char stop = 0;
    (void)!::write(wake_[1], &stop, 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(listen_);
}

void LossyRelay::run() {
    pollfd accepting[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(accepting, 2, -1) <= 0 || (accepting[1].revents & POLLIN) != 0) {
        return;
    }
    const int client = ::accept(listen_, nullptr, nullptr);
    const int target = tools::connectLoopback(targetPort_);
    framecodec::ReplyReceiver requests;
    framecodec::ReplyReceiver replies;
    std::vector<uint8_t> request;  // the bytes of the request under way
    unsigned seen = 0;
    bool swallowReply = false;
    uint8_t buffer[512];
    for (bool open = client >= 0 && target >= 0; open;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {target, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0 || (fds[2].revents & POLLIN) != 0) {
            break;
        }
        // A hang-up counts as readable too, so that recv() reports the end and clears `open`.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            open = n > 0;
            for (ssize_t i = 0; i < n; ++i) {
                request.push_back(buffer[i]);
                if (requests.feed(buffer[i]) != framecodec::ReplyReceiver::Event::Frame) {
                    continue;
                }
                // `seen` counts requests of service_ only: with nth_ 2 the first passes, the
                // second is dropped, and later ones pass as `seen` has moved beyond 2.
                if (requests.data()[0] == service_ && ++seen == nth_) {
                    dropped_ = true;
                    if (restart_) {
                        const std::vector<uint8_t> setState =
                            framecodec::encodeFrame({2 /* set target state */, 1});
                        open = tools::sendAll(target, setState.data(), setState.size());
                        swallowReply = true;
                    }
                } else {
                    open = tools::sendAll(target, request.data(), request.size());
                }
                request.clear();
            }
        }
        if (open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::recv(target, buffer, sizeof buffer, 0);
            open = n > 0;
            std::vector<uint8_t> passed;
            for (ssize_t i = 0; i < n; ++i) {
                if (swallowReply) {
                    // The byte that completes the frame is withheld as well; those after it in the
                    // same buffer pass.
                    swallowReply =
                        replies.feed(buffer[i]) != framecodec::ReplyReceiver::Event::Frame;
                } else {
                    passed.push_back(buffer[i]);
                }
            }
            open = open && tools::sendAll(client, passed.data(), passed.size());
        }
    }
    if (client >= 0) {
        ::close(client);
    }
    if (target >= 0) {
        ::close(target);
    }
}

}  // namespace tolktest
