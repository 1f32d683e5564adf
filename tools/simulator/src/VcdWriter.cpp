/*
 * Writes the level changes of a fixed set of one-bit signals as a Value Change Dump in text form.
 * start() must come first: it prints the header and the initial levels at time 0, and until then
 * change() and finish() do nothing. change() takes the index that indexOf() gives for a name, and
 * after finish() further changes are ignored.
 */
#include "simulator/VcdWriter.h"

#include <utility>

namespace simulator {

VcdWriter::VcdWriter(std::FILE* out, std::string scopeName, std::vector<std::string> signalNames)
    : out_(out),
      scopeName_(std::move(scopeName)),
      names_(std::move(signalNames)),
      values_(names_.size(), Value::Low) {}

int VcdWriter::indexOf(const std::string& name) const {
    for (size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string VcdWriter::identifier(size_t i) {
    // Identifier codes are drawn from the 94 printable characters '!' to '~'.
    std::string id;
    // Base 94 with the lowest digit first: index 0 gives !, 93 gives ~ and 94 gives the two
    // characters !". The test at the end lets index 0 still get its one character.
    do {
        id += static_cast<char>('!' + i % 94);
        i /= 94;
    } while (i != 0);
    return id;
}

char VcdWriter::symbol(Value value) {
    switch (value) {
        case Value::Low:
            return '0';
        case Value::High:
            return '1';
        case Value::Undriven:
            break;
    }
    return 'z';
}

void VcdWriter::start(const std::vector<Value>& initialValues) {
    for (size_t i = 0; i < values_.size() && i < initialValues.size(); ++i) {
        values_[i] = initialValues[i];
    }
    std::fprintf(out_, "$version quarn board simulator $end\n");
    std::fprintf(out_, "$timescale 1 ns $end\n");
    std::fprintf(out_, "$scope module %s $end\n", scopeName_.c_str());
    for (size_t i = 0; i < names_.size(); ++i) {
        std::fprintf(out_, "$var wire 1 %s %s $end\n", identifier(i).c_str(), names_[i].c_str());
    }
    std::fprintf(out_, "$upscope $end\n$enddefinitions $end\n");
    std::fprintf(out_, "#0\n$dumpvars\n");
    for (size_t i = 0; i < names_.size(); ++i) {
        std::fprintf(out_, "%c%s\n", symbol(values_[i]), identifier(i).c_str());
    }
    std::fprintf(out_, "$end\n");
    lastTimeNs_ = 0;
    timeWritten_ = true;
    started_ = true;
}

void VcdWriter::writeTime(uint64_t timeNs) {
    // Times in a dump must not go back, so an earlier one is raised to the last: 90 after 100
    // counts as 100 and prints no new time line.
    if (timeNs < lastTimeNs_) {
        timeNs = lastTimeNs_;
    }
    if (!timeWritten_ || timeNs != lastTimeNs_) {
        std::fprintf(out_, "#%llu\n", static_cast<unsigned long long>(timeNs));
        lastTimeNs_ = timeNs;
        timeWritten_ = true;
    }
}

void VcdWriter::change(int index, Value value, uint64_t timeNs) {
    if (!started_ || finished_ || index < 0 || static_cast<size_t>(index) >= names_.size()) {
        return;
    }
    const auto i = static_cast<size_t>(index);
    // An unchanged level prints nothing, not even its time.
    if (values_[i] == value) {
        return;
    }
    values_[i] = value;
    writeTime(timeNs);
    std::fprintf(out_, "%c%s\n", symbol(value), identifier(i).c_str());
}

void VcdWriter::finish(uint64_t endTimeNs) {
    if (!started_ || finished_) {
        return;
    }
    // Printing the end time makes the final levels last until then.
    if (endTimeNs > lastTimeNs_) {
        writeTime(endTimeNs);
    }
    std::fflush(out_);
    finished_ = true;
}

}  // namespace simulator
