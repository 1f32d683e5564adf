// Three-phase sine generator: one phase accumulator as in SinGen_FiP16, three outputs
// at the phase, a third of a turn behind it and a third ahead, each
// offset + amplitude * sin(angle), saturated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CommonFcts.h"
#include "FixedPoint.h"
#include "Sin_Data.h"

struct Sin3Gen_FiP16 {
    uint16_t ID;
    const FiP16* amplitude;  // input 1
    const FiP16* frequency;  // input 2
    FiP16 outA;              // at the phase
    FiP16 outB;              // at the phase - 21845
    FiP16 outC;              // at the phase + 21845
    int16_t frequencyScale;  // Q15 phase increment per unit of frequency
    int16_t offset;
    uint16_t phase;  // 65536 = one turn
};

// Parameter image: frequencyScale, offset, each int16 little-endian.
constexpr uint16_t Sin3Gen_FiP16_ImageLength = 4;

// A third of a turn, rounded down: outC to outB is 21846 phase units.
constexpr uint16_t Sin3Gen_FiP16_ThirdTurn = 21845;

namespace sin3gen_fip16 {

QUARN_BLOCK_STEP FiP16 scaledSine(FiP16 amplitude, int16_t offset, uint16_t angle) {
    return fip::saturate(offset + fip::roundQ15(amplitude, sinLookup(angle)));
}

}  // namespace sin3gen_fip16

QUARN_BLOCK_STEP void Sin3Gen_FiP16_Update(Sin3Gen_FiP16* block) {
    block = ownBase(block);
    const int32_t increment = fip::roundQ15(*block->frequency, block->frequencyScale);
    const uint16_t phase = fip::phaseAdd(block->phase, increment);
    block->phase = phase;
    const FiP16 amplitude = *block->amplitude;
    const int16_t offset = block->offset;
    block->outA = sin3gen_fip16::scaledSine(amplitude, offset, phase);
    block->outB = sin3gen_fip16::scaledSine(amplitude, offset,
                                            fip::phaseAdd(phase, -Sin3Gen_FiP16_ThirdTurn));
    block->outC =
        sin3gen_fip16::scaledSine(amplitude, offset, fip::phaseAdd(phase, Sin3Gen_FiP16_ThirdTurn));
}
void Sin3Gen_FiP16_Init(Sin3Gen_FiP16* block);
uint8_t Sin3Gen_FiP16_Load(Sin3Gen_FiP16* block, uint8_t* dest, uint16_t* length, uint16_t room);
uint8_t Sin3Gen_FiP16_Save(Sin3Gen_FiP16* block, const uint8_t* src, uint16_t length);
// 1 amplitude source, 2 frequency source, 3 outA, 4 outB, 5 outC; anything else null.
void* Sin3Gen_FiP16_GetAddress(Sin3Gen_FiP16* block, uint16_t elementIndex);

constexpr uint16_t Sin3Gen_FiP16_ID = 0x01B1;
constexpr BlockFunctionEntry Sin3Gen_FiP16_FunctionEntry =
    makeBlockFunctionEntry<Sin3Gen_FiP16_ID, Sin3Gen_FiP16_Update, Sin3Gen_FiP16_Init,
                           Sin3Gen_FiP16_Load, Sin3Gen_FiP16_Save, Sin3Gen_FiP16_GetAddress>();

// On the target (4-byte pointers): fields in order with natural alignment.
static_assert(sizeof(void*) != 4 ||
              (offsetof(Sin3Gen_FiP16, amplitude) == 4 && offsetof(Sin3Gen_FiP16, frequency) == 8 &&
               offsetof(Sin3Gen_FiP16, outA) == 12 && offsetof(Sin3Gen_FiP16, outB) == 14 &&
               offsetof(Sin3Gen_FiP16, outC) == 16 &&
               offsetof(Sin3Gen_FiP16, frequencyScale) == 18 &&
               offsetof(Sin3Gen_FiP16, offset) == 20 && offsetof(Sin3Gen_FiP16, phase) == 22 &&
               sizeof(Sin3Gen_FiP16) == 24));
