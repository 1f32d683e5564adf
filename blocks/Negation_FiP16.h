// out = -in, saturated: -32768 gives +32767.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CommonFcts.h"
#include "FixedPoint.h"

struct Negation_FiP16 {
    uint16_t ID;
    const FiP16* in;  // input 1
    FiP16 out;
};

// No parameters: the table row uses Common_Load and Common_Save.
QUARN_BLOCK_STEP void Negation_FiP16_Update(Negation_FiP16* block) {
    block = ownBase(block);
    // Negating in 32 bits cannot overflow; only -32768 lands outside the range.
    block->out = fip::saturate(-static_cast<int32_t>(*block->in));
}
void Negation_FiP16_Init(Negation_FiP16* block);
// 1 in source, 2 out; anything else null.
void* Negation_FiP16_GetAddress(Negation_FiP16* block, uint16_t elementIndex);

constexpr uint16_t Negation_FiP16_ID = 0x13B1;
constexpr BlockFunctionEntry Negation_FiP16_FunctionEntry =
    makeBlockFunctionEntry<Negation_FiP16_ID, Negation_FiP16_Update, Negation_FiP16_Init,
                           Common_Load, Common_Save, Negation_FiP16_GetAddress>();

// On the target (4-byte pointers): fields in order with natural alignment.
static_assert(sizeof(void*) != 4 ||
              (offsetof(Negation_FiP16, in) == 4 && offsetof(Negation_FiP16, out) == 8 &&
               sizeof(Negation_FiP16) == 12));
