/*
 * Keeps a constant's out equal to its value: the table's step does nothing, so Init and Save each
 * have to write out themselves.
 */
#include "Constant_FiP16.h"

#include "ParamImage.h"

void Constant_FiP16_Init(Constant_FiP16* block) {
    block->ID = Constant_FiP16_ID;
    block->out = block->value;
}

uint8_t Constant_FiP16_Load(Constant_FiP16* block, uint8_t* dest, uint16_t* length, uint16_t room) {
    if (room < Constant_FiP16_ImageLength) {
        return 1;
    }
    param_image::putInt16(&dest[0], block->value);
    *length = Constant_FiP16_ImageLength;
    return 0;
}

uint8_t Constant_FiP16_Save(Constant_FiP16* block, const uint8_t* src, uint16_t length) {
    if (length != Constant_FiP16_ImageLength) {
        return 1;
    }
    // Decoded once, so both fields receive the same number; bytes 0x00 0x80 give -32768, which is
    // stored as it is.
    const int16_t value = param_image::getInt16(&src[0]);
    param_image::storeField(block->value, value);
    param_image::storeField(block->out, value);
    return 0;
}

void* Constant_FiP16_GetAddress(Constant_FiP16* block, uint16_t elementIndex) {
    return elementIndex == 1 ? &block->out : nullptr;
}
