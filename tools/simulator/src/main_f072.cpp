// firmware_f072_sim: firmware_f072 on a simulated STM32F072 board.
#include "ModelDescription.h"
#include "sim/Board.h"
#include "simulator/Runner.h"

int main(int argc, char** argv) {
    const simulator::ChipProfile chip{
        .defaults = {.programName = "firmware_f072_sim",
                     .buttonPin = "PC13",
                     .buttonLevelWhenPressed = "low"},
        .f072 = true,
        .hostUsart = 2,
        .imageName = "firmware_f072",
        .dumpedPins = {{'C', 13}, {'A', 5}},
        .button = {'C', 13},
        .buttonLevelPressed = false,
        .describe = writeModelDescription,
        .firmwareEntry = firmwareMain,
    };
    return simulator::runSimulator(argc, argv, chip);
}
