// The shared body of the simulator and emulator executables: parses the command
// line, opens the serial endpoint and the pin dump, runs the firmware on the
// simulated board until a signal (or the end of stdin, or --stop-after) ends the run,
// and returns the exit status. Each executable only says which chip, pins and
// firmware (native, or an image on an engine) it carries.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sim/Board.h"
#include "simulator/Options.h"

namespace simulator {

struct PinName {
    char port;  // 'A', 'B', 'C'
    int pin;    // 0..15
};

struct ChipProfile {
    // The program's name and help texts; the runner adds the board's button, pins and
    // sensor defaults to them.
    ChipDefaults defaults;
    // The simulated board before the command line: its chip, the button's resting
    // level and the sensor reading.
    sim::BoardOptions board;
    int hostUsart;          // the USART wired to the host link: 1 or 2
    std::string imageName;  // "firmware_f051": the scope name in the pin dump
    std::vector<PinName> dumpedPins;
    PinName button;
    bool buttonLevelPressed;  // the level the button pin reads while pressed
    // Writes the model description; returns 0, or non-zero after a message on stderr.
    int (*describe)(std::FILE* out, int pointerSize);
    // What runs on the board: the natively linked firmware, or (when engine.run is
    // set) an engine that executes the image.
    int (*firmwareEntry)();
    sim::FirmwareVectors vectors = {};  // the linked firmware's handlers
    sim::FirmwareEngine engine = {};
    // Pointer size of the target the description is for: 8 natively, 4 for the chip.
    int pointerSize = 8;
    // Prefix of the messages on stderr ("simulator: watchdog reset ...").
    std::string messagePrefix = "simulator";
    // When set, called with every look at the host's input (at least every
    // millisecond of wall time, also while the firmware is held, and at once when one
    // of outsideDescriptors() is ready): serves another connection of the board's
    // outside world, a debugger's.
    std::function<void()> serviceOutside = {};
    std::function<std::vector<int>()> outsideDescriptors = {};
};

int runSimulator(int argc, char** argv, const ChipProfile& chip);
// The same with the arguments after the program name (and after any the caller took).
int runSimulator(const std::vector<std::string>& args, const ChipProfile& chip);

std::string pinName(const PinName& pin);

}  // namespace simulator
