/*
 * Turns a board record into the profile that the runner works from. The fields describe and
 * firmwareEntry start out null, so the executable must set describe, and either firmwareEntry or
 * engine.run, before it hands the profile to runSimulator().
 */
#include "simulator/ChipProfiles.h"

#include "SimulatedBoard.h"

namespace simulator {

ChipProfile boardProfile(const BoardRecord& board, const std::string& imageName,
                         const std::string& programName) {
    ChipProfile profile{
        .defaults = {},
        .board = simulatedBoard(board),
        .hostUsart = board.hostUsart,
        .imageName = imageName,
        .dumpedPins = {},
        .button = {board.button.port, board.button.pin},
        .buttonLevelPressed = board.buttonPressedLevel,
        .describe = nullptr,
        .firmwareEntry = nullptr,
    };
    profile.defaults.programName = programName;
    for (uint8_t i = 0; i < board.dumpedPinCount; ++i) {
        profile.dumpedPins.push_back({board.dumpedPins[i].port, board.dumpedPins[i].pin});
    }
    return profile;
}

}  // namespace simulator
