/*
 * Start-up and address lookup for the negating block, whose arithmetic is in the inlined step.
 */
#include "Negation_FiP16.h"

void Negation_FiP16_Init(Negation_FiP16* block) {
    block->ID = Negation_FiP16_ID;
    // Holds until the first step.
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
