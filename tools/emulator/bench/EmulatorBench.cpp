// emulator_bench: the timing figures of real images on the emulated core.
//
//   emulator_bench [--json] [--samples N] EMULATOR IMAGE.elf [EMULATOR IMAGE.elf ...]
//
// For each image it runs the emulator twice, with the scope idle and with the scope
// recording 8 channels of 2 bytes in ring mode with a trigger armed that never fires,
// and reports from each run: the cycles of the sample interrupt from the start of its
// entry until the interrupted code resumes (from the emulator's exception log, at
// least N samples), CPU_Load against CPU_Scale as the firmware reports them over the
// link (memory reads of the two variables, found in the image's symbols), the high
// time of the timing pin in the value change dump (PB0, where the image has one),
// and the emulation speed as a multiple of real time. It adds the worst-case stack
// that the ARM build's stack check wrote beside the image.
//
// Samples from the first kSettleNs of a run are left out (the start-up), and in the
// scope run those until the configuration had arrived, as the firmware's millisecond
// tick read back after the configuration's reply tells. The figures cover the run's
// planned length; the host ends the run (the end of the emulator's input) once the
// firmware's tick has passed it and enough CPU_Load readings are in.
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Client.h"
#include "Scope.h"
#include "Subprocess.h"
#include "ToolError.h"
#include "Transport.h"
#include "WireBytes.h"
#include "WireScope.h"
#include "emu/ElfImage.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kSettleNs = 20'000'000;
constexpr uint64_t kConfigureNs = 200'000'000;
constexpr uint64_t kSamplePeriodNs = 100'000;
constexpr int kSampleException = 16 + 12;  // ADC1_COMP, IRQ 12
constexpr auto kReplyTimeout = std::chrono::milliseconds(60'000);
// The first readings can come before the first sample (0) or, in the scope run,
// before the configuration took effect; the median of the rest is what the host sees.
constexpr size_t kLoadReadingsDropped = 2;
constexpr size_t kLoadReadingsKept = 8;
constexpr size_t kLoadReadingsPerTick = 4;
// --stop-after only ends a run whose host never ends it: this much virtual time past
// the planned length.
constexpr uint64_t kRunCapNs = 60'000'000'000;

struct Stats {
    size_t count = 0;
    double min = 0;
    double median = 0;
    double max = 0;
};

Stats statsOf(std::vector<double> values) {
    Stats s;
    s.count = values.size();
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    s.min = values.front();
    s.max = values.back();
    s.median = values[values.size() / 2];
    return s;
}

json toJson(const Stats& s) {
    if (s.count == 0) {
        return nullptr;
    }
    return {{"count", s.count}, {"min", s.min}, {"median", s.median}, {"max", s.max}};
}

struct Scenario {
    std::string name;  // "idle", "scope"
    Stats cycles;
    Stats cpuLoad;
    std::optional<Stats> timingPinHighNs;
    double speed = 0;
    double virtualSeconds = 0;
};

struct ImageResult {
    std::string image;
    std::string elf;
    std::string handler;
    uint32_t cpuScale = 0;
    std::vector<Scenario> scenarios;
    std::optional<unsigned> stackWorstCase;
    std::optional<unsigned> stackAvailable;
};

[[noreturn]] void fail(const std::string& message) {
    throw tools::Error(message);
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return wire::readU32(b.data() + at);
}

// The running emulator's stdio as the host tool's link, so that the benchmark talks
// to the firmware through the tool's own client.
class EmulatorLink : public tolk::Transport {
  public:
    explicit EmulatorLink(tools::Subprocess& child) : child_(child) {}

    void write(const std::vector<uint8_t>& bytes) override {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::write(child_.stdinFd(), bytes.data() + sent, bytes.size() - sent);
            if (n <= 0) {
                fail("the emulator stopped taking requests");
            }
            sent += static_cast<size_t>(n);
        }
    }

    size_t read(uint8_t* buffer, size_t size, std::chrono::milliseconds timeout) override {
        if (used_ == out_.size()) {
            out_.clear();
            used_ = 0;
            // The run is over once its stdout has ended, even while stderr is still
            // open: no reply can come any more, so there is no time-out to wait out.
            if (child_.stdoutFd() < 0 ||
                !child_.readOutput(out_, err_, static_cast<int>(timeout.count())) ||
                (out_.empty() && child_.stdoutFd() < 0)) {
                fail("the emulator has ended: " + err_);
            }
        }
        const size_t n = std::min(size, out_.size() - used_);
        std::copy_n(out_.begin() + static_cast<std::ptrdiff_t>(used_), n, buffer);
        used_ += n;
        return n;
    }

    std::string describe() const override { return "the emulator's stdio"; }

    // Waits for the end of the run, keeping stderr.
    void drain() {
        while (child_.readOutput(out_, err_, 100)) {
        }
    }
    const std::string& errors() const { return err_; }

  private:
    tools::Subprocess& child_;
    std::string out_;
    std::string err_;
    size_t used_ = 0;
};

