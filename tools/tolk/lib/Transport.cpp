/*
 * Carries raw bytes to and from a target over one of three links: a serial port, a TCP connection
 * or the standard input and output of a child process. openTransport checks the port string, picks
 * the link by its prefix and returns it already open, since each constructor connects or throws.
 * On all three links read returns as soon as some bytes are there, returns 0 when the time runs
 * out and throws once the link has ended. The serial and TCP links share one timed read built on
 * asio, while the child's pipes are polled directly.
 */
#include "Transport.h"

#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <asio.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "Error.h"
#include "Subprocess.h"

namespace tolk {

// Relies on a read with no time to wait still delivering bytes that have already arrived; the
// first read that returns 0 ends the loop. A link that has ended throws from here as from any
// read.
void Transport::discardInput() {
    uint8_t buffer[512];
    while (read(buffer, sizeof(buffer), std::chrono::milliseconds(0)) > 0) {
    }
}

namespace {

// One asynchronous read bounded by the io_context's run time; the pending read is
// cancelled (and its completion collected) when the time runs out.
template <typename Stream>
size_t readWithTimeout(asio::io_context& io, Stream& stream, uint8_t* buffer, size_t size,
                       std::chrono::milliseconds timeout, const std::string& what) {
    // The completion handler writes to these locals by reference, so the function must not return
    // before the handler has run.
    asio::error_code result;
    size_t got = 0;
    bool done = false;
    stream.async_read_some(asio::buffer(buffer, size), [&](const asio::error_code& ec, size_t n) {
        result = ec;
        got = n;
        done = true;
    });
    // An io_context that has run out of work stays stopped, and without the restart every read
    // after the first would return at once without waiting.
    io.restart();
    io.run_for(timeout);
    // Cancelling only asks for the end of the read; the second run is what calls the handler. If
    // bytes came in just before the cancel, the handler reports them as a normal success and they
    // are returned, not lost.
    if (!done) {
        asio::error_code ignored;
        stream.cancel(ignored);
        io.restart();
        io.run();
    }
    // Aborted here means the time ran out, which is no error: the caller gets 0. Any other error,
    // the end of the stream included, throws, so a caller can tell a silent link from a closed
    // one.
    if (result == asio::error::operation_aborted) {
        return got;
    }
    if (result) {
        throw Error(what + ": the link closed (" + result.message() + ")");
    }
    return got;
}

class SerialTransport : public Transport {
  public:
    SerialTransport(const std::string& device, unsigned baud) : port_(io_), device_(device) {
        asio::error_code ec;
        port_.open(device, ec);
        // Exclusive mode, as set further down by this constructor, makes a later open fail with
        // this code.
        if (ec.value() == EBUSY) {
            throw Error("serial port " + device +
                        " is busy: another program holds it exclusively; close it first");
        }
        if (ec.value() == EACCES || ec.value() == EPERM) {
            throw Error("cannot open serial port " + device +
                        ": permission denied (is the user in the group that owns it, "
                        "usually dialout?)");
        }
        if (ec.value() == ENOENT) {
            throw Error("cannot open serial port " + device + ": no such device");
        }
        if (ec) {
            throw Error("cannot open serial port " + device + ": " + ec.message());
        }
        // One client at a time: two processes on one device would each take bytes of
        // the other's replies. The lock keeps out every program that asks for it (as
        // this one does); exclusive mode keeps out later opens by anyone but root.
        const int fd = port_.native_handle();
        // LOCK_NB makes a held lock fail at once; without it the constructor would wait until the
        // other program lets go. The lock goes when the port is closed, also when a later step
        // here throws.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            throw Error("serial port " + device +
                        " is in use: another program (another tolk?) holds its lock; "
                        "close it first");
        }
        ::ioctl(fd, TIOCEXCL);
        using asio::serial_port_base;
        port_.set_option(serial_port_base::baud_rate(baud), ec);
        // Each setting is tried only if the ones before it succeeded, so ec still holds the first
        // failure when the message is made.
        if (!ec)
            port_.set_option(serial_port_base::character_size(8), ec);
        if (!ec)
            port_.set_option(serial_port_base::parity(serial_port_base::parity::none), ec);
        if (!ec) {
            port_.set_option(serial_port_base::stop_bits(serial_port_base::stop_bits::one), ec);
        }
        if (!ec) {
            port_.set_option(serial_port_base::flow_control(serial_port_base::flow_control::none),
                             ec);
        }
        if (ec) {
            throw Error("cannot set " + device + " to " + std::to_string(baud) +
                        " baud 8N1: " + ec.message());
        }
    }

    void write(const std::vector<uint8_t>& bytes) override {
        asio::error_code ec;
        asio::write(port_, asio::buffer(bytes), ec);
        if (ec) {
            throw Error("writing to " + device_ + " failed: " + ec.message());
        }
    }

    size_t read(uint8_t* buffer, size_t size, std::chrono::milliseconds timeout) override {
        return readWithTimeout(io_, port_, buffer, size, timeout, device_);
    }

