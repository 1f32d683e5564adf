// Data processing against the ARMv6-M architecture manual: a table of boundary cases
// per instruction class (add and subtract with their flags, shifts by register, logic,
// multiply, reverses and extends), each class run as one image over its cases. The
// image loads a case's operands and flags, runs the instruction on r0 and r1 and
// stores r0 and the flags it leaves; the expected values were worked out from the
// manual's pseudo-code (AddWithCarry, the shift functions), by hand, not by the
// engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "CoreFixture.h"
#include "TestImage.h"

namespace {

using emutest::CoreOnChip;
using emutest::kCode;
using emutest::Thumb;

// Flags as the NZCV nibble of APSR.
constexpr uint8_t N = 8, Z = 4, C = 2, V = 1;

// Each value is a complete 16-bit encoding that the test emits as it stands into its loop. In the
// two-operand forms r0 sits in bits 0 to 2 and r1 in bits 3 to 5, which is where the 8 at the end
// comes from: 0x4140 with r1 becomes 0x4148. Adds and Subs have three register fields and hold the
// second operand in bits 6 to 8, so r1 shows up as 0x40. A new entry has to work on the same
// registers, because the loop loads operands into r0 and r1 and stores r0.
enum class Op : uint16_t {
    // The instruction on Rdn or Rd = r0 and Rm = r1.
    Adds = 0x1840,  // adds r0, r0, r1
    // C after a subtraction means that no borrow occurred: 1 - 0 leaves C set, 0 - 1 leaves it
    // clear. V marks a signed overflow, as in 0x80000000 - 1 = 0x7FFFFFFF, which leaves C and V.
    Subs = 0x1A40,  // subs r0, r0, r1
    // Adds the incoming C as well, so its rows come in pairs with C clear and set: 0x7FFFFFFF + 0
    // stays as it is without the carry and becomes 0x80000000 with N and V when C is set.
    Adcs = 0x4148,
    // Computes r0 - r1 - (1 - C), so a clear C on entry takes one more away: 0 - 0 gives
    // 0xFFFFFFFF with C clear and 0 with C set.
    Sbcs = 0x4188,
    // Sets the flags of Subs but writes no register, so the result column of its rows repeats the
    // first operand.
    Cmp = 0x4288,
    // Sets the flags of Adds and leaves r0 alone, so here too the expected result is the first
    // operand.
    Cmn = 0x42C8,
    // Reads r1 only and overwrites r0. Its rows enter with V set to show that the instruction
    // writes V: negating 0 must leave just Z and C, and only 0x80000000, whose negation overflows,
    // leaves V set.
    Negs = 0x4248,  // rsbs r0, r1, #0
    // The shift count is the low byte of r1. A count of 0x100 therefore shifts by nothing and
    // keeps the incoming C, while 0x101 shifts by one. At exactly 32 the result is 0 and C is the
    // old bit 0; from 33 on C is 0 too. V passes through.
    Lsls = 0x4088,
    // Mirrors Lsls to the right: at a count of 32 C takes the old bit 31, so 0x80000001 leaves Z
    // and C while 0x40000001 leaves C clear.
    Lsrs = 0x40C8,
    // Counts of 32 and more fill both the result and C with the sign bit: 0x80000001 shifted by
    // 0x21 is 0xFFFFFFFF with C set, where Lsrs gives 0 with C clear.
    Asrs = 0x4108,
    // The value turns by the count modulo 32, yet a non-zero multiple of 32 still writes C from
    // bit 31. So 0x40000001 by 0x20 keeps its value but clears an incoming C, whereas 0x100, whose
    // low byte is 0, leaves C as it was.
    Rors = 0x41C8,
    // The logic instructions set N and Z from the result and leave C and V alone, which is why
    // their rows come in pairs, once with no flags and once with C and V set on entry.
    Ands = 0x4008,
    Eors = 0x4048,
    Orrs = 0x4308,
    // Clears in r0 the bits that are set in r1: 0xFFFFFFFF with 0x7FFFFFFF leaves 0x80000000.
    Bics = 0x4388,
    // Inverts r1 and ignores the old r0, which is 0 in its rows.
    Mvns = 0x43C8,
    // Sets N and Z from r0 & r1 without writing r0: 0x0F and 0xF0 have no bit in common, so Z is
    // set while r0 stays 0x0F.
    Tst = 0x4208,
    // Keeps the low 32 bits of the product and takes N and Z from them: 0x10000 times 0x10000 is 0
    // with Z set. C and V are not touched, even though the product did not fit.
    Muls = 0x4348,
    // From here on the instructions read only r1 and change no flags. Their rows enter with N and
    // C and expect the same two back, even when the result is positive, so a stray flag update
    // shows up.
    Rev = 0xBA08,
    // Swaps the bytes within each halfword separately: 0x12345678 becomes 0x34127856, not the
    // 0x78563412 of Rev.
    Rev16 = 0xBA48,
    // Swaps the bytes of the low halfword, then extends from the new bit 15: 0x80FF7F01 gives
    // 0x0000017F, and the upper halfword of the input plays no part.
    Revsh = 0xBAC8,
    // Extends from bit 15 of r1, so the set bit 31 of 0x80FF7F01 does not matter and the result is
    // 0x00007F01.
    Sxth = 0xB208,
    Sxtb = 0xB248,
    Uxth = 0xB288,
    Uxtb = 0xB2C8,
};

// One row is a single execution of one instruction. The test keeps the order of the rows of an
// instruction, so the position among them ties a row to its input and output words in SRAM.
struct Case {
    Op op;
    uint32_t a, b;  // r0, r1
    // An NZCV nibble, moved to the top of the APSR before the instruction runs. It matters for
    // instructions that read C, and for those that must leave some flags unchanged.
    uint8_t flagsIn;
    uint32_t result;  // r0 after
    // All four flags are compared, so a flag the instruction does not write has to be repeated
    // here from flagsIn.
    uint8_t flagsOut;
};

// clang-format off
const Case kCases[] = {
        {Op::Adds, 0x00000000u, 0x00000000u, 0, 0x00000000u, Z},
        {Op::Adds, 0x00000000u, 0x00000001u, 0, 0x00000001u, 0},
        {Op::Adds, 0x00000000u, 0x7FFFFFFFu, 0, 0x7FFFFFFFu, 0},
        {Op::Adds, 0x00000000u, 0x80000000u, 0, 0x80000000u, N},
        {Op::Adds, 0x00000000u, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, N},
        {Op::Adds, 0x00000001u, 0x00000000u, 0, 0x00000001u, 0},
        {Op::Adds, 0x00000001u, 0x7FFFFFFFu, 0, 0x80000000u, N|V},
        {Op::Adds, 0x00000001u, 0x80000000u, 0, 0x80000001u, N},
        {Op::Adds, 0x00000001u, 0xFFFFFFFFu, 0, 0x00000000u, Z|C},
        {Op::Adds, 0x7FFFFFFFu, 0x00000000u, 0, 0x7FFFFFFFu, 0},
        {Op::Adds, 0x7FFFFFFFu, 0x00000001u, 0, 0x80000000u, N|V},
        {Op::Adds, 0x7FFFFFFFu, 0x7FFFFFFFu, 0, 0xFFFFFFFEu, N|V},
        {Op::Adds, 0x7FFFFFFFu, 0x80000000u, 0, 0xFFFFFFFFu, N},
        {Op::Adds, 0x7FFFFFFFu, 0xFFFFFFFFu, 0, 0x7FFFFFFEu, C},
        {Op::Adds, 0x80000000u, 0x00000000u, 0, 0x80000000u, N},
        {Op::Adds, 0x80000000u, 0x00000001u, 0, 0x80000001u, N},
        {Op::Adds, 0x80000000u, 0x7FFFFFFFu, 0, 0xFFFFFFFFu, N},
        {Op::Adds, 0x80000000u, 0x80000000u, 0, 0x00000000u, Z|C|V},
        {Op::Adds, 0x80000000u, 0xFFFFFFFFu, 0, 0x7FFFFFFFu, C|V},
        {Op::Adds, 0xFFFFFFFFu, 0x00000000u, 0, 0xFFFFFFFFu, N},
        {Op::Adds, 0xFFFFFFFFu, 0x00000001u, 0, 0x00000000u, Z|C},
        {Op::Adds, 0xFFFFFFFFu, 0x7FFFFFFFu, 0, 0x7FFFFFFEu, C},
        {Op::Adds, 0xFFFFFFFFu, 0x80000000u, 0, 0x7FFFFFFFu, C|V},
        {Op::Adds, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFEu, N|C},
        {Op::Subs, 0x00000000u, 0x00000000u, 0, 0x00000000u, Z|C},
        {Op::Subs, 0x00000000u, 0x00000001u, 0, 0xFFFFFFFFu, N},
        {Op::Subs, 0x00000000u, 0x7FFFFFFFu, 0, 0x80000001u, N},
        {Op::Subs, 0x00000000u, 0x80000000u, 0, 0x80000000u, N|V},
        {Op::Subs, 0x00000000u, 0xFFFFFFFFu, 0, 0x00000001u, 0},
        {Op::Subs, 0x00000001u, 0x00000000u, 0, 0x00000001u, C},
        {Op::Subs, 0x00000001u, 0x7FFFFFFFu, 0, 0x80000002u, N},
        {Op::Subs, 0x00000001u, 0x80000000u, 0, 0x80000001u, N|V},
        {Op::Subs, 0x00000001u, 0xFFFFFFFFu, 0, 0x00000002u, 0},
        {Op::Subs, 0x7FFFFFFFu, 0x00000000u, 0, 0x7FFFFFFFu, C},
        {Op::Subs, 0x7FFFFFFFu, 0x00000001u, 0, 0x7FFFFFFEu, C},
        {Op::Subs, 0x7FFFFFFFu, 0x7FFFFFFFu, 0, 0x00000000u, Z|C},
        {Op::Subs, 0x7FFFFFFFu, 0x80000000u, 0, 0xFFFFFFFFu, N|V},
        {Op::Subs, 0x7FFFFFFFu, 0xFFFFFFFFu, 0, 0x80000000u, N|V},
        {Op::Subs, 0x80000000u, 0x00000000u, 0, 0x80000000u, N|C},
        {Op::Subs, 0x80000000u, 0x00000001u, 0, 0x7FFFFFFFu, C|V},
        {Op::Subs, 0x80000000u, 0x7FFFFFFFu, 0, 0x00000001u, C|V},
        {Op::Subs, 0x80000000u, 0x80000000u, 0, 0x00000000u, Z|C},
        {Op::Subs, 0x80000000u, 0xFFFFFFFFu, 0, 0x80000001u, N},
        {Op::Subs, 0xFFFFFFFFu, 0x00000000u, 0, 0xFFFFFFFFu, N|C},
        {Op::Subs, 0xFFFFFFFFu, 0x00000001u, 0, 0xFFFFFFFEu, N|C},
        {Op::Subs, 0xFFFFFFFFu, 0x7FFFFFFFu, 0, 0x80000000u, N|C},
        {Op::Subs, 0xFFFFFFFFu, 0x80000000u, 0, 0x7FFFFFFFu, C},
        {Op::Subs, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0x00000000u, Z|C},
        {Op::Cmp, 0x00000000u, 0x00000000u, 0, 0x00000000u, Z|C},
        {Op::Cmp, 0x00000000u, 0x00000001u, 0, 0x00000000u, N},
        {Op::Cmp, 0x00000000u, 0x7FFFFFFFu, 0, 0x00000000u, N},
        {Op::Cmp, 0x00000000u, 0x80000000u, 0, 0x00000000u, N|V},
        {Op::Cmp, 0x00000000u, 0xFFFFFFFFu, 0, 0x00000000u, 0},
        {Op::Cmp, 0x7FFFFFFFu, 0x00000000u, 0, 0x7FFFFFFFu, C},
        {Op::Cmp, 0x7FFFFFFFu, 0x00000001u, 0, 0x7FFFFFFFu, C},
        {Op::Cmp, 0x7FFFFFFFu, 0x7FFFFFFFu, 0, 0x7FFFFFFFu, Z|C},
        {Op::Cmp, 0x7FFFFFFFu, 0x80000000u, 0, 0x7FFFFFFFu, N|V},
        {Op::Cmp, 0x7FFFFFFFu, 0xFFFFFFFFu, 0, 0x7FFFFFFFu, N|V},
        {Op::Cmp, 0x80000000u, 0x00000000u, 0, 0x80000000u, N|C},
        {Op::Cmp, 0x80000000u, 0x00000001u, 0, 0x80000000u, C|V},
        {Op::Cmp, 0x80000000u, 0x7FFFFFFFu, 0, 0x80000000u, C|V},
        {Op::Cmp, 0x80000000u, 0x80000000u, 0, 0x80000000u, Z|C},
        {Op::Cmp, 0x80000000u, 0xFFFFFFFFu, 0, 0x80000000u, N},
        {Op::Cmn, 0x00000000u, 0x00000000u, 0, 0x00000000u, Z},
        {Op::Cmn, 0x00000000u, 0x00000001u, 0, 0x00000000u, 0},
        {Op::Cmn, 0x00000000u, 0x7FFFFFFFu, 0, 0x00000000u, 0},
        {Op::Cmn, 0x00000000u, 0x80000000u, 0, 0x00000000u, N},
        {Op::Cmn, 0x00000000u, 0xFFFFFFFFu, 0, 0x00000000u, N},
        {Op::Cmn, 0x7FFFFFFFu, 0x00000000u, 0, 0x7FFFFFFFu, 0},
        {Op::Cmn, 0x7FFFFFFFu, 0x00000001u, 0, 0x7FFFFFFFu, N|V},
        {Op::Cmn, 0x7FFFFFFFu, 0x7FFFFFFFu, 0, 0x7FFFFFFFu, N|V},
        {Op::Cmn, 0x7FFFFFFFu, 0x80000000u, 0, 0x7FFFFFFFu, N},
        {Op::Cmn, 0x7FFFFFFFu, 0xFFFFFFFFu, 0, 0x7FFFFFFFu, C},
        {Op::Cmn, 0x80000000u, 0x00000000u, 0, 0x80000000u, N},
        {Op::Cmn, 0x80000000u, 0x00000001u, 0, 0x80000000u, N},
        {Op::Cmn, 0x80000000u, 0x7FFFFFFFu, 0, 0x80000000u, N},
        {Op::Cmn, 0x80000000u, 0x80000000u, 0, 0x80000000u, Z|C|V},
        {Op::Cmn, 0x80000000u, 0xFFFFFFFFu, 0, 0x80000000u, C|V},
        {Op::Adcs, 0x00000000u, 0x00000000u, 0, 0x00000000u, Z},
        {Op::Adcs, 0x00000000u, 0x00000000u, C, 0x00000001u, 0},
        {Op::Adcs, 0x00000000u, 0x7FFFFFFFu, 0, 0x7FFFFFFFu, 0},
        {Op::Adcs, 0x00000000u, 0x7FFFFFFFu, C, 0x80000000u, N|V},
        {Op::Adcs, 0x00000000u, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, N},
        {Op::Adcs, 0x00000000u, 0xFFFFFFFFu, C, 0x00000000u, Z|C},
        {Op::Adcs, 0x7FFFFFFFu, 0x00000000u, 0, 0x7FFFFFFFu, 0},
        {Op::Adcs, 0x7FFFFFFFu, 0x00000000u, C, 0x80000000u, N|V},
        {Op::Adcs, 0x7FFFFFFFu, 0x7FFFFFFFu, 0, 0xFFFFFFFEu, N|V},
        {Op::Adcs, 0x7FFFFFFFu, 0x7FFFFFFFu, C, 0xFFFFFFFFu, N|V},
        {Op::Adcs, 0x7FFFFFFFu, 0xFFFFFFFFu, 0, 0x7FFFFFFEu, C},
        {Op::Adcs, 0x7FFFFFFFu, 0xFFFFFFFFu, C, 0x7FFFFFFFu, C},
        {Op::Adcs, 0x80000000u, 0x00000000u, 0, 0x80000000u, N},
        {Op::Adcs, 0x80000000u, 0x00000000u, C, 0x80000001u, N},
        {Op::Adcs, 0x80000000u, 0x7FFFFFFFu, 0, 0xFFFFFFFFu, N},
        {Op::Adcs, 0x80000000u, 0x7FFFFFFFu, C, 0x00000000u, Z|C},
        {Op::Adcs, 0x80000000u, 0xFFFFFFFFu, 0, 0x7FFFFFFFu, C|V},
        {Op::Adcs, 0x80000000u, 0xFFFFFFFFu, C, 0x80000000u, N|C},
        {Op::Adcs, 0xFFFFFFFFu, 0x00000000u, 0, 0xFFFFFFFFu, N},
        {Op::Adcs, 0xFFFFFFFFu, 0x00000000u, C, 0x00000000u, Z|C},
        {Op::Adcs, 0xFFFFFFFFu, 0x7FFFFFFFu, 0, 0x7FFFFFFEu, C},
        {Op::Adcs, 0xFFFFFFFFu, 0x7FFFFFFFu, C, 0x7FFFFFFFu, C},
        {Op::Adcs, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFEu, N|C},
        {Op::Adcs, 0xFFFFFFFFu, 0xFFFFFFFFu, C, 0xFFFFFFFFu, N|C},
        {Op::Sbcs, 0x00000000u, 0x00000000u, 0, 0xFFFFFFFFu, N},
        {Op::Sbcs, 0x00000000u, 0x00000000u, C, 0x00000000u, Z|C},
        {Op::Sbcs, 0x00000000u, 0x7FFFFFFFu, 0, 0x80000000u, N},
        {Op::Sbcs, 0x00000000u, 0x7FFFFFFFu, C, 0x80000001u, N},
        {Op::Sbcs, 0x00000000u, 0xFFFFFFFFu, 0, 0x00000000u, Z},
        {Op::Sbcs, 0x00000000u, 0xFFFFFFFFu, C, 0x00000001u, 0},
        {Op::Sbcs, 0x7FFFFFFFu, 0x00000000u, 0, 0x7FFFFFFEu, C},
        {Op::Sbcs, 0x7FFFFFFFu, 0x00000000u, C, 0x7FFFFFFFu, C},
        {Op::Sbcs, 0x7FFFFFFFu, 0x7FFFFFFFu, 0, 0xFFFFFFFFu, N},
        {Op::Sbcs, 0x7FFFFFFFu, 0x7FFFFFFFu, C, 0x00000000u, Z|C},
        {Op::Sbcs, 0x7FFFFFFFu, 0xFFFFFFFFu, 0, 0x7FFFFFFFu, 0},
        {Op::Sbcs, 0x7FFFFFFFu, 0xFFFFFFFFu, C, 0x80000000u, N|V},
        {Op::Sbcs, 0x80000000u, 0x00000000u, 0, 0x7FFFFFFFu, C|V},
        {Op::Sbcs, 0x80000000u, 0x00000000u, C, 0x80000000u, N|C},
        {Op::Sbcs, 0x80000000u, 0x7FFFFFFFu, 0, 0x00000000u, Z|C|V},
        {Op::Sbcs, 0x80000000u, 0x7FFFFFFFu, C, 0x00000001u, C|V},
        {Op::Sbcs, 0x80000000u, 0xFFFFFFFFu, 0, 0x80000000u, N},
        {Op::Sbcs, 0x80000000u, 0xFFFFFFFFu, C, 0x80000001u, N},
        {Op::Sbcs, 0xFFFFFFFFu, 0x00000000u, 0, 0xFFFFFFFEu, N|C},
        {Op::Sbcs, 0xFFFFFFFFu, 0x00000000u, C, 0xFFFFFFFFu, N|C},
        {Op::Sbcs, 0xFFFFFFFFu, 0x7FFFFFFFu, 0, 0x7FFFFFFFu, C|V},
        {Op::Sbcs, 0xFFFFFFFFu, 0x7FFFFFFFu, C, 0x80000000u, N|C},
        {Op::Sbcs, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, N},
        {Op::Sbcs, 0xFFFFFFFFu, 0xFFFFFFFFu, C, 0x00000000u, Z|C},
        {Op::Negs, 0x00000000u, 0x00000000u, V, 0x00000000u, Z|C},
        {Op::Negs, 0x00000000u, 0x00000001u, V, 0xFFFFFFFFu, N},
        {Op::Negs, 0x00000000u, 0x7FFFFFFFu, V, 0x80000001u, N},
        {Op::Negs, 0x00000000u, 0x80000000u, V, 0x80000000u, N|V},
        {Op::Negs, 0x00000000u, 0xFFFFFFFFu, V, 0x00000001u, 0},
        {Op::Lsls, 0x80000001u, 0x00000000u, 0, 0x80000001u, N},
        {Op::Lsls, 0x80000001u, 0x00000001u, 0, 0x00000002u, C},
        {Op::Lsls, 0x80000001u, 0x0000001Fu, 0, 0x80000000u, N},
        {Op::Lsls, 0x80000001u, 0x00000020u, 0, 0x00000000u, Z|C},
        {Op::Lsls, 0x80000001u, 0x00000021u, 0, 0x00000000u, Z},
        {Op::Lsls, 0x80000001u, 0x000000FFu, 0, 0x00000000u, Z},
        {Op::Lsls, 0x80000001u, 0x00000100u, 0, 0x80000001u, N},
        {Op::Lsls, 0x80000001u, 0x00000101u, 0, 0x00000002u, C},
        {Op::Lsls, 0x40000001u, 0x00000000u, C|V, 0x40000001u, C|V},
        {Op::Lsls, 0x40000001u, 0x00000001u, C|V, 0x80000002u, N|V},
        {Op::Lsls, 0x40000001u, 0x0000001Fu, C|V, 0x80000000u, N|V},
        {Op::Lsls, 0x40000001u, 0x00000020u, C|V, 0x00000000u, Z|C|V},
        {Op::Lsls, 0x40000001u, 0x00000021u, C|V, 0x00000000u, Z|V},
        {Op::Lsls, 0x40000001u, 0x00000100u, C|V, 0x40000001u, C|V},
        {Op::Lsrs, 0x80000001u, 0x00000000u, 0, 0x80000001u, N},
        {Op::Lsrs, 0x80000001u, 0x00000001u, 0, 0x40000000u, C},
        {Op::Lsrs, 0x80000001u, 0x0000001Fu, 0, 0x00000001u, 0},
        {Op::Lsrs, 0x80000001u, 0x00000020u, 0, 0x00000000u, Z|C},
        {Op::Lsrs, 0x80000001u, 0x00000021u, 0, 0x00000000u, Z},
        {Op::Lsrs, 0x80000001u, 0x000000FFu, 0, 0x00000000u, Z},
        {Op::Lsrs, 0x80000001u, 0x00000100u, 0, 0x80000001u, N},
        {Op::Lsrs, 0x80000001u, 0x00000101u, 0, 0x40000000u, C},
        {Op::Lsrs, 0x40000001u, 0x00000000u, C|V, 0x40000001u, C|V},
        {Op::Lsrs, 0x40000001u, 0x00000001u, C|V, 0x20000000u, C|V},
        {Op::Lsrs, 0x40000001u, 0x0000001Fu, C|V, 0x00000000u, Z|C|V},
        {Op::Lsrs, 0x40000001u, 0x00000020u, C|V, 0x00000000u, Z|V},
        {Op::Lsrs, 0x40000001u, 0x00000021u, C|V, 0x00000000u, Z|V},
        {Op::Lsrs, 0x40000001u, 0x00000100u, C|V, 0x40000001u, C|V},
        {Op::Asrs, 0x80000001u, 0x00000000u, 0, 0x80000001u, N},
        {Op::Asrs, 0x80000001u, 0x00000001u, 0, 0xC0000000u, N|C},
        {Op::Asrs, 0x80000001u, 0x0000001Fu, 0, 0xFFFFFFFFu, N},
        {Op::Asrs, 0x80000001u, 0x00000020u, 0, 0xFFFFFFFFu, N|C},
        {Op::Asrs, 0x80000001u, 0x00000021u, 0, 0xFFFFFFFFu, N|C},
        {Op::Asrs, 0x80000001u, 0x000000FFu, 0, 0xFFFFFFFFu, N|C},
        {Op::Asrs, 0x80000001u, 0x00000100u, 0, 0x80000001u, N},
        {Op::Asrs, 0x80000001u, 0x00000101u, 0, 0xC0000000u, N|C},
        {Op::Asrs, 0x40000001u, 0x00000000u, C|V, 0x40000001u, C|V},
        {Op::Asrs, 0x40000001u, 0x00000001u, C|V, 0x20000000u, C|V},
        {Op::Asrs, 0x40000001u, 0x0000001Fu, C|V, 0x00000000u, Z|C|V},
        {Op::Asrs, 0x40000001u, 0x00000020u, C|V, 0x00000000u, Z|V},
        {Op::Asrs, 0x40000001u, 0x00000021u, C|V, 0x00000000u, Z|V},
        {Op::Asrs, 0x40000001u, 0x000000FFu, C|V, 0x00000000u, Z|V},
        {Op::Asrs, 0x40000001u, 0x00000100u, C|V, 0x40000001u, C|V},
        {Op::Asrs, 0x40000001u, 0x00000101u, C|V, 0x20000000u, C|V},
        {Op::Rors, 0x80000001u, 0x00000000u, 0, 0x80000001u, N},
        {Op::Rors, 0x80000001u, 0x00000001u, 0, 0xC0000000u, N|C},
        {Op::Rors, 0x80000001u, 0x0000001Fu, 0, 0x00000003u, 0},
        {Op::Rors, 0x80000001u, 0x00000020u, 0, 0x80000001u, N|C},
        {Op::Rors, 0x80000001u, 0x00000021u, 0, 0xC0000000u, N|C},
        {Op::Rors, 0x80000001u, 0x000000FFu, 0, 0x00000003u, 0},
        {Op::Rors, 0x80000001u, 0x00000100u, 0, 0x80000001u, N},
        {Op::Rors, 0x80000001u, 0x00000101u, 0, 0xC0000000u, N|C},
        {Op::Rors, 0x40000001u, 0x00000000u, C|V, 0x40000001u, C|V},
        {Op::Rors, 0x40000001u, 0x00000001u, C|V, 0xA0000000u, N|C|V},
        {Op::Rors, 0x40000001u, 0x0000001Fu, C|V, 0x80000002u, N|C|V},
        {Op::Rors, 0x40000001u, 0x00000020u, C|V, 0x40000001u, V},
        {Op::Rors, 0x40000001u, 0x00000021u, C|V, 0xA0000000u, N|C|V},
        {Op::Rors, 0x40000001u, 0x000000FFu, C|V, 0x80000002u, N|C|V},
        {Op::Rors, 0x40000001u, 0x00000100u, C|V, 0x40000001u, C|V},
        {Op::Rors, 0x40000001u, 0x00000101u, C|V, 0xA0000000u, N|C|V},
        {Op::Ands, 0xF0F0F0F0u, 0x0F0F0F0Fu, 0, 0x00000000u, Z},
        {Op::Ands, 0xF0F0F0F0u, 0x0F0F0F0Fu, C|V, 0x00000000u, Z|C|V},
        {Op::Ands, 0x80000001u, 0xFFFFFFFFu, 0, 0x80000001u, N},
        {Op::Ands, 0x80000001u, 0xFFFFFFFFu, C|V, 0x80000001u, N|C|V},
        {Op::Eors, 0xFFFFFFFFu, 0x7FFFFFFFu, 0, 0x80000000u, N},
        {Op::Eors, 0xFFFFFFFFu, 0x7FFFFFFFu, C|V, 0x80000000u, N|C|V},
        {Op::Eors, 0x12345678u, 0x12345678u, 0, 0x00000000u, Z},
        {Op::Eors, 0x12345678u, 0x12345678u, C|V, 0x00000000u, Z|C|V},
        {Op::Orrs, 0x00000000u, 0x00000000u, 0, 0x00000000u, Z},
        {Op::Orrs, 0x00000000u, 0x00000000u, C|V, 0x00000000u, Z|C|V},
        {Op::Orrs, 0x00000001u, 0x80000000u, 0, 0x80000001u, N},
        {Op::Orrs, 0x00000001u, 0x80000000u, C|V, 0x80000001u, N|C|V},
        {Op::Bics, 0xFFFFFFFFu, 0x7FFFFFFFu, 0, 0x80000000u, N},
        {Op::Bics, 0xFFFFFFFFu, 0x7FFFFFFFu, C|V, 0x80000000u, N|C|V},
        {Op::Bics, 0x000000FFu, 0x000000FFu, 0, 0x00000000u, Z},
        {Op::Bics, 0x000000FFu, 0x000000FFu, C|V, 0x00000000u, Z|C|V},
        {Op::Mvns, 0x00000000u, 0x00000000u, 0, 0xFFFFFFFFu, N},
        {Op::Mvns, 0x00000000u, 0x00000000u, C|V, 0xFFFFFFFFu, N|C|V},
        {Op::Mvns, 0x00000000u, 0x7FFFFFFFu, 0, 0x80000000u, N},
        {Op::Mvns, 0x00000000u, 0x7FFFFFFFu, C|V, 0x80000000u, N|C|V},
        {Op::Tst, 0x80000000u, 0x80000001u, 0, 0x80000000u, N},
        {Op::Tst, 0x80000000u, 0x80000001u, C|V, 0x80000000u, N|C|V},
        {Op::Tst, 0x0000000Fu, 0x000000F0u, 0, 0x0000000Fu, Z},
        {Op::Tst, 0x0000000Fu, 0x000000F0u, C|V, 0x0000000Fu, Z|C|V},
        {Op::Muls, 0xFFFFFFFFu, 0xFFFFFFFFu, C|V, 0x00000001u, C|V},
        {Op::Muls, 0x00010000u, 0x00010000u, C|V, 0x00000000u, Z|C|V},
        {Op::Muls, 0x7FFFFFFFu, 0x00000002u, C|V, 0xFFFFFFFEu, N|C|V},
        {Op::Muls, 0x00000000u, 0x12345678u, C|V, 0x00000000u, Z|C|V},
        {Op::Rev, 0x00000000u, 0x12345678u, N|C, 0x78563412u, N|C},
        {Op::Rev, 0x00000000u, 0x80FF7F01u, N|C, 0x017FFF80u, N|C},
        {Op::Rev16, 0x00000000u, 0x12345678u, N|C, 0x34127856u, N|C},
        {Op::Rev16, 0x00000000u, 0x80FF7F01u, N|C, 0xFF80017Fu, N|C},
        {Op::Revsh, 0x00000000u, 0x12345678u, N|C, 0x00007856u, N|C},
        {Op::Revsh, 0x00000000u, 0x80FF7F01u, N|C, 0x0000017Fu, N|C},
        {Op::Sxth, 0x00000000u, 0x12345678u, N|C, 0x00005678u, N|C},
        {Op::Sxth, 0x00000000u, 0x80FF7F01u, N|C, 0x00007F01u, N|C},
        {Op::Sxtb, 0x00000000u, 0x12345678u, N|C, 0x00000078u, N|C},
        {Op::Sxtb, 0x00000000u, 0x80FF7F01u, N|C, 0x00000001u, N|C},
        {Op::Uxth, 0x00000000u, 0x12345678u, N|C, 0x00005678u, N|C},
        {Op::Uxth, 0x00000000u, 0x80FF7F01u, N|C, 0x00007F01u, N|C},
        {Op::Uxtb, 0x00000000u, 0x12345678u, N|C, 0x00000078u, N|C},
        {Op::Uxtb, 0x00000000u, 0x80FF7F01u, N|C, 0x00000001u, N|C},
};
// clang-format on

constexpr uint32_t kInputs = 0x20000400u;   // a, b, APSR per case
// The inputs start 0xC00 bytes below and take 12 bytes per case, so an instruction can have 256
// cases before its inputs run into this area. The longest groups have 24, or 288 bytes.
constexpr uint32_t kOutputs = 0x20001000u;  // r0, APSR per case

// Builds one image per instruction, lets the emulated core loop over that instruction's cases, and
// compares the words it stored in SRAM afterwards. The flags are set and read by instructions in
// the image itself, so the host only handles memory.
TEST_P(CoreOnChip, DataProcessing_MatchesTheArchitectureManual) {
    std::vector<Op> ops;
    for (const Case& c : kCases) {
        // Comparing with the last entry is enough because the table groups its rows by
        // instruction. A group split in two would put its instruction in the list twice, and all
        // its rows would simply run twice.
        if (ops.empty() || ops.back() != c.op) {
            ops.push_back(c.op);
        }
    }
    for (Op op : ops) {
        // The pointers refer to the static table and stay valid. They are appended together with
        // the inputs, so index i means the same case in both and in the output area.
        std::vector<const Case*> cases;
        std::vector<uint32_t> inputs;
        for (const Case& c : kCases) {
            if (c.op == op) {
                cases.push_back(&c);
                // Three words per case, in the order in which the loop's ldm fills r0, r1 and r2.
                // The nibble is widened before the shift because a uint8_t would promote to a
                // signed int, which cannot hold N at bit 31; C and V, 3, become 0x30000000.
                inputs.insert(inputs.end(), {c.a, c.b, uint32_t{c.flagsIn} << 28});
            }
        }
        SCOPED_TRACE(testing::Message()
                     << "instruction 0x" << std::hex << static_cast<unsigned>(op));
        // Starts with an empty record, so that the fault check after the run speaks for this
        // instruction alone.
        recorder_ = emutest::Recorder{};
        Thumb main(kCode);
        // The two pointers and the count live in r5 to r7, clear of r0 to r3, which each pass
        // overwrites.
        main.ldrConst(6, kInputs);
        main.ldrConst(7, kOutputs);
        // Never 0, since the instruction was taken from the table. The loop tests its count only
        // at the end, so a 0 here would wrap to 0xFFFFFFFF and run on far past the inputs.
        main.ldrConst(5, static_cast<uint32_t>(cases.size()));
        const uint32_t loop = main.here();
        // The lowest register takes the lowest address, and r6 moves on by 12 bytes to the next
        // case.
        main.emit(0xCE07);  // ldm r6!, {r0, r1, r2}
        // The flags go in directly before the instruction under test and replace what the loop's
        // own subs left from the previous pass. Nothing that sets flags may come between.
        main.emit(0xF382);  // msr APSR, r2
        main.emit(0x8800);
        main.emit(static_cast<uint16_t>(op));
        // Has to follow at once: the subs that counts the pass would overwrite the flags the
        // instruction left.
        main.emit(0xF3EF);  // mrs r3, APSR
        main.emit(0x8300);
        // Stores the result at offset 0 and the flags at offset 4 of the case's 8 bytes, without
        // changing any flag itself.
        main.emit(0xC709);  // stm r7!, {r0, r3}
        main.subs(5, 1);
        main.bne(loop);
        // Parks the core once the last case is stored, so the cycles left over from the run do no
        // harm to the outputs.
        main.spin();
        build(main);
        // The inputs must be in SRAM before the run, as the first pass reads them straight away.
        // They are copied as raw host words, which matches the core's little-endian memory on a
        // little-endian host.
        ASSERT_TRUE(core_->writeMemory(kInputs, inputs.data(), inputs.size() * 4));
        // The budget grows with the number of cases: 24 of them get 3400 cycles. If it ran out
        // early, the last cases would be compared with words the loop had not yet stored.
        run(100 * cases.size() + 1000);
        // An encoding the core refuses ends up here as a fault. The assertion leaves the whole
        // test, because the outputs of an interrupted loop would say nothing about the cases.
        ASSERT_TRUE(recorder_.faults.empty());
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = *cases[i];
            SCOPED_TRACE(testing::Message() << std::hex << "a 0x" << c.a << ", b 0x" << c.b
                                            << ", flags in 0x" << unsigned{c.flagsIn});
            // Case 2, for example, has its result at 0x20001010 and its flags at 0x20001014. These
            // are expectations rather than assertions, so one wrong case does not hide the ones
            // after it.
            EXPECT_EQ(word(kOutputs + 8 * static_cast<uint32_t>(i)), c.result);
            // The shift brings NZCV from bits 31 to 28 back down to the nibble form of the table.
            EXPECT_EQ(word(kOutputs + 8 * static_cast<uint32_t>(i) + 4) >> 28,
                      uint32_t{c.flagsOut});
        }
    }
}

}  // namespace
