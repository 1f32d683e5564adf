/*
 * Turns an emulator command line into a run of the simulator with an emulated core as its engine.
 * The first argument is the image; the engine's own options are picked out into the settings and
 * the remaining words go on to the simulator unchanged. The order matters: options are parsed, the
 * image is loaded and checked against the chip, the exception log and the debug session are
 * opened, and only then is the engine made from the finished settings and run. The image, the
 * settings, the debug session and the description path are static state of the process.
 */
#include "emulator/EmulatorMain.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ExceptionLog.h"
#include "Session.h"
#include "emu/Core.h"
#include "emu/Engine.h"

namespace emulator {

namespace {

constexpr const char* kMoreOptions =
    "  --flash-wait modelled|none   charge the flash wait states the firmware sets\n"
    "                               (default modelled)\n"
    "  --multiplier single|small    MULS in 1 cycle or in 32 (default single)\n"
    "  --exception-log FILE         one line per handler run: the exception number, the\n"
    "                               time (ns) its entry began, and its cycles from there\n"
    "                               to the resumption of the interrupted code\n"
    "  --inject-fault TIME          test fault: at this virtual time the core makes an\n"
    "                               unaligned word load in thread mode\n"
    "  --gdb tcp:PORT               serve GDB's remote protocol on 127.0.0.1:PORT (0: a\n"
    "                               free port, announced on stderr)\n"
    "  --gdb-wait                   with --gdb: hold the image at its reset vector until\n"
    "                               GDB continues it\n";

// The description the image's build wrote beside it (IMAGE.json for IMAGE.elf).
std::string gDescriptionPath;

// The callback receives just a stream and an integer it ignores, so the path reaches it through
// gDescriptionPath, which runEmulator sets once the options are parsed. The file is copied byte
// for byte; a missing file or a short write gives 1.
int describeImage(std::FILE* out, int) {
    std::ifstream in(gDescriptionPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: no model description (the image's build writes it)\n",
                     gDescriptionPath.c_str());
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return std::fwrite(text.data(), 1, text.size(), out) == text.size() ? 0 : 1;
}

// "out/app.elf" gives "out/app.json". A name without the suffix, or one that is nothing but the
// suffix, keeps all its characters: "app.bin" gives "app.bin.json".
std::string descriptionPathFor(const std::string& image) {
    const std::string suffix = ".elf";
    if (image.size() > suffix.size() &&
        image.compare(image.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return image.substr(0, image.size() - suffix.size()) + ".json";
    }
    return image + ".json";
}

// A number without a unit counts as milliseconds, so "20" and "20ms" both give 20,000,000 ns.
// Signs, fractions, a unit without a number and zero all give nullopt.
std::optional<uint64_t> parseTimeNs(const std::string& text) {
    struct Unit {
        const char* suffix;
        uint64_t scale;
    };
    // "s" has to stay last: the other suffixes end in it too, so tried first it would cut "20ms"
    // to "20m", which the digit check refuses.
    static const Unit units[] = {{"ns", 1}, {"us", 1000}, {"ms", 1000000}, {"s", 1000000000}};
    std::string digits = text;
    uint64_t scale = 1000000;
    for (const Unit& unit : units) {
        const size_t n = std::strlen(unit.suffix);
        if (text.size() > n && text.compare(text.size() - n, n, unit.suffix) == 0) {
            digits = text.substr(0, text.size() - n);
            scale = unit.scale;
            break;
        }
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        digits.size() > 12) {
        return std::nullopt;
    }
    const uint64_t value = std::stoull(digits);
    if (value == 0) {
        return std::nullopt;
    }
    return value * scale;
}

// "tcp:PORT", PORT 0..65535.
std::optional<uint16_t> parseGdbEndpoint(const std::string& text) {
    const std::string prefix = "tcp:";
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    if (text.rfind(prefix, 0) != 0) {
        return std::nullopt;
    }
    const std::string digits = text.substr(prefix.size());
    // Five digits at most keep stoul within its range; "tcp:99999" still gets through here and is
    // refused by the comparison with 65535.
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long port = std::stoul(digits);
    if (port > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(port);
}

int usageError(const std::string& program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for the options.\n", program.c_str(),
                 message.c_str(), program.c_str());
    return simulator::kExitUsage;
}

}  // namespace

int runEmulator(int argc, char** argv, simulator::ChipProfile chip) {
    const std::string program = chip.defaults.programName;
    chip.defaults.arguments = "IMAGE.elf [options]";
    chip.defaults.summary =
        "Runs a firmware image (the ELF file the ARM build writes) on an emulated\n"
        "Cortex-M0 attached to the simulated board.";
    chip.defaults.moreOptions = kMoreOptions;
    chip.messagePrefix = program;
    // Pointers in the image are 32 bits wide on a Cortex-M0, whatever their size on the host.
    chip.pointerSize = 4;
    chip.describe = describeImage;

    std::vector<std::string> args(argv + 1, argv + argc);
    // Help is answered before an image is asked for, and after the chip's texts are filled in, so
    // it lists the engine's options as well.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        return simulator::runSimulator(args, chip);
    }
    if (args.empty() || args[0].rfind("-", 0) == 0) {
        return usageError(program, "the image (IMAGE.elf) comes first");
    }
    const std::string imagePath = args[0];
    args.erase(args.begin());

    // Static because the settings keep a pointer to the image, which therefore has to stay at one
    // address for as long as the engine may use it.
    static emu::ElfImage image;
    static emu::EngineSettings settings;
    settings.image = &image;
    settings.programName = chip.messagePrefix.c_str();
    std::string logPath;
    std::optional<uint16_t> gdbPort;
    bool gdbWait = false;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        // The one engine option without a value, so it is handled before the check that a value
        // follows.
        if (name == "--gdb-wait") {
            gdbWait = true;
            continue;
        }
        const bool ours = name == "--flash-wait" || name == "--multiplier" ||
                          name == "--exception-log" || name == "--inject-fault" || name == "--gdb";
        if (!ours) {
            // Help after the image is passed on alone, without the words collected so far.
            if (name == "--help" || name == "-h") {
                return simulator::runSimulator({name}, chip);
            }
            // Words not known here keep their order, so "--speed max --gdb tcp:0" leaves "--speed
            // max" for the simulator to judge.
            rest.push_back(name);
            continue;
        }
        if (i + 1 >= args.size()) {
            return usageError(program, "option " + name + " needs a value");
        }
        const std::string value = args[++i];
        if (name == "--flash-wait") {
            if (value != "modelled" && value != "none") {
                return usageError(program,
                                  "--flash-wait '" + value + "': expected modelled or none");
            }
            settings.core.flashWaitStates = value == "modelled";
        } else if (name == "--multiplier") {
            if (value != "single" && value != "small") {
                return usageError(program,
                                  "--multiplier '" + value + "': expected single or small");
            }
            settings.core.singleCycleMultiplier = value == "single";
        } else if (name == "--gdb") {
            gdbPort = parseGdbEndpoint(value);
            if (!gdbPort) {
                return usageError(program, "--gdb '" + value + "': expected tcp:PORT");
            }
        } else if (name == "--exception-log") {
            if (value.empty()) {
                return usageError(program, "--exception-log needs a file name");
            }
            logPath = value;
        } else {
            // Only --inject-fault is left at this point. A name added to the list above needs a
            // branch of its own, or its value would be parsed as a time.
            const auto ns = parseTimeNs(value);
            if (!ns) {
                return usageError(program, "--inject-fault '" + value +
                                               "': expected a positive time such as 20ms");
            }
            settings.injectFaultAtNs = *ns;
        }
    }

