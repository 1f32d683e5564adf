// A child process whose stdin, stdout and stderr are pipes held by this object. Used
// for the exec: link (a simulator on its stdio) and for `--describe` runs.
//
// The destructor ends the child cleanly: it closes the child's stdin (a simulator on
// stdio ends its run at the end of its input), waits a moment, then sends SIGTERM and,
// as a last resort, SIGKILL; it never leaves a zombie behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tolk {

class Subprocess {
  public:
    // Runs argv[0] (searched in PATH) with the arguments. Throws Error when the
    // process cannot be started.
    explicit Subprocess(const std::vector<std::string>& argv);
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    int stdinFd() const { return in_; }
    int stdoutFd() const { return out_; }
    int stderrFd() const { return err_; }
    pid_t pid() const { return pid_; }

    void closeStdin();
    // Ends the child at once: SIGTERM, then SIGKILL if it does not go within 2 s.
    std::string terminate();
    // Ends the child as the destructor does and returns its wait status text, e.g.
    // "exited with status 1" or "killed by signal 9".
    std::string finish();

  private:
    pid_t pid_ = -1;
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

}  // namespace tolk
