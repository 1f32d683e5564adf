// Board B's profile, from the wiring its firmware states (BoardFacts.h).
#include "BoardFacts.h"
#include "simulator/ChipProfiles.h"

namespace simulator {

ChipProfile f072Board(const std::string& programName) {
    const PinName button{board::kButtonPort, board::kButtonPin};
    return ChipProfile{
        .defaults = {.programName = programName,
                     .buttonPin = pinName(button),
                     .buttonLevelWhenPressed = board::kButtonPressedLevel ? "high" : "low"},
        .f072 = true,
        .hostUsart = 2,
        .imageName = "firmware_f072",
        .dumpedPins = {{'C', 13}, {'A', 5}},
        .button = button,
        .buttonLevelPressed = board::kButtonPressedLevel,
        .describe = nullptr,
        .firmwareEntry = nullptr,
    };
}

}  // namespace simulator