uint32_t readWord(tolk::Client& client, uint32_t address) {
    return le32(client.readMemory(address, 4, 4), 0);
}

std::string scratch(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/emulator-bench-" +
           std::to_string(::getpid()) + "-" + name;
}

uint32_t symbolAddress(const emu::ElfImage& image, const std::string& name) {
    const emu::Symbol* s = image.findSymbol(name);
    if (s == nullptr) {
        fail("the image has no symbol " + name);
    }
    return s->address;
}

// The HAL's millisecond tick (a static of the HAL: its name may be mangled).
const emu::Symbol* findTick(const emu::ElfImage& image) {
    for (const emu::Symbol& s : image.symbols()) {
        if (!s.function && s.size == 4 && s.name.find("uwTick") != std::string::npos &&
            s.name.find("Prio") == std::string::npos) {
            return &s;
        }
    }
    return nullptr;
}

// The scope configuration: ring mode, 8 channels of 2 bytes (consecutive words of the
// model object), a quarter of the buffer before the trigger, and a rising edge on a
// word that never changes (the first block's function ID), so the trigger stays
// armed and the scope records every sample.
std::vector<uint8_t> armedScopeImage(uint32_t model, uint32_t capacity) {
    tolk::ScopeConfig config;
    config.state = ScopeRingCapture;
    config.prescaler = 0;
    for (uint32_t i = 0; i < kScopeMaxChannels; ++i) {
        config.channels.push_back(tolk::ScopeSource::address(model + 2 * i, 2));
    }
    config.trigger = tolk::ScopeSource::address(model, 2);
    config.triggerFlags = tolk::triggerFlagsFor(tolk::ValueType::Int16);
    config.triggerLevel = 0x7FFF;
    config.triggerDelay = -static_cast<int32_t>(capacity / 16 / 4);
    config.triggerEdge = 1;  // rising
    return tolk::buildScopeImage(config);
}

Stats sampleCycles(const std::string& logPath, uint64_t fromNs, uint64_t toNs) {
    std::ifstream in(logPath);
    std::vector<double> cycles;
    int exception = 0;
    unsigned long long ns = 0;
    unsigned long long count = 0;
    while (in >> exception >> ns >> count) {
        if (exception == kSampleException && ns >= fromNs && ns < toNs) {
            cycles.push_back(static_cast<double>(count));
        }
    }
    return statsOf(cycles);
}

// High times of a pin in a value change dump, for pulses that begin from `fromNs` on
// and before `toNs`; nullopt when the dump does not carry the pin.
std::optional<Stats> pinHighTimes(const std::string& vcdPath, const std::string& pin,
                                  uint64_t fromNs, uint64_t toNs) {
    std::ifstream in(vcdPath);
    std::string line;
    std::string id;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string w, type, size, code, name;
        words >> w;
        if (w == "$var" && (words >> type >> size >> code >> name) && name == pin) {
            id = code;
        }
        if (w == "$enddefinitions") {
            break;
        }
    }
    if (id.empty()) {
        return std::nullopt;
    }
    std::vector<double> highs;
    uint64_t now = 0;
    uint64_t rose = 0;
    bool high = false;
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        if (line[0] == '#') {
            now = std::stoull(line.substr(1));
        } else if ((line[0] == '0' || line[0] == '1') && line.substr(1) == id) {
            if (line[0] == '1') {
                rose = now;
                high = true;
            } else if (high) {
                if (rose >= fromNs && rose < toNs) {
                    highs.push_back(static_cast<double>(now - rose));
                }
                high = false;
            }
        }
    }
    return statsOf(highs);
}

