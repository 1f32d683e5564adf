/*
 * Resets the generator's output and phase, converts its three parameters to and from a six-byte
 * image, and resolves element indices to addresses. Save leaves the phase alone, so new parameters
 * take effect from the running angle.
 */
#include "SinGen_FiP16.h"

#include "ParamImage.h"

void SinGen_FiP16_Init(SinGen_FiP16* block) {
    block->ID = SinGen_FiP16_ID;
    block->out = 0;
    block->phase = 0;
}

uint8_t SinGen_FiP16_Load(SinGen_FiP16* block, uint8_t* dest, uint16_t* length, uint16_t room) {
    if (room < SinGen_FiP16_ImageLength) {
        return 1;
    }
    param_image::putInt16(&dest[0], block->frequencyScale);
    param_image::putInt16(&dest[2], block->phaseShift);
    param_image::putInt16(&dest[4], block->offset);
    *length = SinGen_FiP16_ImageLength;
    return 0;
}

uint8_t SinGen_FiP16_Save(SinGen_FiP16* block, const uint8_t* src, uint16_t length) {
    // Both shorter and longer images are refused before the first field is stored.
    if (length != SinGen_FiP16_ImageLength) {
        return 1;
    }
    param_image::storeField(block->frequencyScale, param_image::getInt16(&src[0]));
    param_image::storeField(block->phaseShift, param_image::getInt16(&src[2]));
    param_image::storeField(block->offset, param_image::getInt16(&src[4]));
    return 0;
}

void* SinGen_FiP16_GetAddress(SinGen_FiP16* block, uint16_t elementIndex) {
    switch (elementIndex) {
        case 1:
            // This is the wired source's address, not that of the pointer field.
            return const_cast<FiP16*>(block->amplitude);
        case 2:
            return const_cast<FiP16*>(block->frequency);
        case 3:
            return &block->out;
        default:
            return nullptr;
    }
}
