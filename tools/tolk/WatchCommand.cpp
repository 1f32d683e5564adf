// watch: poll values by name at a fixed interval, one line (or JSON document) a poll.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "Commands.h"
#include "Interrupt.h"

namespace tolk {

namespace {

using nlohmann::ordered_json;

}  // namespace

// Every name is resolved before the header is printed and before the first read. The columns keep
// the order of the arguments, and the same vector drives the header and each row.
void cmdWatch(ToolContext& tool, const std::vector<std::string>& names, unsigned intervalMs,
              unsigned count) {
    Session& s = tool.session();
    std::vector<Named> signals;
    for (const std::string& name : names) {
        signals.push_back(s.model().resolveSignal(name));
    }
    if (!tool.json()) {
        std::cout << "time_s";
        for (const Named& n : signals) {
            std::cout << '\t' << n.name;
        }
        std::cout << std::endl;
    }
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; (count == 0 || i < count) && !stopRequested(); ++i) {
        if (i > 0) {
            // In short steps, so that a stop signal is seen within one of them.
            const auto due = start + std::chrono::milliseconds(intervalMs) * i;
            // The due time is counted from the start, not from the last poll, so the time spent
            // reading does not add up: at 200 ms, poll 3 is due at 600 ms. When the reads take
            // longer than the interval, the due time has passed and the next poll follows at once.
            while (std::chrono::steady_clock::now() < due && !stopRequested()) {
                // The deadline can pass between the test and this line; a negative duration makes
                // sleep_for return at once.
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    due - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
            }
            if (stopRequested()) {
                break;
            }
        }
        // Taken before the reads, so one time stands for all values of the row.
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ordered_json values;
        std::string line;
        char time[32];
        std::snprintf(time, sizeof(time), "%.3f", t);
        for (const Named& n : signals) {
            Value v = s.readValue(n);
            // Keyed by name: a signal named twice makes two columns in the text but one entry
            // here.
            values[n.name] = valueJson(v);
            line += '\t' + formatValue(v);
        }
        if (tool.json()) {
            tool.emit({{"time", t}, {"values", values}});
        } else {
            // endl flushes, so a reader on a pipe sees each poll as it happens.
            std::cout << time << line << std::endl;
        }
    }
    throwIfStopRequested();
}

}  // namespace tolk
