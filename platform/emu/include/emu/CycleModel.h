// Cycle costs of the Cortex-M0's instructions (ARMv6-M Thumb), by instruction class
// as ARM documents them for the core: one cycle for data processing, two for a
// single load or store, 1 + N for a load, store, push or pop of N registers, three
// for a taken branch (the pipeline refills), four for BL, and so on. With the
// single-cycle multiplier MULS takes one cycle, with the small one 32.
//
// Flash wait states are counted apart: every access that has to wait for flash on
// its own - the fetch after a taken branch, a pc-relative literal load - is one
// "flash access", and costs the wait states the flash interface is set to. Straight
// fetches are hidden by the prefetch (two 16-bit instructions per 32-bit fetch).
// Loads through a register that happen to read flash (constant tables) are not
// seen by a decoder and cost no wait state.
#pragma once

#include <cstdint>

namespace emu {

struct InstructionCost {
    uint8_t cycles = 1;         // on zero-wait memory; a conditional branch not taken
    uint8_t flashAccesses = 0;  // accesses that pay the flash wait states
    uint8_t size = 2;           // bytes
    bool conditionalBranch = false;
    bool waitForInterrupt = false;
};

// A conditional branch that is taken costs this much more, and one flash access.
constexpr uint32_t kTakenBranchExtraCycles = 2;

// The cost of the instruction whose first halfword is `first` (`second`: the next
// halfword, used when `first` begins a 32-bit encoding).
InstructionCost instructionCost(uint16_t first, uint16_t second, bool singleCycleMultiplier);

// Sum over a straight run of instructions, as the engine translates them.
struct BlockCost {
    uint32_t cycles = 0;
    uint32_t flashAccesses = 0;
    uint32_t instructions = 0;
    bool endsInConditionalBranch = false;
};
// `code` holds `size` bytes of instructions starting at a halfword boundary.
BlockCost blockCost(const uint8_t* code, uint32_t size, bool singleCycleMultiplier);

}  // namespace emu
