/*
 * Sets up the switch, moves its two thresholds to and from a four-byte image and looks up element
 * addresses; the switching itself is in the header's inlined step.
 */
#include "AutoSwitch_FiP16.h"

#include "ParamImage.h"

void AutoSwitch_FiP16_Init(AutoSwitch_FiP16* block) {
    block->ID = AutoSwitch_FiP16_ID;
    block->out = 0;
    // A first step with control between the thresholds leaves selected alone and then reads
    // through it, so inLow must be wired before Init.
    block->selected = block->inLow;
}

uint8_t AutoSwitch_FiP16_Load(AutoSwitch_FiP16* block, uint8_t* dest, uint16_t* length,
                              uint16_t room) {
    if (room < AutoSwitch_FiP16_ImageLength) {
        return 1;
    }
    param_image::putInt16(&dest[0], block->thresholdUp);
    param_image::putInt16(&dest[2], block->thresholdDown);
    *length = AutoSwitch_FiP16_ImageLength;
    return 0;
}

uint8_t AutoSwitch_FiP16_Save(AutoSwitch_FiP16* block, const uint8_t* src, uint16_t length) {
    if (length != AutoSwitch_FiP16_ImageLength) {
        return 1;
    }
    // Replacing 100/50 by 300/200, a step between the stores compares with 300 and 50.
    param_image::storeField(block->thresholdUp, param_image::getInt16(&src[0]));
    param_image::storeField(block->thresholdDown, param_image::getInt16(&src[2]));
    return 0;
}

void* AutoSwitch_FiP16_GetAddress(AutoSwitch_FiP16* block, uint16_t elementIndex) {
    switch (elementIndex) {
        case 1:
            return const_cast<FiP16*>(block->inHigh);
        case 2:
            return const_cast<FiP16*>(block->control);
        case 3:
            return const_cast<FiP16*>(block->inLow);
        case 4:
            return &block->out;
        default:
            return nullptr;
    }
}
