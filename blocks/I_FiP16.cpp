#include "I_FiP16.h"

#include "FixedPoint.h"
#include "ParamImage.h"

namespace {

// The initial value in accumulator units; |v| * 2^15 <= 2^30 cannot overflow.
int32_t toAccumulator(FiP16 value) {
    return fip::shiftLeft(value, 15);
}

// The accumulator is limited only after the fact: a step whose old accumulator lies
// inside the output range never limits, so the accumulator may overshoot by one
// increment; the next step outputs the limit and pulls it back.
FiP16 outputOf(I_FiP16* block, int32_t old) {
    const int32_t h = fip::shiftRight(old, 15);
    if (h > fip::kMax) {
        if (block->accumulator > I_FiP16_AccumulatorMax) {
            block->accumulator = I_FiP16_AccumulatorMax;
        }
        return static_cast<FiP16>(fip::kMax);
    }
    if (h >= fip::kMin) {
        return static_cast<FiP16>(h);
    }
    if (block->accumulator < I_FiP16_AccumulatorMin) {
        block->accumulator = I_FiP16_AccumulatorMin;
    }
    return static_cast<FiP16>(fip::kMin);
}

}  // namespace

void I_FiP16_Update(I_FiP16* block) {
    const Bool enable = *block->enable;
    if (enable == 0) {
        // The accumulator is kept; the next enable reloads it from initValue anyway.
        block->out = 0;
        block->enablePrev = 0;
        return;
    }
    // The count is taken modulo 256: gainShift 16..239 gives a count of 32 or more
    // and so no increment at all.
    const auto count = static_cast<uint8_t>(15u - block->gainShift);
    const int32_t increment = fip::shiftLeft(fip::product(*block->in, block->gain), count);

    if (block->enablePrev == 0) {
        const FiP16 v = *block->initValue;
        block->accumulator = fip::wrapAdd(toAccumulator(v), increment);
        if (v >= fip::kMin) {
            block->out = v;
        } else {
            block->out = static_cast<FiP16>(fip::kMin);
            if (block->accumulator < I_FiP16_AccumulatorMin) {
                block->accumulator = I_FiP16_AccumulatorMin;
            }
        }
    } else {
        const int32_t old = block->accumulator;
        block->accumulator = fip::wrapAdd(old, increment);
        block->out = outputOf(block, old);
    }
    block->enablePrev = enable;
}

void I_FiP16_Init(I_FiP16* block) {
    block->ID = I_FiP16_ID;
    block->out = 0;
    block->accumulator = toAccumulator(*block->initValue);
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
