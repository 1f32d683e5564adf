// An image for board B (firmware_f072_sim: firmware_f072, or any other
// image for the board, QUARN_SIM_PROGRAM naming it) on a simulated STM32F072 board.
#include "ModelDescription.h"
#include "sim/Board.h"
#include "simulator/ChipProfiles.h"

int main(int argc, char** argv) {
    simulator::ChipProfile chip = simulator::f072Board(QUARN_SIM_PROGRAM);
    chip.describe = writeModelDescription;
    chip.firmwareEntry = firmwareMain;
    chip.vectors = sim::firmwareVectors();
    return simulator::runSimulator(argc, argv, chip);
}
