// Sine generator: a 16-bit phase accumulator advanced by frequency * frequencyScale
// each step, and out = offset + amplitude * sin(phase + phaseShift), saturated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CommonFcts.h"
#include "FixedPoint.h"
#include "Sin_Data.h"

struct SinGen_FiP16 {
    uint16_t ID;
    const FiP16* amplitude;  // input 1
    const FiP16* frequency;  // input 2
    FiP16 out;
    int16_t frequencyScale;  // Q15 phase increment per unit of frequency
    int16_t phaseShift;      // added to the phase as its 16-bit pattern before the lookup
    int16_t offset;
    uint16_t phase;  // 65536 = one turn
};

// Parameter image: frequencyScale, phaseShift, offset, each int16 little-endian.
constexpr uint16_t SinGen_FiP16_ImageLength = 6;

QUARN_BLOCK_STEP void SinGen_FiP16_Update(SinGen_FiP16* block) {
    block = ownBase(block);
    // The phase advances before the lookup, so each step outputs the sine at the new
    // phase.
    const int32_t increment = fip::roundQ15(*block->frequency, block->frequencyScale);
    block->phase = fip::phaseAdd(block->phase, increment);
    const uint16_t angle = fip::phaseAdd(block->phase, static_cast<uint16_t>(block->phaseShift));
    const int32_t y = block->offset + fip::roundQ15(*block->amplitude, sinLookup(angle));
    block->out = fip::saturate(y);
}
void SinGen_FiP16_Init(SinGen_FiP16* block);
uint8_t SinGen_FiP16_Load(SinGen_FiP16* block, uint8_t* dest, uint16_t* length, uint16_t room);
uint8_t SinGen_FiP16_Save(SinGen_FiP16* block, const uint8_t* src, uint16_t length);
// 1 amplitude source, 2 frequency source, 3 out; anything else null.
void* SinGen_FiP16_GetAddress(SinGen_FiP16* block, uint16_t elementIndex);

constexpr uint16_t SinGen_FiP16_ID = 0x01A1;
constexpr BlockFunctionEntry SinGen_FiP16_FunctionEntry =
    makeBlockFunctionEntry<SinGen_FiP16_ID, SinGen_FiP16_Update, SinGen_FiP16_Init,
                           SinGen_FiP16_Load, SinGen_FiP16_Save, SinGen_FiP16_GetAddress>();

// On the target (4-byte pointers): fields in order with natural alignment.
static_assert(sizeof(void*) != 4 ||
              (offsetof(SinGen_FiP16, amplitude) == 4 && offsetof(SinGen_FiP16, frequency) == 8 &&
               offsetof(SinGen_FiP16, out) == 12 && offsetof(SinGen_FiP16, frequencyScale) == 14 &&
               offsetof(SinGen_FiP16, phaseShift) == 16 && offsetof(SinGen_FiP16, offset) == 18 &&
               offsetof(SinGen_FiP16, phase) == 20 && sizeof(SinGen_FiP16) == 24));
