/*
 * Prepares a block's state, copies its two parameters to and from a four-byte image, and looks up
 * element addresses. Init leaves the input pointers and parameters as they are, so wiring can
 * precede it, but both pointers must be set before the first Update, which reads through them.
 */
#include "Sin3Gen_FiP16.h"

#include "ParamImage.h"

void Sin3Gen_FiP16_Init(Sin3Gen_FiP16* block) {
    block->ID = Sin3Gen_FiP16_ID;
    block->outA = 0;
    block->outB = 0;
    block->outC = 0;
    block->phase = 0;
}

uint8_t Sin3Gen_FiP16_Load(Sin3Gen_FiP16* block, uint8_t* dest, uint16_t* length, uint16_t room) {
    // Checked before any write, so a refusal leaves dest and *length as they were.
    if (room < Sin3Gen_FiP16_ImageLength) {
        return 1;
    }
    param_image::putInt16(&dest[0], block->frequencyScale);
    param_image::putInt16(&dest[2], block->offset);
    *length = Sin3Gen_FiP16_ImageLength;
    return 0;
}

uint8_t Sin3Gen_FiP16_Save(Sin3Gen_FiP16* block, const uint8_t* src, uint16_t length) {
    if (length != Sin3Gen_FiP16_ImageLength) {
        return 1;
    }
    param_image::storeField(block->frequencyScale, param_image::getInt16(&src[0]));
    param_image::storeField(block->offset, param_image::getInt16(&src[2]));
    return 0;
}

void* Sin3Gen_FiP16_GetAddress(Sin3Gen_FiP16* block, uint16_t elementIndex) {
    switch (elementIndex) {
        case 1:
            return const_cast<FiP16*>(block->amplitude);
        case 2:
            return const_cast<FiP16*>(block->frequency);
        case 3:
            return &block->outA;
        case 4:
            return &block->outB;
        case 5:
            return &block->outC;
        default:
            return nullptr;
    }
}
