#include "simulator/SerialEndpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace simulator {

namespace {

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 0);
    return r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// The peer has closed its side (or the connection is broken): nothing more will come
// from it, whatever it sent before is still unread.
bool peerClosed(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    int r = ::poll(&p, 1, 0);
    return r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool writable(int fd) {
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, 0);
    return r > 0 && (p.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
}

// Pseudo-terminal. We keep a descriptor of the slave side open ourselves: without it
// the master reports a hang-up (and reads fail with EIO) whenever no client has the
// slave open, which would make every reconnect a special case.
class PtyEndpoint : public SerialEndpoint {
  public:
    ~PtyEndpoint() override {
        if (slave_ >= 0) {
            ::close(slave_);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }

    bool open(std::string& error) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0) {
            error = errnoText("cannot create a pseudo-terminal");
            return false;
        }
        if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            error = errnoText("cannot unlock the pseudo-terminal");
            return false;
        }
        char name[128];
        if (::ptsname_r(master_, name, sizeof name) != 0) {
            error = errnoText("cannot name the pseudo-terminal");
            return false;
        }
        path_ = name;
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) {
            error = errnoText("cannot open the pseudo-terminal");
            return false;
        }
        termios t{};
        if (::tcgetattr(slave_, &t) == 0) {
            ::cfmakeraw(&t);
            ::cfsetispeed(&t, B115200);
            ::cfsetospeed(&t, B115200);
            ::tcsetattr(slave_, TCSANOW, &t);
        }
        int flags = ::fcntl(master_, F_GETFL);
        ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        return true;
    }

    std::string announcement() const override { return "serial: " + path_; }

    void service(std::vector<uint8_t>& received) override {
        if (!inputPaused_) {
            uint8_t buffer[kMaxReadPerService];
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                received.insert(received.end(), buffer, buffer + n);
            }
        }
        flushPending();
    }

    std::vector<pollfd> waitDescriptors() const override { return {{master_, POLLIN, 0}}; }

  protected:
    void flushPending() override { flushTo(master_, false); }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

class TcpEndpoint : public SerialEndpoint {
  public:
    explicit TcpEndpoint(uint16_t port) : port_(port) {}
    ~TcpEndpoint() override {
        dropClient(nullptr);
        if (listen_ >= 0) {
            ::close(listen_);
        }
    }

    bool open(std::string& error) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (listen_ < 0) {
            error = errnoText("cannot create a socket");
            return false;
        }
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port_);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            error = errnoText(("cannot listen on 127.0.0.1:" + std::to_string(port_)).c_str());
            return false;
        }
        if (::listen(listen_, 4) != 0) {
            error = errnoText("cannot listen");
            return false;
        }
        // Port 0 leaves the choice to the system; the announcement names the port taken.
        socklen_t length = sizeof addr;
        if (::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
            error = errnoText("cannot tell the port listened on");
            return false;
        }
        port_ = ntohs(addr.sin_port);
        return true;
    }

    std::string announcement() const override {
        return "serial: tcp 127.0.0.1:" + std::to_string(port_);
    }

    void service(std::vector<uint8_t>& received) override {
        // The current client first, so that a client that has just left is noticed before
        // the next one is accepted. While the input is paused its unread bytes are not
        // read, so its leaving is seen on the socket; closing it drops those bytes.
        if (client_ >= 0) {
            if (!inputPaused_) {
                readClient(received);
            } else if (peerClosed(client_)) {
                dropClient("serial: client disconnected\n");
            }
        }
        for (;;) {
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                break;
            }
            if (client_ >= 0 && !inputPaused_) {
                std::fprintf(stderr, "serial: refused a second client, one at a time\n");
                ::close(fd);
                continue;
            }
            if (client_ >= 0) {
                // The input is paused: the client has sent far more than the line has
                // carried. Either it has left, and its close waits in the socket behind
                // bytes nobody will read in time, or it ignores the rule of one request
                // at a time. Either way the new client takes its place.
                dropClient(
                    "serial: dropped a client that had sent more than the line "
                    "carries, for a new client\n");
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            client_ = fd;
            // Bytes the target sent while nobody listened were lost on the line.
            discardPending();
            newHost_ = true;
            std::fprintf(stderr, "serial: client connected\n");
            readClient(received);
        }
        flushPending();
    }

    std::vector<pollfd> waitDescriptors() const override {
        std::vector<pollfd> fds{{listen_, POLLIN, 0}};
        if (client_ >= 0) {
            fds.push_back({client_, POLLIN, 0});
        }
        return fds;
    }

  protected:
    void flushPending() override {
        if (client_ < 0) {
            discardPending();
            return;
        }
        if (!flushTo(client_, true)) {
            dropClient("serial: client lost\n");
        }
    }

  private:
    void readClient(std::vector<uint8_t>& received) {
        if (inputPaused_) {
            return;
        }
        uint8_t buffer[kMaxReadPerService];
        for (;;) {
            ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
            if (n > 0) {
                received.insert(received.end(), buffer, buffer + n);
                return;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                dropClient("serial: client disconnected\n");
            }
            return;
        }
    }

    void dropClient(const char* message) {
        if (client_ < 0) {
            return;
        }
        ::close(client_);
        client_ = -1;
        discardPending();
        if (message != nullptr) {
            std::fputs(message, stderr);
        }
    }

    uint16_t port_;
    int listen_ = -1;
    int client_ = -1;
};

