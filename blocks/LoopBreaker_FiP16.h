// Passes its input on unchanged. Stepped before the block that feeds it, it hands on
// that block's output of the previous step, which breaks a feedback loop into a fixed
// order of computation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CommonFcts.h"

struct LoopBreaker_FiP16 {
    uint16_t ID;
    const FiP16* in;  // input 1
    FiP16 out;
};

// No parameters: the table row uses Common_Load and Common_Save.
QUARN_BLOCK_STEP void LoopBreaker_FiP16_Update(LoopBreaker_FiP16* block) {
    block = ownBase(block);
    block->out = *block->in;
}
void LoopBreaker_FiP16_Init(LoopBreaker_FiP16* block);
// 1 in source, 2 out; anything else null.
void* LoopBreaker_FiP16_GetAddress(LoopBreaker_FiP16* block, uint16_t elementIndex);

constexpr uint16_t LoopBreaker_FiP16_ID = 0x01E1;
constexpr BlockFunctionEntry LoopBreaker_FiP16_FunctionEntry =
    makeBlockFunctionEntry<LoopBreaker_FiP16_ID, LoopBreaker_FiP16_Update, LoopBreaker_FiP16_Init,
                           Common_Load, Common_Save, LoopBreaker_FiP16_GetAddress>();

// On the target (4-byte pointers): fields in order with natural alignment.
static_assert(sizeof(void*) != 4 ||
              (offsetof(LoopBreaker_FiP16, in) == 4 && offsetof(LoopBreaker_FiP16, out) == 8 &&
               sizeof(LoopBreaker_FiP16) == 12));
