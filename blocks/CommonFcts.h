// The block contract shared by every block type and by the services that reach
// blocks without knowing their type: signal types, the rows of the per-model
// constant tables, the shared do-nothing operations and the ID lookups.
#pragma once

#include <cstdint>

// Signed Q15: raw v stands for v / 32768; 0x7FFF serves as 1.0.
using FiP16 = int16_t;
// 0 is false; every producer writes 0 or 1, every consumer reads non-zero as true.
using Bool = uint8_t;

// How a block's step (its Update) is defined: in the block's header, always inlined.
// A model's step then compiles into one flattened function, with no call, no saved
// registers and no reload of a block's fields per block, on the sample interrupt's
// path. The blockFunctionTable row's adapter holds the out-of-line copy that calls
// through the table reach; the block tests compare the two forms.
#define QUARN_BLOCK_STEP [[gnu::always_inline]] inline

// The block's own address as a value the compiler cannot derive from the model
// object's: a step begins with it. In a flattened model step the compiler would
// otherwise reach every field from the model's base, and since the short Thumb load
// and store offsets end at 32 to 124 bytes, it adds the field's offset to that base
// before most accesses. Held as a base of its own, the block's fields are a short
// offset each. The asm statement is empty: it emits no instruction.
template <typename Block>
[[gnu::always_inline]] inline Block* ownBase(Block* block) {
    asm("" : "+r"(block));
    return block;
}

// The five block operations as stored in blockFunctionTable. Each block type
// implements them on its own object type; the table holds adapters with these
// untyped signatures (see makeBlockFunctionEntry below), so a call through the
// table behaves exactly like the direct call.
using BlockUpdateFn = void (*)(void* block);
using BlockInitFn = void (*)(void* block);
// Writes the parameter image to dest and its length to *length. Returns 0, or 1
// (nothing written) when room is below the image length.
using BlockLoadFn = uint8_t (*)(void* block, uint8_t* dest, uint16_t* length, uint16_t room);
// Takes a parameter image. Returns 0, or 1 (block unchanged) when length is not
// the image length.
using BlockSaveFn = uint8_t (*)(void* block, const uint8_t* src, uint16_t length);
// Element k: inputs first (the address the input pointer holds), then outputs,
// from 1. Any other index gives null.
using BlockGetAddressFn = void* (*)(void* block, uint16_t elementIndex);

struct BlockFunctionEntry {
    uint16_t ID;  // block function ID; 0 only in the end row
    BlockUpdateFn Update;
    BlockInitFn Init;
    BlockLoadFn Load;
    BlockSaveFn Save;
    BlockGetAddressFn GetAddress;
};

struct ParamIdEntry {
    uint16_t ID;  // parameter ID, 1 and up; 0 only in the end row
    void* blockObject;
};

struct IoParamIdEntry {
    uint16_t ID;    // inport or outport ID; 0 only in the end row
    uint16_t size;  // low byte: value size in bytes (1, 2, 4 or 8)
    // Inport row: the value's address. Outport row: the address of the outport's
    // pointer slot, which holds the address of the exported signal.
    void* address;
};

using MaskSaveFn = uint8_t (*)(void* saveTarget, void* maskData, const uint8_t* src,
                               uint16_t length);
using MaskLoadFn = uint8_t (*)(void* maskData, uint8_t* dest, uint16_t* length, uint16_t room);

struct MaskParamEntry {
    uint16_t ID;  // mask parameter ID; 0 ends the table
    void* saveTarget;
    void* maskData;
    MaskSaveFn Save;
    MaskLoadFn Load;
};

using SaveHookFn = uint8_t (*)(void* block, const uint8_t* src, uint16_t length);

struct SaveHookEntry {
    uint16_t ID;  // parameter ID whose save is taken over; 0 ends the table
    SaveHookFn hook;
};

// Shared block operations.
void Common_Update(void* block);                                                   // nothing
uint8_t Common_Load(void* block, uint8_t* dest, uint16_t* length, uint16_t room);  // length 0
uint8_t Common_Save(void* block, const uint8_t* src, uint16_t length);             // 0 iff length 0

// ID lookups. Result 0: found, *index is the row. 1: table is null. 2: ID not in
// the table (ID 0 included). On 1 and 2 *index is 0.
uint8_t getBlockParamIndex(const ParamIdEntry* table, uint16_t id, uint16_t* index);
uint8_t getIoParamIndex(const IoParamIdEntry* table, uint16_t id, uint16_t* index);
uint8_t getMaskParamIndex(const MaskParamEntry* table, uint16_t id, uint16_t* index);
uint8_t getBlockFunctionIndex(const BlockFunctionEntry* table, uint16_t id, uint16_t* index);
uint8_t getSaveHookIndex(const SaveHookEntry* table, uint16_t id, uint16_t* index);

// ---------------------------------------------------------------------------
// Building blockFunctionTable rows from typed operations.
//
//   constexpr BlockFunctionEntry row =
//       makeBlockFunctionEntry<0x01A1, SinGen_FiP16_Update, SinGen_FiP16_Init,
//                              SinGen_FiP16_Load, SinGen_FiP16_Save,
//                              SinGen_FiP16_GetAddress>();
//
// Each operation may take its own block type (or void*, as the Common_ ones do);
// the adapters cast the untyped block pointer back to that type.
namespace block_adapter {

template <auto Fn>
struct Update;
template <typename B, void (*Fn)(B*)>
struct Update<Fn> {
    static void call(void* block) { Fn(static_cast<B*>(block)); }
};

template <auto Fn>
struct Load;
template <typename B, uint8_t (*Fn)(B*, uint8_t*, uint16_t*, uint16_t)>
struct Load<Fn> {
    static uint8_t call(void* block, uint8_t* dest, uint16_t* length, uint16_t room) {
        return Fn(static_cast<B*>(block), dest, length, room);
    }
};

template <auto Fn>
struct Save;
template <typename B, uint8_t (*Fn)(B*, const uint8_t*, uint16_t)>
struct Save<Fn> {
    static uint8_t call(void* block, const uint8_t* src, uint16_t length) {
        return Fn(static_cast<B*>(block), src, length);
    }
};

template <auto Fn>
struct GetAddress;
template <typename B, void* (*Fn)(B*, uint16_t)>
struct GetAddress<Fn> {
    static void* call(void* block, uint16_t elementIndex) {
        return Fn(static_cast<B*>(block), elementIndex);
    }
};

}  // namespace block_adapter

template <uint16_t Id, auto UpdateFn, auto InitFn, auto LoadFn, auto SaveFn, auto GetAddressFn>
constexpr BlockFunctionEntry makeBlockFunctionEntry() {
    return BlockFunctionEntry{
        .ID = Id,
        .Update = &block_adapter::Update<UpdateFn>::call,
        .Init = &block_adapter::Update<InitFn>::call,
        .Load = &block_adapter::Load<LoadFn>::call,
        .Save = &block_adapter::Save<SaveFn>::call,
        .GetAddress = &block_adapter::GetAddress<GetAddressFn>::call,
    };
}

// The row that ends every blockFunctionTable.
constexpr BlockFunctionEntry kBlockFunctionEndRow{0, nullptr, nullptr, nullptr, nullptr, nullptr};
