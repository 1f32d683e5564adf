/*
 * Starts an emulator and runs gdb or tolk against it, each as a child process whose output is
 * collected for the test. An EmulatorRun comes first: it learns two port numbers from the
 * emulator's stderr, which the caller then hands to runGdb() and runTolk(). Missing ports, a gdb
 * time-out and an exception from the tolk run are recorded as non-fatal test failures, so the
 * caller carries on with a zero port or whatever text there is.
 */
#include "support/GdbDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

namespace gdbtest {

namespace {

using Clock = std::chrono::steady_clock;

int msSince(Clock::time_point start) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

std::function<void(tools::Subprocess& gdb)> interruptAfter(int afterMs) {
    // The sleep runs on the thread that calls this, inside runGdb()'s read loop, so gdb's output
    // is not read and its time-out not checked until the signal is sent.
    return [afterMs](tools::Subprocess& gdb) {
        std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
        gdb.signal(SIGINT);
    };
}

EmulatorRun::EmulatorRun(const Image& image, const std::vector<std::string>& extra) {
    const std::regex gdbLine("gdb: tcp 127\\.0\\.0\\.1:([0-9]+)");
    const std::regex serialLine("serial: tcp 127\\.0\\.0\\.1:([0-9]+)");
    // Both ports are the system's pick, read back from the announcements.
    std::vector<std::string> argv = {image.emulator, image.elf, "--gdb",   "tcp:0", "--gdb-wait",
                                     "--serial",     "tcp:0",   "--speed", "max"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = std::make_unique<tools::Subprocess>(argv);
    const auto start = Clock::now();
    std::smatch gdb;
    std::smatch link;
    while (msSince(start) < 20000) {
        if (!process_->readOutput(out_, err_, 100)) {
            break;
        }
        // Searches all the text so far, since a line may arrive in pieces. The matches point into
        // err_, so the numbers are taken out before another read can change it.
        if (std::regex_search(err_, gdb, gdbLine) && std::regex_search(err_, link, serialLine)) {
            gdbPort_ = static_cast<uint16_t>(std::stoi(gdb[1]));
            serialPort_ = static_cast<uint16_t>(std::stoi(link[1]));
            break;
        }
    }
    // The ports are set together, so a zero here means that at least one announcement was missing.
    if (gdbPort_ == 0) {
        ADD_FAILURE() << image.emulator << " did not announce its ports: " << err_;
    }
}

const std::string& EmulatorRun::messages() {
    process_->readOutput(out_, err_, 10);
    return err_;
}

// In the shell line $0 is gdb-multiarch and $@ the arguments after it. The exec matters: gdb
// replaces the shell and keeps its process, so a signal sent through the Subprocess reaches gdb
// itself.
std::string runGdb(const Image& image, uint16_t port, const std::vector<std::string>& commands,
                   const GdbOptions& options) {
    // gdb's errors and the monitor's output go to stderr: one stream keeps them in
    // order with the rest.
    std::vector<std::string> argv = {"/bin/sh",
                                     "-c",
                                     "exec \"$0\" \"$@\" 2>&1",
                                     "gdb-multiarch",
                                     "--batch",
                                     "-nx",
                                     "-ex",
                                     "set pagination off",
                                     "-ex",
                                     "set confirm off",
                                     "-ex",
                                     "target remote 127.0.0.1:" + std::to_string(port)};
    for (const std::string& command : commands) {
        argv.push_back("-ex");
        argv.push_back(command);
    }
    argv.push_back(image.elf);
    tools::Subprocess gdb(argv);
    gdb.closeStdin();
    std::string out;
    const auto start = Clock::now();
    bool markerSeen = false;
    while (gdb.readOutput(out, out, 100)) {
        if (msSince(start) > options.timeoutMs) {
            ADD_FAILURE() << "gdb did not finish within " << options.timeoutMs << " ms; it wrote:\n"
                          << out;
            gdb.terminate();
            return out;
        }
        // The marker stays in `out` once printed, so the flag is what limits the callback to one
        // call.
        if (options.atMarker && !markerSeen && out.find(kMarker) != std::string::npos) {
            markerSeen = true;
            options.atMarker(gdb);
        }
    }
    gdb.finish();
    return out;
}

std::string runTolk(const Image& image, uint16_t serialPort, const std::vector<std::string>& args,
                    int timeoutMs) {
    std::vector<std::string> argv = {TOLK_EXE, "--port",
                                     "tcp:127.0.0.1:" + std::to_string(serialPort), "--model",
                                     image.description};
    argv.insert(argv.end(), args.begin(), args.end());
    try {
        return tools::runProgram(argv, timeoutMs);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        return {};
    }
}

}  // namespace gdbtest
