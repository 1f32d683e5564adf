// Value Change Dump of one-bit signals, as waveform viewers read it: 0, 1, or z for
// a signal that nothing drives.
//
// The header, including every signal's initial value in a $dumpvars section, is
// written by start(); change() adds a value change at a simulated time; finish()
// writes a last timestamp, so a viewer shows the final levels up to the moment the
// run ended, and flushes. Times never go backwards in the file: a change reported
// with an earlier time than the last one written is placed at the last time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace simulator {

class VcdWriter {
  public:
    enum class Value : uint8_t { Low, High, Undriven };

    // Does not own `out`; the caller closes it after finish().
    VcdWriter(std::FILE* out, std::string scopeName, std::vector<std::string> signalNames);

    // Index of a signal by name, or -1.
    int indexOf(const std::string& name) const;

    // Writes the header and the $dumpvars section at time 0 with these values (one per
    // signal, in the order given to the constructor).
    void start(const std::vector<Value>& initialValues);

    // Records a value at a time in nanoseconds; a value equal to the signal's current
    // one writes nothing.
    void change(int index, Value value, uint64_t timeNs);

    // Writes the end timestamp (at least the last change's) and flushes.
    void finish(uint64_t endTimeNs);

    // Pushes what is written so far to the file, for a viewer that reloads it live.
    void flush() { std::fflush(out_); }

    bool failed() const { return std::ferror(out_) != 0; }

    // Identifier code of signal i in the file: one or more printable characters.
    static std::string identifier(size_t i);

  private:
    void writeTime(uint64_t timeNs);
    static char symbol(Value value);

    std::FILE* out_;
    std::string scopeName_;
    std::vector<std::string> names_;
    std::vector<Value> values_;
    uint64_t lastTimeNs_ = 0;
    bool timeWritten_ = false;
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace simulator
