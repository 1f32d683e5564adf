// firmware_f051_sim: firmware_f051 on a simulated STM32F051 board.
#include "ModelDescription.h"
#include "sim/Board.h"
#include "simulator/Runner.h"

int main(int argc, char** argv) {
    const simulator::ChipProfile chip{
        .defaults = {.programName = "firmware_f051_sim",
                     .buttonPin = "PA0",
                     .buttonLevelWhenPressed = "high"},
        .f072 = false,
        .hostUsart = 1,
        .imageName = "firmware_f051",
        .dumpedPins = {{'A', 0}, {'B', 0}, {'C', 8}, {'C', 9}, {'A', 7}, {'A', 8}},
        .button = {'A', 0},
        .buttonLevelPressed = true,
        .describe = writeModelDescription,
        .firmwareEntry = firmwareMain,
    };
    return simulator::runSimulator(argc, argv, chip);
}
