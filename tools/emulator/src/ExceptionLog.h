// The exception log's file. The lines are written in the firmware processes (one per
// reset), whose buffered output a full disk would fail unseen as they end; so they
// write into a pipe, and a thread of this process copies the pipe into the file and
// remembers every failed write for the run's exit status.
#pragma once

#include <cstdio>
#include <string>
#include <thread>

namespace emulator {

class ExceptionLog {
  public:
    ExceptionLog() = default;
    ~ExceptionLog();
    ExceptionLog(const ExceptionLog&) = delete;
    ExceptionLog& operator=(const ExceptionLog&) = delete;

    // Creates or truncates `path`; false with `error` set when it cannot.
    bool open(const std::string& path, std::string& error);
    // Where the firmware processes write their lines (inherited at each fork).
    std::FILE* writer() const { return writer_; }
    // Once no firmware process runs any more: copies what is left and closes the
    // file. False with `error` set when any line could not be written.
    bool finish(std::string& error);

  private:
    void copy();

    int file_ = -1;
    int pipeRead_ = -1;
    std::FILE* writer_ = nullptr;
    std::thread copier_;
    int writeErrno_ = 0;  // the first failure, written by the copier only
};

}  // namespace emulator
