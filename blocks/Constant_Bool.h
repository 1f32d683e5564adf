// A constant Bool signal. Never stepped: Init and Save copy value to out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CommonFcts.h"

struct Constant_Bool {
    uint16_t ID;
    Bool out;
    uint8_t value;  // 0 or 1
};

// Parameter image: value, one byte.
constexpr uint16_t Constant_Bool_ImageLength = 1;

void Constant_Bool_Init(Constant_Bool* block);
uint8_t Constant_Bool_Load(Constant_Bool* block, uint8_t* dest, uint16_t* length, uint16_t room);
// Any non-zero byte is stored as 1. out and value change together in one 16-bit
// store, so a step never sees them disagree.
uint8_t Constant_Bool_Save(Constant_Bool* block, const uint8_t* src, uint16_t length);
// 1 out; anything else null.
void* Constant_Bool_GetAddress(Constant_Bool* block, uint16_t elementIndex);

constexpr uint16_t Constant_Bool_ID = 0x003F;
constexpr BlockFunctionEntry Constant_Bool_FunctionEntry =
    makeBlockFunctionEntry<Constant_Bool_ID, Common_Update, Constant_Bool_Init, Constant_Bool_Load,
                           Constant_Bool_Save, Constant_Bool_GetAddress>();

// Save's single store covers out and value as one aligned halfword.
static_assert(offsetof(Constant_Bool, out) == 2 && offsetof(Constant_Bool, value) == 3 &&
              sizeof(Constant_Bool) == 4);
