#include "simulator/Runner.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "sim/Board.h"
#include "simulator/SerialEndpoint.h"
#include "simulator/VcdWriter.h"

namespace simulator {

namespace {

constexpr uint64_t kMs = 1000000;

// After the end of stdin the run goes on until the bytes already sent have reached
// the firmware and its replies are out: the input is given time to be delivered, and
// the line must then stay quiet for a while. The cap ends a run that never quietens.
constexpr uint64_t kDrainAfterInputNs = 50 * kMs;
constexpr uint64_t kQuietLineNs = 20 * kMs;
constexpr uint64_t kDrainCapNs = 10000 * kMs;
constexpr uint64_t kMaxHostBacklog = 4096;  // bytes

void onStopSignal(int) {
    sim::Board::requestStop();
}

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A starter may have left them blocked (the mask survives exec); a run that cannot
    // be stopped is worse than one that stops when it was not meant to.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    // A host that goes away must not kill the simulator; the endpoints see EPIPE.
    signal(SIGPIPE, SIG_IGN);
}

double ms(uint64_t ns) {
    return static_cast<double>(ns) / 1e6;
}

class RunnerHooks : public sim::BoardHooks {
  public:
    RunnerHooks(const ChipProfile& chip, SerialEndpoint& endpoint, VcdWriter* vcd)
        : chip_(chip),
          endpoint_(endpoint),
          vcd_(vcd),
          initial_(chip.dumpedPins.size(), VcdWriter::Value::Undriven) {}

    void onUartTx(int usart, uint8_t byte, uint64_t timeNs) override {
        if (usart != chip_.hostUsart) {
            return;
        }
        lastTxNs_ = timeNs;
        endpoint_.send(&byte, 1);
    }

    void onPinChange(char port, int pin, sim::PinState state, uint64_t timeNs) override {
        lastEventNs_ = timeNs > lastEventNs_ ? timeNs : lastEventNs_;
        if (vcd_ == nullptr) {
            return;
        }
        int index = dumpIndex(port, pin);
        if (index < 0) {
            return;
        }
        // Levels reported at time 0 are the initial values of the dump.
        if (!vcdStarted_ && timeNs == 0) {
            initial_[static_cast<size_t>(index)] = dumpValue(state);
            return;
        }
        startDump();
        vcd_->change(index, dumpValue(state), timeNs);
    }

    // Only the dump looks at pins: without one, the firmware process reports none.
    bool wantsPinChanges(char port, int pin) const override {
        return vcd_ != nullptr && dumpIndex(port, pin) >= 0;
    }

    // None while the input is paused: its bytes stay unread, so the descriptor would
    // report them ready again at once.
    std::vector<int> hostInputDescriptors() const override {
        std::vector<int> fds;
        if (!inputPaused_) {
            for (const pollfd& p : endpoint_.waitDescriptors()) {
                fds.push_back(p.fd);
            }
        }
        if (chip_.outsideDescriptors) {
            for (int fd : chip_.outsideDescriptors()) {
                fds.push_back(fd);
            }
        }
        return fds;
    }

    void onWatchdogReset(uint64_t timeNs) override {
        std::fprintf(stderr, "%s: watchdog reset at %.3f ms, firmware restarted\n",
                     chip_.messagePrefix.c_str(), ms(timeNs));
    }

    void onSoftwareReset(uint64_t timeNs) override {
        std::fprintf(stderr, "%s: software reset at %.3f ms, firmware restarted\n",
                     chip_.messagePrefix.c_str(), ms(timeNs));
    }

    void onPinReset(uint64_t timeNs) override {
        std::fprintf(stderr, "%s: reset pin at %.3f ms, firmware restarted\n",
                     chip_.messagePrefix.c_str(), ms(timeNs));
    }

