/*
 * Start-up and address lookup for a pass-through block without parameters.
 */
#include "LoopBreaker_FiP16.h"

void LoopBreaker_FiP16_Init(LoopBreaker_FiP16* block) {
    block->ID = LoopBreaker_FiP16_ID;
    // Blocks stepped earlier read this zero in the first cycle.
    block->out = 0;
}

void* LoopBreaker_FiP16_GetAddress(LoopBreaker_FiP16* block, uint16_t elementIndex) {
    switch (elementIndex) {
        case 1:
            return const_cast<FiP16*>(block->in);
        case 2:
            return &block->out;
        default:
            return nullptr;
    }
}
