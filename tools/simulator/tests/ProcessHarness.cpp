/*
 * Runs a program as a child process for the tests, feeds its standard input and collects its
 * output. pump() is the one place that reads the pipes; the waiting methods call it in short steps
 * and then look at the collected text, which is kept and not consumed. Waits have a deadline, so a
 * silent child cannot hang a test. Two helpers at the end build request frames and pick out
 * replies.
 */
#include "ProcessHarness.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FrameCodec.h"
#include "ToolError.h"

namespace simtest {

Process::Process(const std::vector<std::string>& argv) {
    try {
        child_ = std::make_unique<tools::Subprocess>(argv);
    } catch (const tools::Error&) {
        return;  // started() tells
    }
    ::signal(SIGPIPE, SIG_IGN);
}

Process::~Process() {
    // A simulator still running at the end of a test is killed at once.
    if (child_ != nullptr && !exited_) {
        child_->signal(SIGKILL);
    }
}

bool Process::writeStdin(const Bytes& bytes) {
    // Without a child the descriptor is -1, so writing any bytes fails and gives false.
    const int in = child_ != nullptr ? child_->stdinFd() : -1;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(in, bytes.data() + done, bytes.size() - done);
        if (w <= 0) {
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

void Process::closeStdin() {
    if (child_ != nullptr) {
        child_->closeStdin();
    }
}

void Process::pump(int ms) {
    // Sleeping in place of reading keeps the callers' loops from spinning when no child was
    // started.
    if (child_ == nullptr) {
        ::usleep(static_cast<useconds_t>(ms) * 1000);
        return;
    }
    std::string out;
    child_->readOutput(out, stderr_, ms);
    stdout_.insert(stdout_.end(), out.begin(), out.end());
}

bool Process::stdoutOpen() const {
    return child_ != nullptr && child_->stdoutFd() >= 0;
}

bool Process::stderrOpen() const {
    return child_ != nullptr && child_->stderrFd() >= 0;
}

// Returns everything collected so far, which may be more than n bytes, or fewer after a timeout or
// a closed pipe.
const Bytes& Process::readStdout(size_t n) {
    auto deadline = Clock::now() + kTimeout;
    while (stdout_.size() < n && stdoutOpen() && Clock::now() < deadline) {
        pump(20);
    }
    return stdout_;
}

std::optional<std::string> Process::waitForStderrLine(const std::string& text) {
    auto deadline = Clock::now() + kTimeout;
    for (;;) {
        size_t begin = 0;
        // Each round searches from the beginning, so a line printed before the call is found too.
        // A line counts only once its newline has arrived.
        for (size_t end; (end = stderr_.find('\n', begin)) != std::string::npos; begin = end + 1) {
            std::string line = stderr_.substr(begin, end - begin);
            if (line.find(text) != std::string::npos) {
                return line;
            }
        }
        if (!stderrOpen() || Clock::now() >= deadline) {
            return std::nullopt;
        }
        pump(20);
    }
}

void Process::signal(int signo) {
    if (child_ != nullptr && !exited_) {
        child_->signal(signo);
    }
}

// The exit status is kept, so a second call returns it again. A child ended by a signal, or killed
// at the deadline, gives -1.
int Process::waitExit() {
    if (child_ == nullptr) {
        return -1;
    }
    auto deadline = Clock::now() + kTimeout;
    while (!exited_) {
        if (child_->reap(0)) {
            exited_ = true;
            const int status = child_->waitStatus();
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (Clock::now() >= deadline) {
            child_->signal(SIGKILL);
            child_->reap(2000);
            exited_ = true;
            status_ = -1;
            break;
        }
        // Reading while waiting keeps the child from blocking on a full pipe and so never exiting.
        pump(20);
    }
    // Collect what is left in the pipes once the writer has gone.
    auto drainDeadline = Clock::now() + std::chrono::seconds(2);
    while ((stdoutOpen() || stderrOpen()) && Clock::now() < drainDeadline) {
        pump(20);
    }
    return status_;
}

RunResult runToEnd(const std::vector<std::string>& argv, const Bytes& input) {
    Process p(argv);
    p.writeStdin(input);
    // The end of input lets a program that reads until then finish by itself.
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
        // Frames with a wrong checksum are left out, so a damaged reply shows up as a missing one.
        if (frame.crcOk) {
            frames.push_back(frame.data);
        }
    }
    return frames;
}

}  // namespace simtest