Scenario runScenario(const std::string& emulator, const std::string& elf,
                     const emu::ElfImage& image, bool scope, size_t samples, uint32_t& cpuScale) {
    Scenario result;
    result.name = scope ? "scope" : "idle";
    const std::string log = scratch(result.name + ".log");
    const std::string vcd = scratch(result.name + ".vcd");
    // The scope run leaves room for the configuration to arrive.
    const uint64_t spanNs = (samples + samples / 10 + 10) * kSamplePeriodNs;
    uint64_t runNs = kSettleNs + (scope ? kConfigureNs : 0) + spanNs;
    uint64_t fromNs = kSettleNs;
    const std::string stop = std::to_string((runNs + kRunCapNs) / 1000) + "us";
    const emu::Symbol* tick = findTick(image);
    if (tick == nullptr) {
        fail("the image has no millisecond tick (uwTick)");
    }
    const auto started = Clock::now();
    std::vector<double> loads;
    uint64_t watchedNs = 0;
    double watchedWall = 0;
    {
        tools::Subprocess child({emulator, elf, "--serial", "stdio", "--speed", "max",
                                 "--exception-log", log, "--vcd", vcd, "--stop-after", stop});
        EmulatorLink link(child);
        tolk::Client client(link, kReplyTimeout);
        const uint32_t loadAddress = symbolAddress(image, "CPU_Load");
        cpuScale = readWord(client, symbolAddress(image, "CPU_Scale"));
        if (scope) {
            const uint32_t model = symbolAddress(image, "quarnModel");
            // The scope's parameter ID: the parameter table's row for quarnScope is
            // found by asking the firmware for the status image under each candidate.
            bool armed = false;
            for (uint16_t id : {20, 21}) {
                std::vector<uint8_t> reply;
                try {
                    reply = client.readParameter(id);
                } catch (const tolk::RefusedError&) {
                    continue;  // no parameter under this ID
                }
                tolk::ScopeStatus status;
                try {
                    status = tolk::parseScopeStatus(reply);
                } catch (const tools::Error&) {
                    continue;  // a parameter, but not the scope's
                }
                try {
                    client.writeParameter(id, armedScopeImage(model, status.bufferCapacity));
                } catch (const tolk::RefusedError&) {
                    fail("the scope refused the configuration");
                }
                armed = true;
                const uint64_t ms = readWord(client, tick->address);
                fromNs = std::max(fromNs, (ms + 1) * 1'000'000);
                // A configuration that came late still leaves the samples' span.
                runNs = std::max(runNs, fromNs + spanNs);
                break;
            }
            if (!armed) {
                fail("no scope status image under parameter ID 20 or 21");
            }
        }
        // CPU_Load as the host sees it, read back to back (the link paces the
        // readings in virtual time, a few ms each) until the firmware's tick has
        // passed the planned length and enough readings are in. The emulator runs on
        // while the host sends nothing, so a host that loses the processor can find
        // the planned length over before its first reading: the run then lasts until
        // the readings are in, however busy the machine.
        while (watchedNs < runNs || loads.size() < kLoadReadingsDropped + kLoadReadingsKept) {
            for (size_t i = 0; i < kLoadReadingsPerTick; ++i) {
                loads.push_back(readWord(client, loadAddress));
            }
            watchedNs = uint64_t{readWord(client, tick->address)} * 1'000'000;
        }
        watchedWall = std::chrono::duration<double>(Clock::now() - started).count();
        // The end of its input ends the emulator's run once the line is quiet.
        child.closeStdin();
        link.drain();
        if (child.finish() != "exited with status 0") {
            fail("the emulator run failed: " + link.errors());
        }
    }
    result.virtualSeconds = static_cast<double>(runNs) / 1e9;
    result.speed = static_cast<double>(watchedNs) / 1e9 / watchedWall;
    result.cycles = sampleCycles(log, fromNs, runNs);
    result.cpuLoad = statsOf(std::vector<double>(
        loads.begin() + static_cast<std::ptrdiff_t>(kLoadReadingsDropped), loads.end()));
    result.timingPinHighNs = pinHighTimes(vcd, "PB0", fromNs, runNs);
    std::remove(log.c_str());
    std::remove(vcd.c_str());
    if (result.cycles.count < samples) {
        fail("only " + std::to_string(result.cycles.count) + " samples in the log of " + elf);
    }
    return result;
}

void readStackFigures(const std::string& elf, ImageResult& result) {
    const std::string path = elf.substr(0, elf.size() - 4) + ".stack.txt";
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) {
        return;
    }
    // "firmware_f051: worst-case stack 644 bytes of 4080 left: fits"
    const size_t at = line.find("worst-case stack ");
    unsigned worst = 0;
    unsigned available = 0;
    if (at != std::string::npos && std::sscanf(line.c_str() + at, "worst-case stack %u bytes of %u",
                                               &worst, &available) == 2) {
        result.stackWorstCase = worst;
        result.stackAvailable = available;
    }
}

