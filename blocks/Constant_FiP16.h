// A constant FiP16 signal. Never stepped: Init and Save copy value to out. The value
// is not saturated, so a constant can feed -32768 into the model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CommonFcts.h"

struct Constant_FiP16 {
    uint16_t ID;
    FiP16 out;
    int16_t value;
};

// Parameter image: value, int16 little-endian.
constexpr uint16_t Constant_FiP16_ImageLength = 2;

void Constant_FiP16_Init(Constant_FiP16* block);
uint8_t Constant_FiP16_Load(Constant_FiP16* block, uint8_t* dest, uint16_t* length, uint16_t room);
// Stores value, then out: a step between the two still reads the old out.
uint8_t Constant_FiP16_Save(Constant_FiP16* block, const uint8_t* src, uint16_t length);
// 1 out; anything else null.
void* Constant_FiP16_GetAddress(Constant_FiP16* block, uint16_t elementIndex);

constexpr uint16_t Constant_FiP16_ID = 0x0031;
constexpr BlockFunctionEntry Constant_FiP16_FunctionEntry =
    makeBlockFunctionEntry<Constant_FiP16_ID, Common_Update, Constant_FiP16_Init,
                           Constant_FiP16_Load, Constant_FiP16_Save, Constant_FiP16_GetAddress>();

static_assert(offsetof(Constant_FiP16, out) == 2 && offsetof(Constant_FiP16, value) == 4 &&
              sizeof(Constant_FiP16) == 6);