    std::string describe() const override { return device_; }

  private:
    // Declared before the port, which is built on it and must be destroyed first.
    asio::io_context io_;
    asio::serial_port port_;
    std::string device_;
};

class TcpTransport : public Transport {
  public:
    TcpTransport(const std::string& host, const std::string& service)
        : socket_(io_), name_("tcp " + host + ":" + service) {
        asio::error_code ec;
        asio::ip::tcp::resolver resolver(io_);
        auto endpoints = resolver.resolve(host, service, ec);
        if (!ec) {
            // Tries the resolved addresses in turn until one accepts; ec then tells of the last
            // attempt.
            asio::connect(socket_, endpoints, ec);
        }
        if (ec == asio::error::connection_refused) {
            throw Error("cannot connect to " + host + ":" + service +
                        ": nothing listens there (is the simulator running with --serial tcp:" +
                        service + "?)");
        }
        if (ec) {
            throw Error("cannot connect to " + host + ":" + service + ": " + ec.message());
        }
        // Sends small writes at once instead of holding them back to be merged. A failure here
        // costs only speed, so ec is not looked at again.
        socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    }

    void write(const std::vector<uint8_t>& bytes) override {
        asio::error_code ec;
        asio::write(socket_, asio::buffer(bytes), ec);
        if (ec) {
            throw Error("writing to " + name_ + " failed: " + ec.message());
        }
    }

    size_t read(uint8_t* buffer, size_t size, std::chrono::milliseconds timeout) override {
        try {
            const size_t n = readWithTimeout(io_, socket_, buffer, size, timeout, name_);
            // Set by the first bytes and never cleared: from then on a closed link is reported as
            // it is, while before that it gets the explanation below.
            received_ = received_ || n > 0;
            return n;
        } catch (const Error&) {
            if (received_) {
                throw;
            }
            // A target that serves one client at a time closes any further connection
            // at once, before it has sent anything.
            throw Error(name_ +
                        " closed the connection before answering: the target serves one "
                        "client at a time and another one (another tolk or a terminal "
                        "program) is probably connected");
        }
    }

    std::string describe() const override { return name_; }

  private:
    bool received_ = false;
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    std::string name_;
};

// The child's stderr is passed on line by line, marked as the target's, except the
// endpoint announcement, which says nothing a user of exec: needs. The link may be
// opened on one of the server's worker threads, so the child outlives that thread; it
// ends with this object (a simulator on stdio also at the end of its input, should
// the tool die).
class ExecTransport : public Transport {
  public:
    explicit ExecTransport(const std::string& command)
        : command_(command), child_(withStdio(command), tools::Subprocess::Orphan::Lives) {}

    ~ExecTransport() override {
        child_.closeStdin();
        // Pass on what the child says while it winds down, then reap it.
        pollStderrUntilClosed(2000);
        child_.finish();
    }

