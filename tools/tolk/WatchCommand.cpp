// watch: poll values by name at a fixed interval, one line (or JSON document) a poll.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include "Commands.h"

namespace tolk {

namespace {

using nlohmann::ordered_json;

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) {
    interrupted = 1;
}

}  // namespace

void cmdWatch(ToolContext& tool, const std::vector<std::string>& names, unsigned intervalMs,
              unsigned count) {
    Session& s = tool.session();
    std::vector<Named> signals;
    for (const std::string& name : names) {
        signals.push_back(s.model().resolveSignal(name));
    }
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    if (!tool.json()) {
        std::cout << "time_s";
        for (const Named& n : signals) {
            std::cout << '\t' << n.name;
        }
        std::cout << std::endl;
    }
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; (count == 0 || i < count) && interrupted == 0; ++i) {
        if (i > 0) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(intervalMs) * i);
        }
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ordered_json values;
        std::string line;
        char time[32];
        std::snprintf(time, sizeof(time), "%.3f", t);
        for (const Named& n : signals) {
            Value v = s.readValue(n);
            values[n.name] = valueJson(v);
            line += '\t' + formatValue(v);
        }
        if (tool.json()) {
            tool.emit({{"time", t}, {"values", values}});
        } else {
            std::cout << time << line << std::endl;
        }
    }
}

}  // namespace tolk
