// FiP16 to Bool: 1 for any non-zero input, negative values included, else 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CommonFcts.h"

struct TypeConv_FiP16_Bool {
    uint16_t ID;
    const FiP16* in;  // input 1
    Bool out;
};

// No parameters: the table row uses Common_Load and Common_Save.
QUARN_BLOCK_STEP void TypeConv_FiP16_Bool_Update(TypeConv_FiP16_Bool* block) {
    block = ownBase(block);
    block->out = *block->in != 0 ? 1 : 0;
}
void TypeConv_FiP16_Bool_Init(TypeConv_FiP16_Bool* block);
// 1 in source, 2 out; anything else null.
void* TypeConv_FiP16_Bool_GetAddress(TypeConv_FiP16_Bool* block, uint16_t elementIndex);

constexpr uint16_t TypeConv_FiP16_Bool_ID = 0x00B8;
constexpr BlockFunctionEntry TypeConv_FiP16_Bool_FunctionEntry =
    makeBlockFunctionEntry<TypeConv_FiP16_Bool_ID, TypeConv_FiP16_Bool_Update,
                           TypeConv_FiP16_Bool_Init, Common_Load, Common_Save,
                           TypeConv_FiP16_Bool_GetAddress>();

// On the target (4-byte pointers): fields in order with natural alignment.
static_assert(sizeof(void*) != 4 ||
              (offsetof(TypeConv_FiP16_Bool, in) == 4 && offsetof(TypeConv_FiP16_Bool, out) == 8 &&
               sizeof(TypeConv_FiP16_Bool) == 12));
