// The two boards as the executables present them: chip, host USART, dumped pins and
// button. Shared by the native simulators and the emulators, which add what runs on
// the board (the linked firmware, or an engine with an image) and the description.
#pragma once

#include <string>

#include "simulator/Runner.h"

namespace simulator {

ChipProfile f051Board(const std::string& programName);
ChipProfile f072Board(const std::string& programName);

}  // namespace simulator
