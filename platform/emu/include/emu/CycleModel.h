// Cycle costs of the Cortex-M0's instructions (ARMv6-M Thumb), by instruction class
// as ARM documents them for the core: one cycle for data processing, two for a
// single load or store, 1 + N for a load, store, push or pop of N registers, three
// for a taken branch (the pipeline refills), four for BL, and so on. With the
// single-cycle multiplier MULS takes one cycle, with the small one 32.
//
// Flash wait states are counted apart, by the core, since they depend on where an
// access goes: the fetch that refills the pipeline after a branch waits when its
// target is in flash, and so does every data read from flash (a literal or a
// constant table). Straight fetches are hidden by the prefetch (two 16-bit
// instructions per 32-bit fetch); code and data in SRAM never wait. For the refill
// the decoder says where the branch goes when the instruction says it (B, BL) and
// that it goes somewhere only known when it runs otherwise (BX, BLX, POP {pc}, a
// write to the pc).
#pragma once

#include <cstdint>

namespace emu {

enum class Refill : uint8_t {
    None,     // no branch, or a conditional one (the core sees whether it is taken)
    Static,   // to `target`
    Dynamic,  // to wherever the next block starts
};

// Hints the engine ends a block at and leaves to the core.
enum class Hint : uint8_t { None, WaitForInterrupt, WaitForEvent, Yield };

struct InstructionCost {
    uint8_t cycles = 1;  // on zero-wait memory; a conditional branch not taken
    uint8_t size = 2;    // bytes
    Refill refill = Refill::None;
    int32_t targetOffset = 0;  // Static: the target less the instruction's address
    bool conditionalBranch = false;
    uint8_t condition = 0;  // of a conditional branch: the condition code
    Hint hint = Hint::None;
    bool sendEvent = false;
    uint8_t accesses = 0;  // data accesses it makes (one per word of LDM, PUSH, ...)
    // Besides branches and hints, the engine ends its block after an instruction that
    // changes the interrupt mask (CPS, MSR), after ISB and at one that raises an
    // exception (SVC, BKPT, an undefined encoding).
    bool endsBlock = false;
};

// A conditional branch that is taken costs this much more, and a refill.
constexpr uint32_t kTakenBranchExtraCycles = 2;

// Whether condition code `condition` holds for the flags in xPSR bits 31:28.
bool conditionHolds(uint8_t condition, uint32_t xpsr);

// The cost of the instruction whose first halfword is `first` (`second`: the next
// halfword, used when `first` begins a 32-bit encoding).
InstructionCost instructionCost(uint16_t first, uint16_t second, bool singleCycleMultiplier);

// The cost of the instruction at byte `at` of `size` bytes of `code` (at + 2 <= size; a
// 32-bit encoding cut off by the end reads its second halfword as 0).
InstructionCost nextInstruction(const uint8_t* code, uint32_t size, uint32_t at,
                                bool singleCycleMultiplier);

// The cycles of the instructions of a block that run before the one making its data
// access number `access` (from 0, in the order they run). Past the block's accesses:
// all but its last instruction.
uint32_t cyclesBeforeAccess(const uint8_t* code, uint32_t size, uint32_t access,
                            bool singleCycleMultiplier);

// Sum over a straight run of instructions, as the engine translates them.
struct BlockCost {
    uint32_t cycles = 0;
    uint32_t instructions = 0;
    bool endsInConditionalBranch = false;
    uint8_t condition = 0;
    // The conditional branch goes to the next instruction: whether it was taken shows
    // only in the flags.
    bool branchesToNext = false;
    Refill refill = Refill::None;  // of the instruction that ends the block
    uint32_t target = 0;           // Static: where it goes
    Hint hint = Hint::None;        // of the instruction that ends the block
    bool sendsEvent = false;       // the block holds a SEV
    // Its last instruction neither branches nor ends the engine's block otherwise: the
    // engine ended it where its page ends.
    bool runsOn = false;
};
// `code` holds `size` bytes of instructions starting at `address`, a halfword
// boundary.
BlockCost blockCost(const uint8_t* code, uint32_t address, uint32_t size,
                    bool singleCycleMultiplier);

}  // namespace emu
