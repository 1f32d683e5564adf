// What the STM32F051 and the STM32F072 answer at each address, as the emulated core
// maps it: flash (aliased at 0 after reset), system memory with the factory
// calibration words, the option bytes, SRAM, and the register blocks of their
// reference manual's memory map. Every other address faults the core, as it would
// on the chip: the gaps between register blocks included.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/Board.h"

namespace emu {

struct AddressRange {
    uint32_t base;
    uint32_t size;
};

struct ChipMap {
    AddressRange flash;
    AddressRange systemMemory;  // boot loader and factory words, up to the option bytes
    AddressRange optionBytes;
    AddressRange sram;
    std::vector<AddressRange> registerBlocks;  // peripherals and the system control space
};

const ChipMap& chipMap(sim::Chip chip);

// Where the factory calibration words are read through the machine.
constexpr AddressRange kCalibrationWords{0x1FFFF400u, 0x400u};

}  // namespace emu