// Standard input and output. The descriptors are not switched to non-blocking mode
// (that would change them for every process sharing them, a shell included); poll
// decides when a read or a write cannot block.
class StdioEndpoint : public SerialEndpoint {
  public:
    StdioEndpoint(int in, int out) : in_(in), out_(out) {}

    std::string announcement() const override { return "serial: stdio"; }

    void service(std::vector<uint8_t>& received) override {
        uint8_t buffer[kMaxReadPerService];
        while (!inputPaused_ && !ended_ && readable(in_)) {
            ssize_t n = ::read(in_, buffer, sizeof buffer);
            if (n > 0) {
                received.insert(received.end(), buffer, buffer + n);
                break;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            ended_ = true;
        }
        flushPending();
    }

    bool inputEnded() const override { return ended_; }

    std::vector<pollfd> waitDescriptors() const override {
        if (ended_) {
            return {};
        }
        return {{in_, POLLIN, 0}};
    }

  protected:
    void flushPending() override {
        if (outClosed_) {
            discardPending();
            return;
        }
        if (!flushTo(out_, false)) {
            outClosed_ = true;
            discardPending();
            std::fprintf(stderr, "serial: standard output closed, target bytes discarded\n");
        }
    }

  private:
    int in_;
    int out_;
    bool ended_ = false;
    bool outClosed_ = false;
};

}  // namespace

void SerialEndpoint::send(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (pending_.size() >= kMaxPending) {
            if (dropped_ == 0) {
                std::fprintf(stderr,
                             "serial: the host is not reading; dropping target bytes beyond "
                             "%zu queued\n",
                             kMaxPending);
            }
            dropped_ += n - i;
            break;
        }
        pending_.push_back(data[i]);
    }
    flushPending();
}

void SerialEndpoint::drain(int timeoutMs) {
    for (int waited = 0; !pending_.empty() && waited < timeoutMs; waited += 2) {
        flushPending();
        if (!pending_.empty()) {
            ::usleep(2000);
        }
    }
}

bool SerialEndpoint::flushTo(int fd, bool socket) {
    // A write of at most this many bytes to a pipe that poll reports writable does not
    // block.
    constexpr size_t kChunk = 4096;
    uint8_t chunk[kChunk];
    while (!pending_.empty()) {
        if (!socket && !writable(fd)) {
            return true;
        }
        size_t n = pending_.size() < kChunk ? pending_.size() : kChunk;
        std::copy(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n), chunk);
        ssize_t w =
            socket ? ::send(fd, chunk, n, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(fd, chunk, n);
        if (w > 0) {
            pending_.erase(pending_.begin(), pending_.begin() + w);
            continue;
        }
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        return false;
    }
    return true;
}

std::unique_ptr<SerialEndpoint> openStdioEndpoint(int inFd, int outFd) {
    return std::make_unique<StdioEndpoint>(inFd, outFd);
}

std::unique_ptr<SerialEndpoint> openSerialEndpoint(const Options& options, std::string& error) {
    switch (options.serial) {
        case SerialKind::Pty: {
            auto pty = std::make_unique<PtyEndpoint>();
            if (!pty->open(error)) {
                return nullptr;
            }
            return pty;
        }
        case SerialKind::Tcp: {
            auto tcp = std::make_unique<TcpEndpoint>(options.tcpPort);
            if (!tcp->open(error)) {
                return nullptr;
            }
            return tcp;
        }
        case SerialKind::Stdio:
            return openStdioEndpoint(STDIN_FILENO, STDOUT_FILENO);
    }
    error = "unknown serial endpoint";
    return nullptr;
}

}  // namespace simulator