    void write(const std::vector<uint8_t>& bytes) override {
        size_t done = 0;
        while (done < bytes.size()) {
            // A pipe may take only part of the bytes, so the loop goes on from what was accepted.
            // With SIGPIPE ignored by openTransport, a child that is gone shows as a failed write
            // here.
            ssize_t n = ::write(child_.stdinFd(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                throwEnded("stopped reading");
            }
            done += static_cast<size_t>(n);
        }
    }

    size_t read(uint8_t* buffer, size_t size, std::chrono::milliseconds timeout) override {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            pollfd fds[2] = {{child_.stdoutFd(), POLLIN, 0}, {child_.stderrFd(), POLLIN, 0}};
            // Once stderr has closed only stdout is polled, as the hang-up on stderr would
            // otherwise wake every poll. The wait is never negative, which poll would take as no
            // limit, and a time-out of 0 still polls once.
            int r = ::poll(fds, err_ ? 2 : 1, static_cast<int>(left > 0 ? left : 0));
            if (r < 0 && errno != EINTR) {
                throw Error(std::string("poll failed: ") + std::strerror(errno));
            }
            if (err_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                readStderr();
            }
            // A hang-up can be reported while bytes are still in the pipe, so the end is judged by
            // what the read returns: bytes are delivered first, and only a read without any means
            // that the child has ended.
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                ssize_t n = ::read(child_.stdoutFd(), buffer, size);
                if (n > 0) {
                    return static_cast<size_t>(n);
                }
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                // Gives the child's last messages up to half a second to appear ahead of the error
                // they may explain.
                pollStderrUntilClosed(500);
                throwEnded("ended");
            }
            // `left` was taken before the poll, so a wait that runs out goes round once more with
            // nothing left and then returns 0. Output on stderr alone doesn't end the wait either.
            if (left <= 0) {
                return 0;
            }
        }
    }

    std::string describe() const override { return "exec " + command_; }

  private:
    // Sorts the end of the child into a stop or a failure. Death by SIGINT, SIGTERM, SIGKILL or
    // SIGHUP counts as stopped from outside, while a SIGSEGV, say, gives a plain Error. finish()
    // runs while the message is built, before the wait status is read.
    [[noreturn]] void throwEnded(const char* what) {
        const std::string message =
            "the target program '" + command_ + "' " + what + " (" + child_.finish() + ")";
        const int status = child_.waitStatus();
        if (WIFSIGNALED(status)) {
            const int signo = WTERMSIG(status);
            if (signo == SIGINT || signo == SIGTERM || signo == SIGKILL || signo == SIGHUP) {
                throw TargetStoppedError(message);
            }
        }
        // A simulator ends a run it was told to end (a stop signal, --stop-after) with
        // status 0; failures have another status or a crash signal.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            throw TargetStoppedError(message);
        }
        throw Error(message);
    }

    // For example, `sim --fast` becomes `sim`, `--fast`, `--serial`, `stdio`; the pair goes last,
    // after the user's own arguments.
    static std::vector<std::string> withStdio(const std::string& command) {
        std::vector<std::string> argv = tools::splitCommandLine(command);
        argv.push_back("--serial");
        argv.push_back("stdio");
        return argv;
    }

    // Does a single read, which could block, so callers poll first. A line split over two reads is
    // joined in line_: `ab` and then `c` with a newline gives `abc`. At the end of the stream a
    // last line without a newline is still passed on.
    void readStderr() {
        char chunk[1024];
        ssize_t n = ::read(child_.stderrFd(), chunk, sizeof(chunk));
        if (n <= 0) {
            err_ = false;
            if (!line_.empty()) {
                emit(line_);
                line_.clear();
            }
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                emit(line_);
                line_.clear();
            } else {
                line_ += chunk[i];
            }
        }
    }

    // The limit matters when something keeps the pipe open without writing: the caller then goes
    // on after timeoutMs at the latest.
    void pollStderrUntilClosed(int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (err_ && child_.stderrFd() >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) {
                return;
            }
            pollfd fd{child_.stderrFd(), POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left)) <= 0) {
                return;
            }
            readStderr();
        }
    }

    static void emit(const std::string& line) {
        if (line.rfind("serial: ", 0) == 0) {
            return;
        }
        std::cerr << "target: " << line << '\n';
    }

    std::string command_;
    tools::Subprocess child_;
    bool err_ = true;
    std::string line_;
};

// HOST and PORT of tcp:HOST:PORT.
std::pair<std::string, std::string> tcpAddress(const std::string& port) {
    // Drops the four characters of `tcp:`, so the caller must have checked the prefix.
    const std::string rest = port.substr(4);
    // The last colon separates the port, so a host may contain colons itself: `tcp:::1:5000` gives
    // `::1` and `5000`.
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) {
        throw UsageError("--port " + port + ": expected tcp:HOST:PORT, e.g. tcp:127.0.0.1:5000");
    }
    const std::string service = rest.substr(colon + 1);
    size_t used = 0;
    unsigned long number = 0;
    try {
        number = std::stoul(service, &used, 10);
    } catch (const std::exception&) {
        // No number at all, or one too large for the type, leaves used at 0, which can't match the
        // length of the service, as that is not empty here.
        used = 0;
    }
    // stoul stops at the first character that doesn't fit, so `5000x` uses 4 of 5 characters and
    // is refused. It would accept a leading plus sign, hence the separate test.
    if (used != service.size() || service[0] == '+' || number < 1 || number > 65535) {
        throw UsageError("--port " + port + ": the TCP port must be a number from 1 to 65535");
    }
    return {rest.substr(0, colon), service};
}

}  // namespace

// Judges the text alone and opens nothing, so a bad port can be refused early. A string with
// neither prefix passes as a serial device, whose existence shows only on opening.
void checkPort(const std::string& port) {
    if (port.empty()) {
        throw UsageError("--port is empty: give a serial device, tcp:HOST:PORT or exec:COMMAND");
    }
    if (port.rfind("exec:", 0) == 0 && tools::splitCommandLine(port.substr(5)).empty()) {
        throw UsageError(
            "--port exec: needs a command, e.g. exec:build/host/tools/simulator/"
            "firmware_f051_sim");
    }
    if (port.rfind("tcp:", 0) == 0) {
        // Called for its UsageError alone; the parts are taken again when the link is opened.
        tcpAddress(port);
    }
}

std::unique_ptr<Transport> openTransport(const std::string& port, unsigned baud) {
    checkPort(port);
    // A target that goes away must surface as an error message, not kill the tool.
    ::signal(SIGPIPE, SIG_IGN);
    if (port.rfind("exec:", 0) == 0) {
        return std::make_unique<ExecTransport>(port.substr(5));
    }
    if (port.rfind("tcp:", 0) == 0) {
        const auto [host, service] = tcpAddress(port);
        return std::make_unique<TcpTransport>(host, service);
    }
    // The baud rate matters only here; the other two links ignore it.
    return std::make_unique<SerialTransport>(port, baud);
}

}  // namespace tolk
