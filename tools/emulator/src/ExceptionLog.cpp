#include "ExceptionLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emulator {

ExceptionLog::~ExceptionLog() {
    std::string ignored;
    finish(ignored);
}

bool ExceptionLog::open(const std::string& path, std::string& error) {
    // A descriptor, not a stdio stream: a firmware process flushes every stream it
    // inherited as it ends, and would write a copy of this one's buffer again.
    file_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    int fds[2];
    if (file_ < 0 || ::pipe2(fds, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    pipeRead_ = fds[0];
    writer_ = ::fdopen(fds[1], "w");
    if (writer_ == nullptr) {
        error = std::strerror(errno);
        ::close(fds[1]);
        return false;
    }
    copier_ = std::thread([this] { copy(); });
    return true;
}

void ExceptionLog::copy() {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(pipeRead_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // every writer has closed its end
        }
        for (ssize_t done = 0; done < n && writeErrno_ == 0;) {
            const ssize_t w = ::write(file_, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                writeErrno_ = w < 0 ? errno : EIO;
                break;
            }
            done += w;
        }
        // After a failure the pipe is still drained, so no writer blocks on it.
    }
}

bool ExceptionLog::finish(std::string& error) {
    if (writer_ != nullptr) {
        std::fclose(writer_);  // this process never writes to it: nothing is buffered
        writer_ = nullptr;
    }
    if (copier_.joinable()) {
        copier_.join();
    }
    if (pipeRead_ >= 0) {
        ::close(pipeRead_);
        pipeRead_ = -1;
    }
    if (file_ >= 0) {
        if (::close(file_) != 0 && writeErrno_ == 0) {
            writeErrno_ = errno;
        }
        file_ = -1;
    }
    if (writeErrno_ != 0) {
        error = std::strerror(writeErrno_);
        return false;
    }
    return true;
}

}  // namespace emulator
