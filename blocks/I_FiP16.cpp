/*
 * Sets the integrator's start state and exchanges its gain and shift as a three-byte image, while
 * the inlined step does the integrating.
 */
#include "I_FiP16.h"

#include "ParamImage.h"

void I_FiP16_Init(I_FiP16* block) {
    block->ID = I_FiP16_ID;
    block->out = 0;
    block->accumulator = i_fip16::toAccumulator(*block->initValue);
    // Zero sends the first enabled step into the branch that reloads the accumulator from
    // initValue, replacing the one set above.
    block->enablePrev = 0;
}

uint8_t I_FiP16_Load(I_FiP16* block, uint8_t* dest, uint16_t* length, uint16_t room) {
    if (room < I_FiP16_ImageLength) {
        return 1;
    }
    param_image::putInt16(&dest[0], block->gain);
    dest[2] = block->gainShift;
    *length = I_FiP16_ImageLength;
    return 0;
}

uint8_t I_FiP16_Save(I_FiP16* block, const uint8_t* src, uint16_t length) {
    if (length != I_FiP16_ImageLength) {
        return 1;
    }
    // The accumulator is left alone, so a running integration continues from its present level
    // with the new slope.
    param_image::storeField(block->gain, param_image::getInt16(&src[0]));
    param_image::storeField(block->gainShift, src[2]);
    return 0;
}

void* I_FiP16_GetAddress(I_FiP16* block, uint16_t elementIndex) {
    switch (elementIndex) {
        case 1:
            return const_cast<FiP16*>(block->in);
        case 2:
            return const_cast<FiP16*>(block->initValue);
        case 3:
            return const_cast<Bool*>(block->enable);
        case 4:
            return &block->out;
        default:
            return nullptr;
    }
}
