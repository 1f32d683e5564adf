// Discrete integrator (forward Euler) with an enable input and an initial-value input.
// The 32-bit accumulator holds the output times 2^15 plus 15 bits of fraction; each
// enabled step outputs the accumulator as it stood before the step's increment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CommonFcts.h"
#include "FixedPoint.h"

struct I_FiP16 {
    uint16_t ID;
    const FiP16* in;         // input 1: the integrated signal
    const FiP16* initValue;  // input 2: the output at the first enabled step
    const Bool* enable;      // input 3
    FiP16 out;
    int16_t gain;
    uint8_t gainShift;  // per step the output grows by in * gain / 2^gainShift
    int32_t accumulator;
    uint8_t enablePrev;  // the enable byte of the previous step
};

// Parameter image: gain (int16 little-endian), gainShift (one byte).
constexpr uint16_t I_FiP16_ImageLength = 3;

// The accumulator values at which the output reaches +32767 and -32767.
constexpr int32_t I_FiP16_AccumulatorMax = 32767 * 32768;
constexpr int32_t I_FiP16_AccumulatorMin = -32767 * 32768;

namespace i_fip16 {

// The initial value in accumulator units; |v| * 2^15 <= 2^30 cannot overflow.
QUARN_BLOCK_STEP int32_t toAccumulator(FiP16 value) {
    return fip::shiftLeft(value, 15);
}

// The accumulator is limited only after the fact: a step whose old accumulator lies
// inside the output range never limits, so the accumulator may overshoot by one
// increment; the next step outputs the limit and pulls it back.
QUARN_BLOCK_STEP FiP16 outputOf(I_FiP16* block, int32_t old) {
    const int32_t h = fip::shiftRight(old, 15);
    if (h > fip::kMax) {
        if (block->accumulator > I_FiP16_AccumulatorMax) {
            block->accumulator = I_FiP16_AccumulatorMax;
        }
        return static_cast<FiP16>(fip::kMax);
    }
    if (h >= fip::kMin) {
        return static_cast<FiP16>(h);
    }
    if (block->accumulator < I_FiP16_AccumulatorMin) {
        block->accumulator = I_FiP16_AccumulatorMin;
    }
    return static_cast<FiP16>(fip::kMin);
}

}  // namespace i_fip16

QUARN_BLOCK_STEP void I_FiP16_Update(I_FiP16* block) {
    block = ownBase(block);
    const Bool enable = *block->enable;
    if (enable == 0) {
        // The accumulator is kept; the next enable reloads it from initValue anyway.
        block->out = 0;
        block->enablePrev = 0;
        return;
    }
    // The count is taken modulo 256: gainShift 16..239 gives a count of 32 or more
    // and so no increment at all.
    const auto count = static_cast<uint8_t>(15u - block->gainShift);
    const int32_t increment = fip::shiftLeft(fip::product(*block->in, block->gain), count);

    if (block->enablePrev == 0) {
        const FiP16 v = *block->initValue;
        block->accumulator = fip::wrapAdd(i_fip16::toAccumulator(v), increment);
        if (v >= fip::kMin) {
            block->out = v;
        } else {
            block->out = static_cast<FiP16>(fip::kMin);
            if (block->accumulator < I_FiP16_AccumulatorMin) {
                block->accumulator = I_FiP16_AccumulatorMin;
            }
        }
    } else {
        const int32_t old = block->accumulator;
        block->accumulator = fip::wrapAdd(old, increment);
        block->out = i_fip16::outputOf(block, old);
    }
    block->enablePrev = enable;
}
// Reads initValue: the block that produces it must be initialised first.
void I_FiP16_Init(I_FiP16* block);
uint8_t I_FiP16_Load(I_FiP16* block, uint8_t* dest, uint16_t* length, uint16_t room);
uint8_t I_FiP16_Save(I_FiP16* block, const uint8_t* src, uint16_t length);
// 1 in source, 2 initValue source, 3 enable source, 4 out; anything else null.
void* I_FiP16_GetAddress(I_FiP16* block, uint16_t elementIndex);

constexpr uint16_t I_FiP16_ID = 0x0C81;
constexpr BlockFunctionEntry I_FiP16_FunctionEntry =
    makeBlockFunctionEntry<I_FiP16_ID, I_FiP16_Update, I_FiP16_Init, I_FiP16_Load, I_FiP16_Save,
                           I_FiP16_GetAddress>();

// On the target (4-byte pointers): fields in order with natural alignment.
static_assert(sizeof(void*) != 4 ||
              (offsetof(I_FiP16, in) == 4 && offsetof(I_FiP16, initValue) == 8 &&
               offsetof(I_FiP16, enable) == 12 && offsetof(I_FiP16, out) == 16 &&
               offsetof(I_FiP16, gain) == 18 && offsetof(I_FiP16, gainShift) == 20 &&
               offsetof(I_FiP16, accumulator) == 24 && offsetof(I_FiP16, enablePrev) == 28 &&
               sizeof(I_FiP16) == 32));