    void pollHostInput(sim::Board& board) override {
        uint64_t now = board.timeNs();
        // A host that sends faster than the line carries is held back while more than
        // kMaxHostBacklog bytes wait for the simulated receiver: its bytes stay with the
        // operating system instead of piling up here without bound.
        const size_t waiting = board.hostBytesWaiting(chip_.hostUsart);
        inputPaused_ = waiting > kMaxHostBacklog;
        endpoint_.setInputPaused(inputPaused_);
        received_.clear();
        endpoint_.service(received_);
        if (endpoint_.takeNewHost()) {
            // What the previous host sent and the line has not carried yet is lost with
            // its connection; the new host's first request must not wait behind it.
            board.discardHostBytes(chip_.hostUsart);
        }
        if (!received_.empty()) {
            board.sendToUart(chip_.hostUsart, received_.data(), received_.size());
        }
        if (endpoint_.inputEnded()) {
            // The line drains from the moment the receiver has taken the last host byte
            // (the board's own count, not an estimate from the byte time, which drifts
            // from the real baud rate over a long input).
            if (!inputEnded_) {
                inputEnded_ = true;
                inputEndedNs_ = now;
                drainUntilNs_ = UINT64_MAX;
            }
            if (drainUntilNs_ == UINT64_MAX && board.hostBytesWaiting(chip_.hostUsart) == 0) {
                drainUntilNs_ = now + kDrainAfterInputNs;
            }
            bool quiet = now >= lastTxNs_ + kQuietLineNs;
            // The cap also ends a run whose firmware never takes the bytes (its receiver
            // off); at most a few kilobytes can be waiting when the input ends.
            if ((drainUntilNs_ != UINT64_MAX && now >= drainUntilNs_ && quiet) ||
                now >= inputEndedNs_ + kDrainCapNs) {
                sim::Board::requestStop();
            }
        }
        if (chip_.serviceOutside) {
            chip_.serviceOutside();
        }
        flushDumpNowAndThen();
        lastEventNs_ = now > lastEventNs_ ? now : lastEventNs_;
    }

    // Completes the dump at the moment the run ended.
    void finish(uint64_t endNs) {
        if (vcd_ == nullptr) {
            return;
        }
        startDump();
        vcd_->finish(endNs > lastEventNs_ ? endNs : lastEventNs_);
    }

  private:
    static VcdWriter::Value dumpValue(sim::PinState state) {
        switch (state) {
            case sim::PinState::Low:
                return VcdWriter::Value::Low;
            case sim::PinState::High:
                return VcdWriter::Value::High;
            case sim::PinState::Floating:
                break;
        }
        return VcdWriter::Value::Undriven;
    }

