/*
 * Initialises the block's ID and output and maps element indices to addresses; in must be wired
 * before the first Update, not before Init.
 */
#include "TypeConv_FiP16_Bool.h"

void TypeConv_FiP16_Bool_Init(TypeConv_FiP16_Bool* block) {
    block->ID = TypeConv_FiP16_Bool_ID;
    block->out = 0;
}

void* TypeConv_FiP16_Bool_GetAddress(TypeConv_FiP16_Bool* block, uint16_t elementIndex) {
    switch (elementIndex) {
        case 1:
            return const_cast<FiP16*>(block->in);
        case 2:
            return &block->out;
        default:
            return nullptr;
    }
}
