// watch: poll values by name at a fixed interval, one line (or JSON document) a poll.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

#include "Error.h"
#include "Interrupt.h"
#include "RestartDetector.h"
#include "Subcommands.h"

namespace tolk {

namespace {

using nlohmann::ordered_json;

// Polls until `count` polls are done (0: no limit) or SIGINT/SIGTERM arrives.
void cmdWatch(ToolContext& tool, const std::vector<std::string>& names, unsigned intervalMs,
              unsigned count) {
    Session& s = tool.session();
    std::vector<Named> signals;
    for (const std::string& name : names) {
        signals.push_back(s.model().resolveSignal(name));
    }
    RestartDetector restarts(s);
    auto reportRestart = [&](double t, const std::string& message) {
        std::cerr << "tolk: " << message << std::endl;
        if (tool.json()) {
            tool.emit({{"time", t}, {"event", "restart"}, {"message", message}});
        }
    };
    auto lastLook = std::chrono::steady_clock::now();
    // A target that restarts while a request is under way never answers it, whether
    // the request was a poll or one of the look's own, so a request without a reply is
    // an error only when a fresh look finds no restart. What the cut-off reply may
    // still bring is dropped first, so the look starts on a quiet line.
    auto lookAfterLostReply = [&](double t) {
        s.client().drain(std::chrono::milliseconds(50), s.client().timeout());
        std::optional<std::string> restart = restarts.check();
        if (!restart) {
            return false;
        }
        lastLook = std::chrono::steady_clock::now();
        reportRestart(t, *restart);
        return true;
    };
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
            while (std::chrono::steady_clock::now() < due && !stopRequested()) {
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    due - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
            }
            if (stopRequested()) {
                break;
            }
        }
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ordered_json values;
        std::string line;
        char time[32];
        std::snprintf(time, sizeof(time), "%.3f", t);
        try {
            for (const Named& n : signals) {
                Value v = s.readValue(n);
                values[n.name] = valueJson(v);
                line += '\t' + formatValue(v);
            }
        } catch (const TimeoutError&) {
            if (!lookAfterLostReply(t)) {
                throw;
            }
            continue;
        }
        if (tool.json()) {
            tool.emit({{"time", t}, {"values", values}});
        } else {
            std::cout << time << line << std::endl;
        }
        // The look reads every parameter image, so it is taken at most once a second.
        if (std::chrono::steady_clock::now() - lastLook >= std::chrono::seconds(1)) {
            lastLook = std::chrono::steady_clock::now();
            try {
                if (std::optional<std::string> restart = restarts.check()) {
                    reportRestart(t, *restart);
                }
            } catch (const TimeoutError&) {
                if (!lookAfterLostReply(t)) {
                    throw;
                }
            }
        }
    }
    throwIfStopRequested();
}

}  // namespace

void addWatchCommand(CLI::App& app, Subcommands& subs) {
    struct WatchArgs {
        std::vector<std::string> names;
        unsigned interval = 500, count = 0;
    };
    auto args = std::make_shared<WatchArgs>();
    auto* watch = app.add_subcommand("watch", "poll values by name");
    watch->add_option("NAMES", args->names, "block fields, inports, outports")->required();
    watch->add_option("--interval", args->interval, "ms between polls (default 500)")
        ->check(CLI::Range(1u, 3600000u));
    watch->add_option("--count", args->count, "polls before stopping (default 0: until Ctrl-C)");
    subs.on(watch, [args](ToolContext& tool) {
        cmdWatch(tool, args->names, args->interval, args->count);
        return 0;
    });
}

}  // namespace tolk
