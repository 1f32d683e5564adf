/*
 * Decodes 16-bit and 32-bit Thumb instructions into cycle counts, memory access counts and facts
 * about where control goes next. It keeps no state: instructionCost decodes one instruction,
 * nextInstruction feeds it from a byte buffer, and the two block walkers step through a buffer by
 * the decoded size. blockCost sums a whole block and keeps the exit facts of its last instruction,
 * while cyclesBeforeAccess stops at a chosen memory access. conditionHolds stands apart and
 * evaluates a decoded condition code against the xPSR flags.
 */
#include "emu/CycleModel.h"

#include <bit>
#include <cstring>

namespace emu {

namespace {

// Counts bits 0 to 7 only. Bit 8, which stands for LR in PUSH and PC in POP, is left to the
// caller: 0xB510 gives 1 here, and the PUSH case adds the second word.
uint8_t registerCount(uint16_t list) {
    return static_cast<uint8_t>(std::popcount(static_cast<unsigned>(list & 0xFFu)));
}

InstructionCost cost(uint8_t cycles, Refill refill = Refill::None, uint8_t accesses = 0) {
    InstructionCost c;
    c.cycles = cycles;
    c.refill = refill;
    c.accesses = accesses;
    return c;
}

InstructionCost wideCost(uint16_t first, uint16_t second) {
    InstructionCost c;
    // Set before the decoding, so that an unrecognised encoding also moves the block walkers on by
    // four bytes.
    c.size = 4;
    if ((first & 0xF800u) == 0xF000u && (second & 0xD000u) == 0xD000u) {
        c.cycles = 4;  // BL
        c.refill = Refill::Static;
        // S:imm10:imm11 with J1, J2 folded in as I1 = !(J1 ^ S), I2 = !(J2 ^ S).
        const uint32_t s = (first >> 10) & 1u;
        // Worked example: 0xF7FF 0xFFFE has S, J1 and J2 set, so I1 = I2 = 1 and the offset is
        // 0x1FFFFFC. Sign extension makes that -4, and the added 4 gives 0, a branch to itself.
        const uint32_t i1 = ~(((second >> 13) & 1u) ^ s) & 1u;
        const uint32_t i2 = ~(((second >> 11) & 1u) ^ s) & 1u;
        uint32_t offset =
            s << 24 | i1 << 23 | i2 << 22 | (first & 0x3FFu) << 12 | (second & 0x7FFu) << 1;
        // S lands in bit 24, so a negative offset needs bits 25 to 31 filled as well.
        if (s != 0) {
            offset |= 0xFE000000u;
        }
        c.targetOffset = static_cast<int32_t>(offset) + 4;
    } else if ((first & 0xFFE0u) == 0xF380u && (second & 0xD000u) == 0x8000u) {
        c.cycles = 4;  // MSR
        c.endsBlock = true;
    } else if (first == 0xF3EFu && (second & 0xD000u) == 0x8000u) {
        c.cycles = 4;  // MRS
    } else if (first == 0xF3BFu && (second & 0xFF00u) == 0x8F00u) {
        c.cycles = 4;  // DSB, DMB, ISB
        // Of the three barriers only ISB, option nibble 6, ends the block; DSB (4) and DMB (5) let
        // it run on.
        c.endsBlock = (second & 0xF0u) == 0x60u;
    } else {
        c.cycles = 1;  // undefined on the M0: it faults before it costs anything
        c.endsBlock = true;
    }
    return c;
}

}  // namespace

// The second halfword matters only when h opens a 32-bit encoding. Static refill marks a target
// encoded in the instruction, Dynamic one that comes from a register or the stack.
InstructionCost instructionCost(uint16_t h, uint16_t second, bool singleCycleMultiplier) {
    // Top five bits of 11101, 11110 or 11111 open a 32-bit instruction. 11100 is the short B,
    // which is therefore all that reaches the default case below.
    if ((h & 0xE000u) == 0xE000u && (h & 0x1800u) != 0) {
        return wideCost(h, second);
    }
    switch (h >> 12) {
        case 0x0:
        case 0x1:
        case 0x2:
        case 0x3:
            return cost(1);  // shifts, add/subtract, move/compare immediate
        case 0x4:
            if ((h & 0xFC00u) == 0x4000u) {
                // MULS: 0x4340..0x437F
                if ((h & 0xFFC0u) == 0x4340u) {
                    return cost(singleCycleMultiplier ? 1 : 32);
                }
                return cost(1);
            }
            if ((h & 0xFC00u) == 0x4400u) {
                if ((h & 0xFF00u) == 0x4700u) {
                    return cost(3, Refill::Dynamic);  // BX, BLX
                }
                // Rd is split: its high bit is bit 7 and the rest are bits 0 to 2. 0x4687 (MOV PC,
                // r0) matches the mask, 0x4685 (MOV SP, r0) does not.
                const bool toPc = (h & 0x87u) == 0x87u;  // ADD/MOV with Rd = PC
                // CMP (0x45xx) has the same register fields but writes no register, so it cannot
                // branch.
                if ((h & 0xFF00u) != 0x4500u && toPc) {
                    return cost(3, Refill::Dynamic);
                }
                return cost(1);
            }
            return cost(2, Refill::None, 1);  // LDR literal (its flash wait is the read's)
        case 0x5:
        case 0x6:
        case 0x7:
        case 0x8:
        case 0x9:
            return cost(2, Refill::None, 1);  // loads and stores
        case 0xA:
            return cost(1);  // ADR, ADD Rd, SP, #imm
        case 0xB:
            if ((h & 0xFE00u) == 0xB400u) {
                // For example, 0xB570 pushes r4 to r6 and LR: 3 + 1 = 4 words, hence 5 cycles and
                // 4 accesses.
                const auto words = static_cast<uint8_t>(registerCount(h) + ((h >> 8) & 1u));
                return cost(static_cast<uint8_t>(1 + words), Refill::None, words);  // PUSH
            }
            if ((h & 0xFE00u) == 0xBC00u) {
                if ((h & 0x0100u) != 0) {
                    return cost(static_cast<uint8_t>(4 + registerCount(h)), Refill::Dynamic,
                                static_cast<uint8_t>(registerCount(h) + 1));  // POP with PC
                }
                return cost(static_cast<uint8_t>(1 + registerCount(h)), Refill::None,
                            registerCount(h));
            }
            if ((h & 0xFF00u) == 0xBF00u) {
                InstructionCost c;
                switch (h & 0xFFu) {
                    case 0x20:  // WFE
                        c.cycles = 2;
                        c.hint = Hint::WaitForEvent;
                        break;
                    case 0x30:  // WFI
                        c.cycles = 2;
                        c.hint = Hint::WaitForInterrupt;
                        break;
                    case 0x40:  // SEV
                        c.cycles = 1;
                        // SEV sets no hint, so a block may continue past it; blockCost remembers
                        // the event for the block as a whole.
                        c.sendEvent = true;
                        break;
                    case 0x10:  // YIELD
                        c.cycles = 1;
                        c.hint = Hint::Yield;
                        break;
                    default:  // NOP
                        c.cycles = 1;
                        break;
                }
                return c;
            }
            if ((h & 0xFFE0u) == 0xB660u || (h & 0xFF00u) == 0xBE00u) {
                InstructionCost c = cost(1);  // CPS, BKPT
                c.endsBlock = true;
                return c;
            }
            return cost(1);  // SP adjust, extends, reverses
        case 0xC:
            return cost(static_cast<uint8_t>(1 + registerCount(h)), Refill::None,
                        registerCount(h));  // LDM, STM
        case 0xD:
            // Condition values 14 and 15 are not branches here, so the branch below carries a
            // condition from 0 to 13.
            if ((h & 0x0F00u) >= 0x0E00u) {
                InstructionCost c = cost(1);  // UDF, SVC: exceptions, taken elsewhere
                c.endsBlock = true;
                return c;
            }
            {
                // One cycle is the cost of a branch not taken. The outcome depends on flags
                // unknown here, so refill is not set.
                InstructionCost c = cost(1);
                c.conditionalBranch = true;
                c.condition = static_cast<uint8_t>((h >> 8) & 0xFu);
                const int32_t imm8 = static_cast<int32_t>(h & 0xFFu);
                // The XOR and subtraction sign-extend eight bits. 0xFE becomes -2, then -4 in
                // bytes, and adding the 4 by which PC reads ahead gives 0, a branch to itself.
                c.targetOffset = ((imm8 ^ 0x80) - 0x80) * 2 + 4;
                return c;
            }
        default: {
            InstructionCost c = cost(3, Refill::Static);  // B
            const int32_t imm11 = static_cast<int32_t>(h & 0x7FFu);
            c.targetOffset = ((imm11 ^ 0x400) - 0x400) * 2 + 4;
            return c;
        }
    }
}

// The caller must ensure at + 2 <= size, as the first copy is unchecked. A 32-bit instruction cut
// off by the end of the buffer gets a zero second halfword, which wideCost treats as undefined.
InstructionCost nextInstruction(const uint8_t* code, uint32_t size, uint32_t at,
                                bool singleCycleMultiplier) {
    uint16_t first = 0;
    uint16_t second = 0;
    std::memcpy(&first, code + at, 2);
    if (at + 4 <= size) {
        std::memcpy(&second, code + at + 2, 2);
    }
    return instructionCost(first, second, singleCycleMultiplier);
}

bool conditionHolds(uint8_t condition, uint32_t xpsr) {
    const bool n = (xpsr >> 31) & 1u;
    const bool z = (xpsr >> 30) & 1u;
    const bool c = (xpsr >> 29) & 1u;
    const bool v = (xpsr >> 28) & 1u;
    bool holds = true;
    // Codes come in pairs that differ in bit 0. For LT (11) with N = 1 and V = 0, the pair's test
    // n == v is false, and the odd code turns it into true.
    switch (condition >> 1) {
        case 0:
            holds = z;  // EQ
            break;
        case 1:
            holds = c;  // CS
            break;
        case 2:
            holds = n;  // MI
            break;
        case 3:
            holds = v;  // VS
            break;
        case 4:
            holds = c && !z;  // HI
            break;
        case 5:
            holds = n == v;  // GE
            break;
        case 6:
            holds = !z && n == v;  // GT
            break;
        default:
            // Returns at once so that code 15 is not negated to false.
            return true;  // AL
    }
    // Odd codes are the negations.
    return (condition & 1u) != 0 ? !holds : holds;
}

// Accesses are numbered from 0, and the instruction making the access is left out whole. For MOVS,
// LDR, PUSH {r4, r5}, access 0 gives 1 cycle, while accesses 1 and 2 both give 3.
uint32_t cyclesBeforeAccess(const uint8_t* code, uint32_t size, uint32_t access,
                            bool singleCycleMultiplier) {
    uint32_t cycles = 0;
    uint32_t accesses = 0;
    uint32_t at = 0;
    while (at + 2 <= size) {
        const InstructionCost c = nextInstruction(code, size, at, singleCycleMultiplier);
        accesses += c.accesses;
        // The second test stops at the last instruction, so an index beyond the block's accesses
        // yields the cycles before that instruction.
        if (accesses > access || at + c.size >= size) {
            return cycles;
        }
        cycles += c.cycles;
        at += c.size;
    }
    return cycles;
}

BlockCost blockCost(const uint8_t* code, uint32_t address, uint32_t size,
                    bool singleCycleMultiplier) {
    BlockCost total;
    uint32_t at = 0;
    while (at + 2 <= size) {
        const InstructionCost c = nextInstruction(code, size, at, singleCycleMultiplier);
        total.cycles += c.cycles;
        total.instructions += 1;
        // Plain assignments are overwritten on each pass and end up describing the last
        // instruction; cycles and instructions add up, and sendsEvent stays set once seen.
        total.endsInConditionalBranch = c.conditionalBranch;
        total.condition = c.condition;
        // Taken or not, such a branch arrives at the same address: imm8 = 0xFF gives offset 2, the
        // branch's own size.
        total.branchesToNext = c.conditionalBranch && c.targetOffset == c.size;
        total.refill = c.refill;
        // Unsigned wrap-around makes negative offsets work: 0x08000100 + 6 - 10 is 0x080000FC. The
        // value is a destination only if the last instruction encodes one.
        total.target = address + at + static_cast<uint32_t>(c.targetOffset);
        total.hint = c.hint;
        total.sendsEvent = total.sendsEvent || c.sendEvent;
        total.runsOn = c.refill == Refill::None && !c.conditionalBranch && c.hint == Hint::None &&
                       !c.endsBlock;
        at += c.size;
    }
    return total;
}

}  // namespace emu
