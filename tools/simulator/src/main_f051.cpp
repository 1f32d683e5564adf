// firmware_f051_sim: firmware_f051 on a simulated STM32F051 board.
#include "BoardFacts.h"
#include "ModelDescription.h"
#include "sim/Board.h"
#include "simulator/Runner.h"

int main(int argc, char** argv) {
    const simulator::PinName button{board::kButtonPort, board::kButtonPin};
    const char* pressedLevel = board::kButtonPressedLevel ? "high" : "low";
    const simulator::ChipProfile chip{
        .defaults = {.programName = "firmware_f051_sim",
                     .buttonPin = simulator::pinName(button),
                     .buttonLevelWhenPressed = pressedLevel},
        .f072 = false,
        .hostUsart = 1,
        .imageName = "firmware_f051",
        .dumpedPins = {{'A', 0}, {'B', 0}, {'C', 8}, {'C', 9}, {'A', 7}, {'A', 8}},
        .button = button,
        .buttonLevelPressed = board::kButtonPressedLevel,
        .describe = writeModelDescription,
        .firmwareEntry = firmwareMain,
    };
    return simulator::runSimulator(argc, argv, chip);
}
