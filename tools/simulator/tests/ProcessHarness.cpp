#include "ProcessHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "FrameCodec.h"

namespace simtest {

Process::Process(const std::vector<std::string>& argv) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    ::signal(SIGPIPE, SIG_IGN);
}

Process::~Process() {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool Process::writeStdin(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (w <= 0) {
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

void Process::closeStdin() {
    if (in_ >= 0) {
        ::close(in_);
        in_ = -1;
    }
}

void Process::pump(int ms) {
    pollfd fds[2];
    int n = 0;
    if (out_ >= 0) {
        fds[n++] = {out_, POLLIN, 0};
    }
    if (err_ >= 0) {
        fds[n++] = {err_, POLLIN, 0};
    }
    if (n == 0) {
        ::usleep(static_cast<useconds_t>(ms) * 1000);
        return;
    }
    if (::poll(fds, static_cast<nfds_t>(n), ms) <= 0) {
        return;
    }
    for (int i = 0; i < n; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        char buffer[65536];
        ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
        int& fd = fds[i].fd == out_ ? out_ : err_;
        if (r <= 0) {
            ::close(fd);
            fd = -1;
        } else if (&fd == &out_) {
            stdout_.insert(stdout_.end(), buffer, buffer + r);
        } else {
            stderr_.append(buffer, static_cast<size_t>(r));
        }
    }
}

const Bytes& Process::readStdout(size_t n) {
    auto deadline = Clock::now() + kTimeout;
    while (stdout_.size() < n && out_ >= 0 && Clock::now() < deadline) {
        pump(20);
    }
    return stdout_;
}

std::optional<std::string> Process::waitForStderrLine(const std::string& text) {
    auto deadline = Clock::now() + kTimeout;
    for (;;) {
        size_t begin = 0;
        for (size_t end; (end = stderr_.find('\n', begin)) != std::string::npos; begin = end + 1) {
            std::string line = stderr_.substr(begin, end - begin);
            if (line.find(text) != std::string::npos) {
                return line;
            }
        }
        if (err_ < 0 || Clock::now() >= deadline) {
            return std::nullopt;
        }
        pump(20);
    }
}

void Process::signal(int signo) {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, signo);
    }
}

int Process::waitExit() {
    auto deadline = Clock::now() + kTimeout;
    while (!exited_) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            exited_ = true;
            status_ = -1;
            break;
        }
        pump(20);
    }
    // Collect what is left in the pipes once the writer has gone.
    auto drainDeadline = Clock::now() + std::chrono::seconds(2);
    while ((out_ >= 0 || err_ >= 0) && Clock::now() < drainDeadline) {
        pump(20);
    }
    return status_;
}

RunResult runToEnd(const std::vector<std::string>& argv, const Bytes& input) {
    Process p(argv);
    p.writeStdin(input);
    p.closeStdin();
    int status = p.waitExit();
    const Bytes& out = p.readStdout(0);
    return {status, std::string(out.begin(), out.end()), p.stderrText()};
}

Bytes requestFrame(const Bytes& data, uint8_t address) {
    return framecodec::encodeFrame(data, address);
}

std::vector<Bytes> replyFrames(const Bytes& stream) {
    std::vector<Bytes> frames;
    for (const framecodec::DecodedFrame& frame : framecodec::decodeFrames(stream)) {
        if (frame.crcOk) {
            frames.push_back(frame.data);
        }
    }
    return frames;
}

}  // namespace simtest
