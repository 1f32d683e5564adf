// The shared body of the emulator executables: `PROGRAM IMAGE.elf [options]` runs
// the image on the emulated core of the simulated board, with the simulator's whole
// command line (serial endpoint, speed, pins, dump, stop and hang) and a few options
// of the engine's own.
#pragma once

#include "simulator/Runner.h"

namespace emulator {

int runEmulator(int argc, char** argv, simulator::ChipProfile chip);

}  // namespace emulator
