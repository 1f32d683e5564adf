// The scope's capture state machine: one call of Scope_Main_Update per model step
// records, waits for the trigger or counts steps, as the state says.
#include <cstring>

#include "RamCode.h"
#include "Scope_Main.h"
#include "Scope_Main_Trigger.h"
#include "TableStruct.h"

namespace {

using scope_trigger::takeTriggerStep;

// One value of `Width` bytes from an address of that alignment into the record.
// Always inline: the unrolled copy below is only short when each value is a load and
// a store.
template <typename Width>
[[gnu::always_inline]] inline void copyValue(const uint8_t* source, uint8_t* dest) {
    Width value;
    std::memcpy(&value, __builtin_assume_aligned(source, sizeof(Width)), sizeof value);
    std::memcpy(__builtin_assume_aligned(dest, sizeof(Width)), &value, sizeof value);
}

// `Count` values of `Width` bytes, one per source, into consecutive places of dest.
template <typename Width, uint32_t Count>
[[gnu::always_inline]] inline void copyRun(const uint8_t* const* sources, uint8_t* dest) {
    // Unrolled: a load of the address, a load and a store per value, no loop.
#pragma GCC unroll 8
    for (uint32_t i = 0; i < Count; ++i) {
        copyValue<Width>(sources[i], dest + i * sizeof(Width));
    }
}

// One value of `Width` bytes per channel, each at an address of that alignment, into
// a record of that alignment, channel 0 first. The 1 to 8 channels are copied in
// runs of 8, 4, 2 and 1 as the bits of the count say: straight-line code without the
// jump table (and the library's table helper in flash) a switch over the count
// would take.
template <typename Width>
QUARN_RAM_CODE void copyValues(const ScopeMain* scope, uint8_t* record) {
    const uint8_t* const* sources = scope->channelAddress;
    const uint32_t count = scope->channelCount;
    if ((count & 8u) != 0) {
        copyRun<Width, 8>(sources, record);
        return;
    }
    if ((count & 4u) != 0) {
        copyRun<Width, 4>(sources, record);
        sources += 4;
        record += 4 * sizeof(Width);
    }
    if ((count & 2u) != 0) {
        copyRun<Width, 2>(sources, record);
        sources += 2;
        record += 2 * sizeof(Width);
    }
    if ((count & 1u) != 0) {
        copyRun<Width, 1>(sources, record);
    }
}

// Appends one record at writeIndex (channel 0 first, each value's bytes from its
// address upward) and advances writeIndex by the bytes copied. The caller has made
// room: Save only takes configurations whose records fit the buffer.
QUARN_RAM_CODE void sampleData(ScopeMain* scope) {
    uint8_t* record = scope->buffer + scope->writeIndex;
    switch (scope->recordCopy) {
        case ScopeCopyHalfwords:
            copyValues<uint16_t>(scope, record);
            break;
        case ScopeCopyWords:
            copyValues<uint32_t>(scope, record);
            break;
        default: {
            uint8_t* out = record;
            const uint32_t count = scope->channelCount;
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* value = scope->channelAddress[i];
                const uint32_t size = scope->channelSize[i];
                for (uint32_t j = 0; j < size; ++j) {
                    out[j] = value[j];
                }
                out += size;
            }
            scope->writeIndex += static_cast<uint32_t>(out - record);
            return;
        }
    }
    scope->writeIndex += scope->recordSize;
}

QUARN_RAM_CODE void wrapRing(ScopeMain* scope) {
    if (scope->writeIndex + scope->recordSize > scope->bufferCapacity) {
        scope->writeIndex = 0;
    }
}

// Step 4 of the ring capture: the trigger has fired on this step.
QUARN_RAM_CODE void enterTriggered(ScopeMain* scope) {
    if (scope->triggerDelay < 0) {
        scope->triggerPosition = scope->triggerDelay;
        scope->writeIndex = 0;
        scope->state = ScopeTriggerDelay;
        return;
    }
    uint32_t position;
    if (scope->writeIndex == 0) {
        position = scope->usedLength - scope->recordSize;
    } else if (scope->prescalerCount == 0) {
        position = scope->writeIndex - scope->recordSize;  // this step's record
    } else {
        position = scope->writeIndex;  // the next record
    }
    scope->triggerPosition = static_cast<int32_t>(position);
    scope->state = ScopePostTrigger;
}

