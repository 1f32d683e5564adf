// firmware_f051_emu: a firmware_f051 image on an emulated STM32F051.
#include "emulator/EmulatorMain.h"
#include "simulator/ChipProfiles.h"

int main(int argc, char** argv) {
    return emulator::runEmulator(argc, argv, simulator::f051Board("firmware_f051_emu"));
}
