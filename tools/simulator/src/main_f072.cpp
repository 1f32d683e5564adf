// firmware_f072_sim: firmware_f072 on a simulated STM32F072 board.
#include "BoardFacts.h"
#include "ModelDescription.h"
#include "sim/Board.h"
#include "simulator/Runner.h"

int main(int argc, char** argv) {
    const simulator::PinName button{board::kButtonPort, board::kButtonPin};
    const char* pressedLevel = board::kButtonPressedLevel ? "high" : "low";
    const simulator::ChipProfile chip{
        .defaults = {.programName = "firmware_f072_sim",
                     .buttonPin = simulator::pinName(button),
                     .buttonLevelWhenPressed = pressedLevel},
        .f072 = true,
        .hostUsart = 2,
        .imageName = "firmware_f072",
        .dumpedPins = {{'C', 13}, {'A', 5}},
        .button = button,
        .buttonLevelPressed = board::kButtonPressedLevel,
        .describe = writeModelDescription,
        .firmwareEntry = firmwareMain,
    };
    return simulator::runSimulator(argc, argv, chip);
}