ImageResult benchImage(const std::string& emulator, const std::string& elf, size_t samples) {
    emu::ElfImage image;
    std::string error;
    if (!image.load(elf, error)) {
        fail(error);
    }
    ImageResult result;
    result.elf = elf;
    const size_t slash = elf.find_last_of('/');
    result.image = elf.substr(slash == std::string::npos ? 0 : slash + 1);
    result.image = result.image.substr(0, result.image.find('.'));
    // The handler at the sample interrupt's vector.
    for (const emu::Segment& s : image.segments()) {
        const uint32_t slot = 4 * kSampleException;
        if (s.address == 0x08000000u && s.bytes.size() >= slot + 4) {
            const emu::Symbol* handler = image.functionAt(le32(s.bytes, slot) & ~1u);
            result.handler = handler != nullptr ? handler->name : "?";
        }
    }
    for (bool scope : {false, true}) {
        result.scenarios.push_back(
            runScenario(emulator, elf, image, scope, samples, result.cpuScale));
    }
    readStackFigures(elf, result);
    return result;
}

json toJson(const ImageResult& r) {
    json scenarios = json::object();
    for (const Scenario& s : r.scenarios) {
        scenarios[s.name] = {
            {"sampleInterruptCycles", toJson(s.cycles)},
            {"cpuLoad", toJson(s.cpuLoad)},
            {"timingPinHighNs", s.timingPinHighNs ? toJson(*s.timingPinHighNs) : json(nullptr)},
            {"speedTimesRealTime", std::round(s.speed * 100) / 100},
            {"virtualSeconds", s.virtualSeconds},
        };
    }
    json stack = nullptr;
    if (r.stackWorstCase) {
        stack = {{"worstCaseBytes", *r.stackWorstCase}, {"availableBytes", *r.stackAvailable}};
    }
    return {{"image", r.image},       {"elf", r.elf},           {"handler", r.handler},
            {"cpuScale", r.cpuScale}, {"scenarios", scenarios}, {"stack", stack}};
}

std::string triple(const Stats& s, const char* unit = "", double scale = 1.0) {
    if (s.count == 0) {
        return "-";
    }
    char text[96];
    std::snprintf(text, sizeof text, "%.0f / %.0f / %.0f%s", s.min * scale, s.median * scale,
                  s.max * scale, unit);
    return text;
}

void printText(const std::vector<ImageResult>& results) {
    for (const ImageResult& r : results) {
        std::printf("%s (%s)\n", r.image.c_str(), r.elf.c_str());
        std::printf("  sample interrupt %s, min / median / max\n", r.handler.c_str());
        for (const Scenario& s : r.scenarios) {
            const char* label = s.name == "idle" ? "scope idle" : "8 x 2 bytes, trigger armed";
            std::printf("  %-27s cycles entry to exit %-20s (%zu samples)\n", label,
                        triple(s.cycles).c_str(), s.cycles.count);
            char load[96];
            std::snprintf(load, sizeof load, "%s of %u (median %.1f %%)", triple(s.cpuLoad).c_str(),
                          r.cpuScale,
                          r.cpuScale != 0 ? 100.0 * s.cpuLoad.median / r.cpuScale : 0.0);
            std::printf("  %-27s CPU_Load / CPU_Scale  %s\n", "", load);
            std::printf(
                "  %-27s timing pin PB0 high   %s\n", "",
                s.timingPinHighNs ? triple(*s.timingPinHighNs, " ns").c_str() : "(no timing pin)");
            std::printf("  %-27s emulation speed       %.2f x real time\n", "", s.speed);
        }
        if (r.stackWorstCase) {
            std::printf("  worst-case stack %u of %u bytes\n", *r.stackWorstCase,
                        *r.stackAvailable);
        }
    }
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "Usage: %s [--json] [--samples N] EMULATOR IMAGE.elf [EMULATOR IMAGE.elf ...]\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // A run that has ended shows as a failed write, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    bool asJson = false;
    size_t samples = 10000;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            asJson = true;
        } else if (arg == "--samples" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || n == 0 || n > 10'000'000) {
                return usage(argv[0]);
            }
            samples = n;
        } else if (arg.rfind("-", 0) == 0) {
            return usage(argv[0]);
        } else {
            rest.push_back(arg);
        }
    }
    if (rest.empty() || rest.size() % 2 != 0) {
        return usage(argv[0]);
    }
    try {
        std::vector<ImageResult> results;
        for (size_t i = 0; i < rest.size(); i += 2) {
            results.push_back(benchImage(rest[i], rest[i + 1], samples));
        }
        if (asJson) {
            json all = json::array();
            for (const ImageResult& r : results) {
                all.push_back(toJson(r));
            }
            std::printf("%s\n",
                        json{{"samplesPerScenario", samples}, {"images", all}}.dump(2).c_str());
        } else {
            printText(results);
        }
    } catch (const tools::Error& e) {
        std::fprintf(stderr, "emulator_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
