#include "ExceptionLog.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace emulator {

namespace {

// Copies `from` into `to` until every writer has closed the pipe; the first failed
// write's error number, or 0. After a failure the pipe is still drained, so no writer
// blocks on it.
int copyPipe(int from, int to) {
    char buffer[16384];
    int failure = 0;
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (ssize_t done = 0; done < n && failure == 0;) {
            const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                failure = w < 0 ? errno : EIO;
                break;
            }
            done += w;
        }
    }
    if (::close(to) != 0 && failure == 0) {
        failure = errno;
    }
    return failure;
}

}  // namespace

ExceptionLog::~ExceptionLog() {
    std::string ignored;
    finish(ignored);
}

bool ExceptionLog::open(const std::string& path, std::string& error) {
    // A descriptor, not a stdio stream: a firmware process flushes every stream it
    // inherited as it ends, and would write a copy of this one's buffer again.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    int fds[2];
    if (file < 0 || ::pipe2(fds, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        if (file >= 0) {
            ::close(file);
        }
        return false;
    }
    copier_ = ::fork();
    if (copier_ < 0) {
        error = std::strerror(errno);
        ::close(file);
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (copier_ == 0) {
        // It ends when the last firmware process has closed the pipe, not on the
        // terminal's Ctrl-C, which this run handles and whose last lines it still
        // copies; nor does it hold the run's standard streams (a host waiting for the
        // serial link's end on stdout).
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            ::signal(sig, SIG_IGN);
        }
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            ::dup2(null, fd);
        }
        ::close(fds[1]);  // the pipe ends when the last firmware process closes it
        ::_exit(copyPipe(fds[0], file));
    }
    ::close(file);
    ::close(fds[0]);
    writer_ = ::fdopen(fds[1], "w");
    if (writer_ == nullptr) {
        error = std::strerror(errno);
        ::close(fds[1]);
        std::string ignored;
        finish(ignored);
        return false;
    }
    return true;
}

bool ExceptionLog::finish(std::string& error) {
    if (writer_ != nullptr) {
        std::fclose(writer_);  // this process never writes to it: nothing is buffered
        writer_ = nullptr;
    }
    if (copier_ <= 0) {
        return true;
    }
    int status = 0;
    while (::waitpid(copier_, &status, 0) < 0 && errno == EINTR) {
    }
    copier_ = -1;
    if (!WIFEXITED(status)) {
        error = "the copying process ended abnormally";
        return false;
    }
    if (WEXITSTATUS(status) != 0) {
        error = std::strerror(WEXITSTATUS(status));
        return false;
    }
    return true;
}

}  // namespace emulator
