#include "Negation_FiP16.h"

#include "FixedPoint.h"

void Negation_FiP16_Update(Negation_FiP16* block) {
    // Negating in 32 bits cannot overflow; only -32768 lands outside the range.
    block->out = fip::saturate(-static_cast<int32_t>(*block->in));
}

void Negation_FiP16_Init(Negation_FiP16* block) {
    block->ID = Negation_FiP16_ID;
    block->out = 0;
}

void* Negation_FiP16_GetAddress(Negation_FiP16* block, uint16_t elementIndex) {
    switch (elementIndex) {
        case 1:
            return const_cast<FiP16*>(block->in);
        case 2:
            return &block->out;
        default:
            return nullptr;
    }
}
