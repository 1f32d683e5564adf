// Command line of the simulator executables.
//
// Both executables share one parser; what differs between them (program name, the
// chip's default sensor reading) comes in through ChipDefaults. Parsing never exits
// and never prints: it returns an outcome and, for a bad command line, a message that
// names the offending option and value, so the caller decides what goes to stderr.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simulator {

enum class SerialKind { Pty, Tcp, Stdio };
enum class Speed { Realtime, Max };

struct ChipDefaults {
    std::string programName;             // "firmware_f051_sim"
    std::string buttonPin;               // "PA0", only for the help text
    std::string buttonLevelWhenPressed;  // "high" or "low", only for the help text
    std::string dumpedPins = "";         // "PA0, PB0, ...", only for the help text
    // Defaults of the sensor reading and the calibration words; the executables take
    // them from the simulated board, where the reading stands for 30 degC.
    uint16_t adcReading = 0;
    uint16_t tsCal1 = 1760;  // reading at 30 degC
    uint16_t tsCal2 = 1320;  // reading at 110 degC
    // The usage line after the program name, a line that says what the program does,
    // and help lines for options the program takes itself (before these are parsed).
    std::string arguments = "[options]";
    std::string summary = "Runs the firmware natively on a simulated board.";
    std::string moreOptions = "";
};

struct Options {
    SerialKind serial = SerialKind::Pty;
    uint16_t tcpPort = 0;  // when serial is Tcp; 0: a free port the system picks
    Speed speed = Speed::Realtime;
    bool buttonPressed = false;
    uint16_t adcReading = 0;  // 0..4095
    uint16_t tsCal1 = 0;
    uint16_t tsCal2 = 0;
    std::string vcdPath;       // empty: no dump
    uint64_t stopAfterNs = 0;  // 0: run until a signal (or the end of stdin)
    uint64_t hangAfterNs = 0;  // 0: the watchdog hears every refresh
};

struct ParseResult {
    enum class Outcome { Run, Help, Describe, Error };
    Outcome outcome = Outcome::Run;
    Options options;
    std::string error;  // set when outcome is Error
};

// args excludes the program name.
ParseResult parseCommandLine(const std::vector<std::string>& args, const ChipDefaults& chip);

std::string usageText(const ChipDefaults& chip);

// Exit status for a bad command line.
constexpr int kExitUsage = 2;

}  // namespace simulator
