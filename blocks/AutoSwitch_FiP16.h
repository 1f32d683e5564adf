// Two-way switch with hysteresis: passes inHigh once the control reaches thresholdUp,
// inLow once it falls below thresholdDown, and keeps its choice in between.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CommonFcts.h"

struct AutoSwitch_FiP16 {
    uint16_t ID;
    const FiP16* inHigh;   // input 1
    const FiP16* control;  // input 2
    const FiP16* inLow;    // input 3
    FiP16 out;
    int16_t thresholdUp;    // tested first: it wins when the thresholds cross
    int16_t thresholdDown;  // equal thresholds make a plain comparator
    // The signal passed on: after Init always the address held in inHigh or inLow.
    const FiP16* selected;
};

// Parameter image: thresholdUp, thresholdDown, each int16 little-endian.
constexpr uint16_t AutoSwitch_FiP16_ImageLength = 4;

QUARN_BLOCK_STEP void AutoSwitch_FiP16_Update(AutoSwitch_FiP16* block) {
    block = ownBase(block);
    const FiP16 control = *block->control;
    if (control >= block->thresholdUp) {
        block->selected = block->inHigh;
    } else if (control < block->thresholdDown) {
        block->selected = block->inLow;
    }
    // Read through selected in every step, so the output follows the chosen input.
    block->out = *block->selected;
}
// Starts with inLow selected.
void AutoSwitch_FiP16_Init(AutoSwitch_FiP16* block);
uint8_t AutoSwitch_FiP16_Load(AutoSwitch_FiP16* block, uint8_t* dest, uint16_t* length,
                              uint16_t room);
uint8_t AutoSwitch_FiP16_Save(AutoSwitch_FiP16* block, const uint8_t* src, uint16_t length);
// 1 inHigh source, 2 control source, 3 inLow source, 4 out; anything else null.
void* AutoSwitch_FiP16_GetAddress(AutoSwitch_FiP16* block, uint16_t elementIndex);

constexpr uint16_t AutoSwitch_FiP16_ID = 0x0081;
constexpr BlockFunctionEntry AutoSwitch_FiP16_FunctionEntry =
    makeBlockFunctionEntry<AutoSwitch_FiP16_ID, AutoSwitch_FiP16_Update, AutoSwitch_FiP16_Init,
                           AutoSwitch_FiP16_Load, AutoSwitch_FiP16_Save,
                           AutoSwitch_FiP16_GetAddress>();

// On the target (4-byte pointers): fields in order with natural alignment.
static_assert(sizeof(void*) != 4 ||
              (offsetof(AutoSwitch_FiP16, inHigh) == 4 &&
               offsetof(AutoSwitch_FiP16, control) == 8 &&
               offsetof(AutoSwitch_FiP16, inLow) == 12 && offsetof(AutoSwitch_FiP16, out) == 16 &&
               offsetof(AutoSwitch_FiP16, thresholdUp) == 18 &&
               offsetof(AutoSwitch_FiP16, thresholdDown) == 20 &&
               offsetof(AutoSwitch_FiP16, selected) == 24 && sizeof(AutoSwitch_FiP16) == 28));
