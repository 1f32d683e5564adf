// A child process whose stdin, stdout and stderr are pipes held by this object: the
// host tool's exec: link and its helper programs, and the tests that run the tools
// and simulators as the separate programs a user starts.
//
// The destructor ends the child cleanly: it closes the child's stdin (a simulator on
// stdio ends its run at the end of its input), waits a moment, then sends SIGTERM and,
// as a last resort, SIGKILL; it never leaves a zombie behind. A child whose object is
// never destroyed (its starter killed by a test time-out, or crashed) is ended by the
// kernel, unless it was started to outlive the thread that started it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tools {

class Subprocess {
  public:
    // What becomes of the child when the thread that started it ends first.
    enum class Orphan {
        // The kernel kills it (SIGKILL): no simulator keeps running after a test or tool
        // that died without its destructors.
        Killed,
        // It keeps running: for a child that a short-lived worker thread starts on
        // behalf of a longer-lived owner.
        Lives,
    };

    // Runs argv[0] (searched in PATH) with the arguments. Throws Error when the
    // process cannot be started.
    explicit Subprocess(const std::vector<std::string>& argv, Orphan orphan = Orphan::Killed);
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    // -1 once the stream is closed.
    int stdinFd() const { return in_; }
    int stdoutFd() const { return out_; }
    int stderrFd() const { return err_; }
    pid_t pid() const { return pid_; }

    void closeStdin();

    // Reads what is ready on stdout and stderr within timeoutMs (one read each),
    // appending it to `out` and `err`; a stream that has ended is closed. Returns false
    // once both have ended (then it only waits out the time).
    bool readOutput(std::string& out, std::string& err, int timeoutMs);

    // Sends a signal to the child while it has not been reaped.
    void signal(int signo);
    // Reaps the child if it ends within timeoutMs (0: only looks); true once it has
    // been reaped, and then waitStatus() holds its wait status.
    bool reap(int timeoutMs);
    int waitStatus() const { return waitStatus_; }

    // Ends the child at once: SIGTERM, then SIGKILL if it does not go within 2 s.
    std::string terminate();
    // Ends the child as the destructor does and returns its wait status text, e.g.
    // "exited with status 1" or "killed by signal 9".
    std::string finish();

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int waitStatus_ = 0;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string status_;
};

// Runs a program to its end and returns its stdout. Throws Error (with the
// program's stderr) when it cannot start, fails, or does not end within timeoutMs.
std::string runProgram(const std::vector<std::string>& argv, int timeoutMs);

// Runs a command line (split as below) to its end and returns its stdout. Throws Error (with
// the command's stderr) when it fails or does not end within timeoutMs.
std::string runCommand(const std::string& commandLine, int timeoutMs);

// Splits a command line at blanks, honouring '...' and "..." quoting and backslashes.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

}  // namespace tools
