// firmware_f072_emu: a firmware_f072 image on an emulated STM32F072.
#include "emulator/EmulatorMain.h"
#include "simulator/ChipProfiles.h"

int main(int argc, char** argv) {
    return emulator::runEmulator(argc, argv, simulator::f072Board("firmware_f072_emu"));
}
