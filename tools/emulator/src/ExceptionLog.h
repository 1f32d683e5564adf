// The exception log's file. The lines are written in the firmware processes (one per
// reset), whose buffered output a full disk would fail unseen as they end; so they
// write into a pipe, and a process of its own copies the pipe into the file and ends
// with the first failed write's error number for the run's exit status. A process,
// not a thread: the firmware processes are forked from this one, and a fork taken
// while another thread holds an allocator lock leaves the child waiting on it for
// ever.
#pragma once

#include <cstdio>
#include <string>

#include <sys/types.h>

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
    std::FILE* writer_ = nullptr;
    pid_t copier_ = -1;
};

}  // namespace emulator
