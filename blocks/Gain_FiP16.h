// out = (in * gain) >> gainShift, floored and saturated: an effective factor of
// gain / 2^gainShift.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CommonFcts.h"
#include "FixedPoint.h"

struct Gain_FiP16 {
    uint16_t ID;
    const FiP16* in;  // input 1
    FiP16 out;
    int16_t gain;
    uint8_t gainShift;  // any count; 32 and more leave only the product's sign
};

// Parameter image: gain (int16 little-endian), gainShift (one byte).
constexpr uint16_t Gain_FiP16_ImageLength = 3;

QUARN_BLOCK_STEP void Gain_FiP16_Update(Gain_FiP16* block) {
    block = ownBase(block);
    const int32_t p = fip::product(*block->in, block->gain);
    block->out = fip::saturate(fip::shiftRight(p, block->gainShift));
}
void Gain_FiP16_Init(Gain_FiP16* block);
uint8_t Gain_FiP16_Load(Gain_FiP16* block, uint8_t* dest, uint16_t* length, uint16_t room);
// Stores gain, then gainShift: one step may use the new gain with the old shift.
uint8_t Gain_FiP16_Save(Gain_FiP16* block, const uint8_t* src, uint16_t length);
// 1 in source, 2 out; anything else null.
void* Gain_FiP16_GetAddress(Gain_FiP16* block, uint16_t elementIndex);

constexpr uint16_t Gain_FiP16_ID = 0x0011;
constexpr BlockFunctionEntry Gain_FiP16_FunctionEntry =
    makeBlockFunctionEntry<Gain_FiP16_ID, Gain_FiP16_Update, Gain_FiP16_Init, Gain_FiP16_Load,
                           Gain_FiP16_Save, Gain_FiP16_GetAddress>();

// On the target (4-byte pointers): fields in order with natural alignment.
static_assert(sizeof(void*) != 4 ||
              (offsetof(Gain_FiP16, in) == 4 && offsetof(Gain_FiP16, out) == 8 &&
               offsetof(Gain_FiP16, gain) == 10 && offsetof(Gain_FiP16, gainShift) == 12 &&
               sizeof(Gain_FiP16) == 16));
