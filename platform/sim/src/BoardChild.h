// The child side of the forked board: the process that runs the firmware on a fresh
// machine, from its entry until a reset or a stop ends it.
#pragma once

#include <cstdint>

#include "BoardChannel.h"
#include "sim/Board.h"
#include "sim/Machine.h"

namespace sim::board {

// What a child starts from: the options it runs with (the outside levels on the
// input pins included), the virtual time its machine starts at, the cause of the
// reset that started it, the pins it reports, and the record it shares with the
// parent.
struct ChildStart {
    BoardOptions options;
    uint64_t startNs = 0;
    ResetCause cause = ResetCause::PowerOn;
    FirmwareVectors vectors{};
    FirmwareEngine engine{};  // set: runs in place of the native firmware
    PinMask reportedPins;
    SharedState* shared = nullptr;
};

// Runs in the freshly forked child and never returns: reports what the machine does
// over `fd` and takes the parent's input from it (in lockstep while anything
// crosses, see BoardChild.cpp), and ends the process at a reset, a stop, or when the
// parent is gone.
[[noreturn]] void runFirmwareChild(int fd, const ChildStart& start, int (*firmwareEntry)());

}  // namespace sim::board