    int dumpIndex(char port, int pin) const {
        for (size_t i = 0; i < chip_.dumpedPins.size(); ++i) {
            if (chip_.dumpedPins[i].port == port && chip_.dumpedPins[i].pin == pin) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    void startDump() {
        if (!vcdStarted_) {
            vcd_->start(initial_);
            vcdStarted_ = true;
        }
    }

    // Keeps the file on disk close to the run, for a viewer that reloads it.
    void flushDumpNowAndThen() {
        if (vcd_ == nullptr || !vcdStarted_) {
            return;
        }
        auto now = std::chrono::steady_clock::now();
        if (now - lastFlush_ >= std::chrono::milliseconds(200)) {
            vcd_->flush();
            lastFlush_ = now;
        }
    }

    const ChipProfile& chip_;
    SerialEndpoint& endpoint_;
    VcdWriter* vcd_;
    std::vector<VcdWriter::Value> initial_;
    bool vcdStarted_ = false;
    std::vector<uint8_t> received_;
    bool inputPaused_ = false;
    uint64_t lastTxNs_ = 0;
    uint64_t lastEventNs_ = 0;
    uint64_t inputEndedNs_ = 0;
    bool inputEnded_ = false;
    uint64_t drainUntilNs_ = 0;
    std::chrono::steady_clock::time_point lastFlush_ = std::chrono::steady_clock::now();
};

std::vector<std::string> pinNames(const ChipProfile& chip) {
    std::vector<std::string> names;
    for (const PinName& p : chip.dumpedPins) {
        names.push_back(pinName(p));
    }
    return names;
}

}  // namespace

std::string pinName(const PinName& pin) {
    return std::string("P") + pin.port + std::to_string(pin.pin);
}

int runSimulator(int argc, char** argv, const ChipProfile& chip) {
    return runSimulator(std::vector<std::string>(argv + 1, argv + argc), chip);
}

int runSimulator(const std::vector<std::string>& args, const ChipProfile& chip) {
    ChipDefaults defaults = chip.defaults;
    const sim::BoardOptions& boardDefaults = chip.board;
    defaults.buttonPin = pinName(chip.button);
    defaults.buttonLevelWhenPressed = chip.buttonLevelPressed ? "high" : "low";
    defaults.adcReading = boardDefaults.adcReading;
    defaults.tsCal1 = boardDefaults.tsCal1;
    defaults.tsCal2 = boardDefaults.tsCal2;
    for (const PinName& pin : chip.dumpedPins) {
        defaults.dumpedPins += (defaults.dumpedPins.empty() ? "" : ", ") + pinName(pin);
    }

    const char* program = defaults.programName.c_str();
    ParseResult parsed = parseCommandLine(args, defaults);
    switch (parsed.outcome) {
        case ParseResult::Outcome::Help:
            std::fputs(usageText(defaults).c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case ParseResult::Outcome::Error:
            std::fprintf(stderr, "%s: %s\nTry '%s --help' for the options.\n", program,
                         parsed.error.c_str(), program);
            return kExitUsage;
        case ParseResult::Outcome::Describe:
            if (chip.describe(stdout, chip.pointerSize) != 0) {
                return 1;
            }
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        case ParseResult::Outcome::Run:
            break;
    }
    const Options& options = parsed.options;

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> vcdFile(nullptr, std::fclose);
    std::unique_ptr<VcdWriter> vcd;
    if (!options.vcdPath.empty()) {
        vcdFile.reset(std::fopen(options.vcdPath.c_str(), "w"));
        if (!vcdFile) {
            std::fprintf(stderr, "%s: --vcd %s: %s\n", program, options.vcdPath.c_str(),
                         std::strerror(errno));
            return kExitUsage;
        }
        vcd = std::make_unique<VcdWriter>(vcdFile.get(), chip.imageName, pinNames(chip));
    }

    // Before the announcement: a host that has read it may stop the run at once, and a
    // stop requested before the board starts is still honoured.
    installSignalHandlers();
    std::string error;
    std::unique_ptr<SerialEndpoint> endpoint = openSerialEndpoint(options, error);
    if (!endpoint) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return 1;
    }
    std::fprintf(stderr, "%s\n", endpoint->announcement().c_str());
    std::fflush(stderr);

    sim::BoardOptions board = boardDefaults;
    board.realtime = options.speed == Speed::Realtime;
    board.adcReading = options.adcReading;
    board.tsCal1 = options.tsCal1;
    board.tsCal2 = options.tsCal2;
    board.stopAtNs = options.stopAfterNs;
    board.hangAtNs = options.hangAfterNs;
    bool buttonLevel = options.buttonPressed ? chip.buttonLevelPressed : !chip.buttonLevelPressed;
    bool listed = false;
    for (sim::PinLevel& input : board.inputs) {
        if (input.port == chip.button.port && input.pin == chip.button.pin) {
            input.level = buttonLevel;
            listed = true;
        }
    }
    if (!listed) {
        board.inputs.push_back({chip.button.port, chip.button.pin, buttonLevel});
    }

    RunnerHooks hooks(chip, *endpoint, vcd.get());
    sim::Board simulated(board);
    int status = chip.engine.run != nullptr
                     ? simulated.run(hooks, chip.engine)
                     : simulated.run(hooks, chip.firmwareEntry, chip.vectors);
    hooks.finish(simulated.timeNs());
    // Bounded so that a stopped run, host reading or not, is gone within a second.
    endpoint->drain(400);

    if (vcd && (vcd->failed() || std::fclose(vcdFile.release()) != 0)) {
        std::fprintf(stderr, "%s: writing %s failed\n", program, options.vcdPath.c_str());
        return 1;
    }
    if (status == 1) {
        std::fprintf(stderr, "%s: the firmware process ended unexpectedly\n", program);
    } else if (status != 0) {
        std::fprintf(stderr, "%s: the simulated board could not be started\n", program);
    }
    // Status 2 stays reserved for a bad command line.
    return status == 0 ? 0 : 1;
}

}  // namespace simulator
