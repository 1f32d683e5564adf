/*
 * Starts a program with pipes on its three standard streams, collects its output and makes sure it
 * is reaped. The constructor forks and waits until the exec has succeeded or failed; readOutput
 * then drains the pipes until both end, and finish closes them and yields the status text. The pid
 * and the reaped flag are shared by signal, reap and finish, and guard against touching a process
 * that is no longer ours. runProgram strings these steps together under one deadline, and
 * runCommand adds the word splitting.
 */
#include "Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "ToolError.h"

namespace tools {

namespace {

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

std::string describeStatus(int status) {
    if (WIFEXITED(status)) {
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    return "ended";
}

// Waits up to timeoutMs for the child; returns true once it has been reaped.
bool waitFor(pid_t pid, int timeoutMs, int* status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // WNOHANG makes this a poll every 5 ms, as waitpid has no time-out. The child is looked at
        // before the clock, so a time-out of 0 still gives one look.
        pid_t r = ::waitpid(pid, status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

Subprocess::Subprocess(const std::vector<std::string>& argv, Orphan orphan) {
    if (argv.empty()) {
        throw Error("no command given");
    }
    int inPipe[2], outPipe[2], errPipe[2], execPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
        ::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(execPipe, O_CLOEXEC) != 0) {
        throw Error(std::string("cannot create pipes: ") + std::strerror(errno));
    }
    // Built before the fork, because allocating in the child of a multithreaded process could
    // deadlock. The pointers refer to the strings in argv, and execvp needs the closing null.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        throw Error(std::string("cannot start '") + argv[0] + "': " + std::strerror(errno));
    }
    if (pid_ == 0) {
        // The death signal follows the starting thread; a parent that is already gone
        // (between fork and here) would never send it.
        if (orphan == Orphan::Killed) {
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
                int e = errno;
                ssize_t ignored = ::write(execPipe[1], &e, sizeof(e));
                (void)ignored;
                ::_exit(127);
            }
        }
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        // A starter that blocks or ignores the stop signals (a server leaving them to
        // one waiting thread) must not pass that on: the program could not be stopped.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        ::execvp(args[0], args.data());
        // Reached only when execvp failed. The error number goes to the parent through the fourth
        // pipe, and _exit skips the exit handlers and stream buffers copied from the parent.
        int e = errno;
        ssize_t ignored = ::write(execPipe[1], &e, sizeof(e));
        (void)ignored;
        ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::close(execPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    err_ = errPipe[0];
    int childErrno = 0;
    ssize_t n;
    do {
        // A successful exec closes the child's write end through O_CLOEXEC, so the read returns 0;
        // a failure delivers a whole int. The parent has to close its own write end first, or the
        // end of the pipe would never come.
        n = ::read(execPipe[0], &childErrno, sizeof(childErrno));
    } while (n < 0 && errno == EINTR);
    ::close(execPipe[0]);
    if (n == static_cast<ssize_t>(sizeof(childErrno))) {
        // The destructor does not run for a constructor that throws, so the child is reaped and
        // the pipes are closed here.
        finish();
        throw Error("cannot run '" + argv[0] + "': " + std::strerror(childErrno));
    }
}

Subprocess::~Subprocess() {
    finish();
}

void Subprocess::closeStdin() {
    closeFd(in_);
}

bool Subprocess::readOutput(std::string& out, std::string& err, int timeoutMs) {
    // poll skips negative descriptors and leaves their revents at 0, so a stream that has already
    // ended needs no special case.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0 && err_ < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return false;
    }
    if (::poll(fds, 2, timeoutMs) <= 0) {
        return true;
    }
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        // A hang-up can arrive with data still in the pipe, so the stream is closed only when the
        // read itself returns no bytes.
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
        if (n <= 0) {
            closeFd(i == 0 ? out_ : err_);
        } else {
            (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
        }
    }
    return out_ >= 0 || err_ >= 0;
}

void Subprocess::signal(int signo) {
    // The guard matters: kill with pid -1 would signal every process it may reach, and a reaped
    // pid may belong to another process by now.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, signo);
    }
}

bool Subprocess::reap(int timeoutMs) {
    if (pid_ > 0 && !reaped_ && waitFor(pid_, timeoutMs, &waitStatus_)) {
        reaped_ = true;
    }
    return reaped_;
}

std::string Subprocess::terminate() {
    signal(SIGTERM);
    return finish();
}

std::string Subprocess::finish() {
    // Runs once per child: pid_ becomes -1 below, so a later call, such as the destructor's, only
    // returns the stored text.
    if (pid_ > 0) {
        closeFd(in_);
        if (!reap(2000)) {
            ::kill(pid_, SIGTERM);
            if (!reap(2000)) {
                ::kill(pid_, SIGKILL);
                reap(2000);
            }
        }
        status_ = describeStatus(waitStatus_);
        pid_ = -1;
    }
    closeFd(in_);
    closeFd(out_);
    closeFd(err_);
    return status_;
}

std::vector<std::string> splitCommandLine(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word.empty() so that a quoted empty argument counts: a '' gives two words,
    // the second empty. Adjacent pieces join, so 'b c'd is the single word b cd.
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else if (c == '\\' && quote == '"' && i + 1 < line.size()) {
                // Within double quotes a backslash takes the next character literally, whatever it
                // is; within single quotes it is an ordinary character.
                word += line[++i];
            } else {
                word += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote != 0) {
        throw Error("unbalanced quote in command '" + line + "'");
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

std::string runCommand(const std::string& commandLine, int timeoutMs) {
    return runProgram(splitCommandLine(commandLine), timeoutMs);
}

std::string runProgram(const std::vector<std::string>& argv, int timeoutMs) {
    std::string commandLine;
    for (const std::string& a : argv) {
        commandLine += (commandLine.empty() ? "" : " ") + a;
    }
    Subprocess child(argv);
    // A program that reads its input sees the end at once instead of waiting until the time-out.
    child.closeStdin();
    std::string out, err;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // The time left is recomputed on each pass, so steady output cannot extend the limit. Zero
        // or less must stop here, since poll takes a negative time-out as endless. The throw ends
        // the child through its destructor.
        if (left <= 0) {
            throw Error("'" + commandLine + "' did not finish within " + std::to_string(timeoutMs) +
                        " ms");
        }
        if (!child.readOutput(out, err, static_cast<int>(left))) {
            break;
        }
    }
    std::string status = child.finish();
    // Compares the exact text that describeStatus builds, so a change of wording there has to be
    // made here too.
    if (status != "exited with status 0") {
        while (!err.empty() && err.back() == '\n') {
            err.pop_back();
        }
        throw Error("'" + commandLine + "' " + status + (err.empty() ? "" : ": " + err));
    }
    return out;
}

}  // namespace tools
