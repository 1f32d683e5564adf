// Starts a simulator executable as a child process with pipes on its standard
// streams (the tools' subprocess helper), for the end-to-end tests. Every wait is bounded: a test
// that would hang fails instead, and the child is killed when the harness goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Subprocess.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kTimeout{20};

class Process {
  public:
    explicit Process(const std::vector<std::string>& argv);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return child_ != nullptr; }
    pid_t pid() const { return child_ != nullptr ? child_->pid() : -1; }

    bool writeStdin(const Bytes& bytes);
    void closeStdin();

    // Reads stdout until `n` bytes have arrived in total (since the start), or the
    // stream ends, or the time-out passes. Returns everything read so far.
    const Bytes& readStdout(size_t n);

    // Waits until a line of stderr contains `text` and returns that line.
    std::optional<std::string> waitForStderrLine(const std::string& text);
    const std::string& stderrText() const { return stderr_; }

    void signal(int signo);

    // Waits for the exit (draining both streams meanwhile); returns the exit status, or
    // -1 when the child was killed by a signal or the time-out passed (then it is killed).
    int waitExit();

  private:
    // Reads what is ready on stdout and stderr, waiting at most `ms`.
    void pump(int ms);
    bool stdoutOpen() const;
    bool stderrOpen() const;

    std::unique_ptr<tools::Subprocess> child_;  // null when it could not be started
    Bytes stdout_;
    std::string stderr_;
    bool exited_ = false;
    int status_ = -1;
};

// Runs a program to its end with the given stdin; returns exit status, stdout, stderr.
struct RunResult {
    int status;
    std::string out;
    std::string err;
};
RunResult runToEnd(const std::vector<std::string>& argv, const Bytes& input = {});

// Frames of the serial protocol, through the codec the host tool uses.
Bytes requestFrame(const Bytes& data, uint8_t address = 1);

// The data bytes of each complete reply frame in a byte stream whose CRC matches,
// in order.
std::vector<Bytes> replyFrames(const Bytes& stream);

}  // namespace simtest
