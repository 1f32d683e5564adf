// The scope block: records up to eight signals of the running model into a RAM
// buffer, triggered by an edge of one further signal, or counts steps for streaming.
// Stepped last in every model step (sample interrupt); configured and read from the
// main loop through its Save and Load images.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CommonFcts.h"
#include "WireScope.h"

constexpr uint16_t kScopeBlockFunctionId = 0xFFFF;
struct ScopeMain {
    uint16_t ID;  // 0xFFFF once initialised
    const uint8_t* channelAddress[kScopeMaxChannels];
    uint8_t channelSize[kScopeMaxChannels];
    uint8_t* buffer;  // ScopeArray; not owned
    uint32_t bufferCapacity;
    uint64_t triggerLevel;     // raw bytes of the trigger type, in the low bytes
    uint64_t triggerPrevious;  // source value at the previous test
    const uint8_t* triggerAddress;
    uint8_t triggerFlags;
    uint8_t state;
    uint32_t writeIndex;  // always a multiple of recordSize
    uint8_t recordSize;
    uint8_t channelCount;
    uint16_t prescaler;  // a record every prescaler + 1 steps
    uint16_t prescalerCount;
    uint16_t stepCounter;
    uint8_t streamLength;  // 2 + recordSize
    int32_t triggerDelay;
    int32_t triggerPosition;
    uint8_t preTriggerReady;
    uint32_t preTriggerLength;
    uint32_t usedLength;  // bufferCapacity rounded down to whole records
    uint8_t triggerEdge;  // 1 rising, anything else falling
    // Chosen by Save from the channels and the trigger flags, so that a step does not
    // work them out again: how a record is copied (ScopeRecordCopy) and how the
    // trigger is read and tested (ScopeTriggerTest). Zero, the general ways, after
    // Init.
    uint8_t recordCopy;
    uint8_t triggerTest;
};

// Records of channels that are all 2 bytes (or all 4) at addresses of that alignment,
// into a buffer of that alignment, are copied a value at a time; any other record a
// byte at a time.
enum ScopeRecordCopy : uint8_t {
    ScopeCopyBytes = 0,
    ScopeCopyHalfwords = 1,
    ScopeCopyWords = 2,
};

// Integer sources of 1, 2 or 4 bytes are read and compared in their own width;
// 8-byte and floating-point sources (and flags that never trigger) take the general
// test over the 64-bit containers.
enum ScopeTriggerTest : uint8_t {
    ScopeTestGeneral = 0,
    ScopeTestUnsigned8,
    ScopeTestSigned8,
    ScopeTestUnsigned16,
    ScopeTestSigned16,
    ScopeTestUnsigned32,
    ScopeTestSigned32,
};

// The chip reads the 64-bit containers with doubleword accesses.
static_assert(offsetof(ScopeMain, triggerLevel) % 8 == 0);
static_assert(offsetof(ScopeMain, triggerPrevious) % 8 == 0);

// Idle, nothing configured, on the record buffer of bufferSize bytes at buffer
// (ScopeArray, owned by the model, not by the scope); enters the scope into the
// table of tables. Called from the model's initialisation.
void Scope_Main_Init(ScopeMain* scope, uint8_t* buffer, uint32_t bufferSize);
// The block contract's Init: as Scope_Main_Init on the buffer the scope already has.
void Scope_Main_Restart(ScopeMain* scope);
// One step of the capture state machine in a state other than Idle.
void stepScopeCapture(ScopeMain* scope);
// One step as the state says. Inline, so that the Idle state most steps find costs
// the model's step only this test.
inline void Scope_Main_Update(ScopeMain* scope) {
    if (scope->state != ScopeIdle) {
        stepScopeCapture(scope);
    }
}
// Status image (29 bytes); refuses a room below 29.
uint8_t Scope_Main_Load(ScopeMain* scope, uint8_t* dest, uint16_t* length, uint16_t room);
// Configuration image; 0 taken, 1 refused.
uint8_t Scope_Main_Save(ScopeMain* scope, const uint8_t* src, uint16_t length);
// The scope has no addressable elements: always null.
void* Scope_Main_GetAddress(ScopeMain* scope, uint16_t elementIndex);

constexpr BlockFunctionEntry kScopeMainFunctionEntry =
    makeBlockFunctionEntry<kScopeBlockFunctionId, Scope_Main_Update, Scope_Main_Restart,
                           Scope_Main_Load, Scope_Main_Save, Scope_Main_GetAddress>();
