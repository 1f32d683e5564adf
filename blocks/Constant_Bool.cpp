#include "Constant_Bool.h"

#include <cstring>

void Constant_Bool_Init(Constant_Bool* block) {
    block->ID = Constant_Bool_ID;
    block->out = block->value;
}

uint8_t Constant_Bool_Load(Constant_Bool* block, uint8_t* dest, uint16_t* length, uint16_t room) {
    if (room < Constant_Bool_ImageLength) {
        return 1;
    }
    dest[0] = block->value;
    *length = Constant_Bool_ImageLength;
    return 0;
}

uint8_t Constant_Bool_Save(Constant_Bool* block, const uint8_t* src, uint16_t length) {
    if (length != Constant_Bool_ImageLength) {
        return 1;
    }
    // Both bytes hold the same value, so the halfword is the same in either byte
    // order. A fixed-size memcpy into the pair keeps the aliasing rules; telling the
    // compiler that the pair is halfword-aligned (the object's alignment is 2, the
    // pair's offset 2) lets it emit one halfword store even on a core that has no
    // unaligned access.
    const uint16_t both = src[0] != 0 ? 0x0101u : 0x0000u;
    void* pair = __builtin_assume_aligned(
        reinterpret_cast<unsigned char*>(block) + offsetof(Constant_Bool, out), alignof(uint16_t));
    std::memcpy(pair, &both, sizeof both);
    return 0;
}

void* Constant_Bool_GetAddress(Constant_Bool* block, uint16_t elementIndex) {
    return elementIndex == 1 ? &block->out : nullptr;
}