QUARN_RAM_CODE void updateRingCapture(ScopeMain* scope) {
    if (scope->prescalerCount >= scope->prescaler) {
        scope->prescalerCount = 0;
        wrapRing(scope);
        sampleData(scope);
        if (scope->writeIndex >= scope->preTriggerLength) {
            scope->preTriggerReady = 1;
            if (takeTriggerStep(scope, true) != 0) {
                enterTriggered(scope);
            }
            return;
        }
    } else {
        ++scope->prescalerCount;
    }
    // The edge is tested on every step; before the pre-trigger share is recorded no
    // edge counts, but the previous value follows the source all the while.
    if (takeTriggerStep(scope, scope->preTriggerReady == 1) != 0) {
        enterTriggered(scope);
    }
}

QUARN_RAM_CODE void updateLinearCapture(ScopeMain* scope) {
    if (scope->prescalerCount < scope->prescaler) {
        ++scope->prescalerCount;
    } else {
        scope->prescalerCount = 0;
        sampleData(scope);
        if (scope->writeIndex + scope->recordSize > scope->bufferCapacity) {
            scope->state = ScopeIdle;
        }
    }
    ++scope->stepCounter;
}

QUARN_RAM_CODE void updateStreamOnTrigger(ScopeMain* scope) {
    if (takeTriggerStep(scope, true) != 0) {
        scope->state = ScopeStream;
    }
}

QUARN_RAM_CODE void updatePostTrigger(ScopeMain* scope) {
    if (scope->prescalerCount < scope->prescaler) {
        ++scope->prescalerCount;
        return;
    }
    scope->prescalerCount = 0;
    wrapRing(scope);
    sampleData(scope);
    // d: bytes from writeIndex forward around the ring to the trigger record, i.e.
    // the older data still in front of it. Modular arithmetic covers both sides of
    // the wrap.
    const uint32_t d = static_cast<uint32_t>(scope->triggerPosition) - scope->writeIndex;
    const uint32_t e = d + scope->usedLength;
    const uint32_t keep = static_cast<uint32_t>(scope->triggerDelay);
    if (d <= keep || keep >= e) {
        scope->state = ScopeIdle;
    }
}

QUARN_RAM_CODE void updateTriggerDelay(ScopeMain* scope) {
    if (scope->prescalerCount < scope->prescaler) {
        ++scope->prescalerCount;
        return;
    }
    scope->prescalerCount = 0;
    scope->triggerPosition += scope->recordSize;
    if (scope->triggerPosition >= 0) {
        scope->state = ScopeLinearCapture;
    }
}

}  // namespace

void Scope_Main_Init(ScopeMain* scope, uint8_t* buffer, uint32_t bufferSize) {
    *scope = ScopeMain{};
    scope->ID = kScopeBlockFunctionId;
    scope->buffer = buffer;
    scope->bufferCapacity = bufferSize;
    scope->usedLength = bufferSize;
    scope->triggerEdge = 1;
    TableStruct->scope = scope;
}

void Scope_Main_Restart(ScopeMain* scope) {
    Scope_Main_Init(scope, scope->buffer, scope->bufferCapacity);
}

QUARN_RAM_CODE void stepScopeCapture(ScopeMain* scope) {
    // The capture that runs for most of a recording, ahead of the dispatch.
    if (scope->state == ScopeRingCapture) {
        updateRingCapture(scope);
        return;
    }
    switch (scope->state) {
        case ScopeIdle:
            break;
        case ScopeRingCapture:
            updateRingCapture(scope);
            break;
        case ScopeLinearCapture:
            updateLinearCapture(scope);
            break;
        case ScopeStream:
            // The main loop sends a stream frame when prescalerCount has reached the
            // prescaler and resets it.
            ++scope->stepCounter;
            ++scope->prescalerCount;
            break;
        case ScopeStreamOnTrigger:
        case ScopeStreamOnTrigger2:
            updateStreamOnTrigger(scope);
            break;
        case ScopePostTrigger:
            updatePostTrigger(scope);
            break;
        case ScopeTriggerDelay:
            updateTriggerDelay(scope);
            break;
        default:  // Stop, and any value a host stored that names no state
            scope->state = ScopeIdle;
            break;
    }
}
