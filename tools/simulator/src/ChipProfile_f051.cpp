// Board A's profile, from the wiring its firmware states (BoardFacts.h).
#include "BoardFacts.h"
#include "simulator/ChipProfiles.h"

namespace simulator {

ChipProfile f051Board(const std::string& programName) {
    const PinName button{board::kButtonPort, board::kButtonPin};
    return ChipProfile{
        .defaults = {.programName = programName,
                     .buttonPin = pinName(button),
                     .buttonLevelWhenPressed = board::kButtonPressedLevel ? "high" : "low"},
        .f072 = false,
        .hostUsart = 1,
        .imageName = "firmware_f051",
        .dumpedPins = {{'A', 0}, {'B', 0}, {'C', 8}, {'C', 9}, {'A', 7}, {'A', 8}},
        .button = button,
        .buttonLevelPressed = board::kButtonPressedLevel,
        .describe = nullptr,
        .firmwareEntry = nullptr,
    };
}

}  // namespace simulator
