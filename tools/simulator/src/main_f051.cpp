// firmware_f051_sim: firmware_f051 on a simulated STM32F051 board.
#include "ModelDescription.h"
#include "sim/Board.h"
#include "simulator/ChipProfiles.h"

// The board function supplies the base profile; description, entry point and vectors must be
// filled in before runSimulator() takes it.
int main(int argc, char** argv) {
    simulator::ChipProfile chip = simulator::f051Board("firmware_f051_sim");
    chip.describe = writeModelDescription;
    chip.firmwareEntry = firmwareMain;
    chip.vectors = sim::firmwareVectors();
    return simulator::runSimulator(argc, argv, chip);
}
