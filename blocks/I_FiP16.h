// Discrete integrator (forward Euler) with an enable input and an initial-value input.
// The 32-bit accumulator holds the output times 2^15 plus 15 bits of fraction; each
// enabled step outputs the accumulator as it stood before the step's increment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CommonFcts.h"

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

void I_FiP16_Update(I_FiP16* block);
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
