// The two boards as the executables present them: chip, host USART, dumped pins and
// button, each from its board record. Shared by the native simulators and the
// emulators, which add what runs on the board (the linked firmware, or an engine with
// an image) and the description.
#pragma once

#include <string>

#include "BoardRecord.h"
#include "simulator/Runner.h"

namespace simulator {

// A board's profile as its record states it: chip, host USART, dumped pins, button
// and the simulated board's defaults; imageName names the pin dump's scope.
ChipProfile boardProfile(const BoardRecord& board, const std::string& imageName,
                         const std::string& programName);

ChipProfile f051Board(const std::string& programName);
ChipProfile f072Board(const std::string& programName);

}  // namespace simulator