    // Tested after the loop so that the two options may come in either order.
    if (gdbWait && !gdbPort) {
        return usageError(program, "--gdb-wait needs --gdb");
    }
    gDescriptionPath = descriptionPathFor(imagePath);
    std::string error;
    if (!image.load(imagePath, error)) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        return 1;
    }
    if (!emu::imageFitsChip(image, chip.board.chip, error)) {
        std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), imagePath.c_str(), error.c_str());
        return 1;
    }
    // Declared outside the condition because the log has to last through the run: its writer is
    // handed to the engine, and finish is called after the simulator returns.
    ExceptionLog log;
    if (!logPath.empty()) {
        if (!log.open(logPath, error)) {
            std::fprintf(stderr, "%s: --exception-log %s: %s\n", program.c_str(), logPath.c_str(),
                         error.c_str());
            return simulator::kExitUsage;
        }
        settings.exceptionLog = log.writer();
    }
    // Opened before the board starts: every firmware process of the run shares it.
    static gdbserver::DebugSession debug;
    if (gdbPort) {
        if (!debug.open(*gdbPort, gdbWait, error)) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
            return 1;
        }
        // The port is asked of the session and not taken from the option: with "tcp:0" the number
        // is known only after open.
        std::fprintf(stderr, "gdb: tcp 127.0.0.1:%u\n", static_cast<unsigned>(debug.port()));
        settings.supervisor = debug.supervisor();
        // The lambdas need no capture because the session is static; they let the simulator's loop
        // serve the debugger.
        chip.serviceOutside = [] { debug.poll(); };
        chip.outsideDescriptors = [] { return debug.descriptors(); };
    }
    // Made after the last change to the settings, so that it sees the log writer and the
    // supervisor.
    chip.engine = emu::firmwareEngine(settings);
    int status = simulator::runSimulator(rest, chip);
    // A log that could not be written in full turns even a successful run into status 1, so a
    // script does not take it for complete.
    if (!logPath.empty() && !log.finish(error)) {
        std::fprintf(stderr, "%s: --exception-log %s: writing failed: %s\n", program.c_str(),
                     logPath.c_str(), error.c_str());
        status = 1;
    }
    return status;
}

}  // namespace emulator
