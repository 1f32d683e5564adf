// The scope's configuration image (Save) and status image (Load), exchanged with the
// host from the main loop while the sample interrupt may step the scope.
#include <atomic>
#include <cstring>

#include "MemoryMap.h"
#include "Scope_Main.h"
#include "Scope_Main_Trigger.h"
#include "TableStruct.h"
#include "WireBytes.h"

namespace {

using scope_trigger::getTriggerValue;
using scope_trigger::isTriggerSize;

using namespace scope_image;

using wire::readLittleEndian;
using wire::readU16;
using wire::readU32;
using wire::writeU16;
using wire::writeU32;

// The chip faults on a halfword or word load from an address that is not a multiple
// of its width; an 8-byte source is read as two words.
uint8_t accessAlignment(uint8_t size) {
    if (size == 2) {
        return 2;
    }
    return size >= 4 ? 4 : 1;
}

// Keeps the compiler from moving the scope's stores across this point. The sample
// interrupt runs on the same core, so no hardware barrier is needed: what matters is
// that it sees state 0 before any other field changes and the new state only after
// all of them.
void orderForInterrupt() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The address of the value a model ID names (kinds 1 to 3), or null when the model
// has no such ID or the block names no such element. Kept out of resolveSource, so
// its locals are off the stack by the time the memory check runs.
[[gnu::noinline]] const uint8_t* resolveModelSource(uint8_t kind, const uint8_t* reference) {
    const uint16_t element = readU16(reference);
    const uint16_t id = readU16(reference + 2);
    uint16_t index = 0;
    switch (kind) {
        case SourceBlockElement: {
            const ParamIdEntry* params = TableStruct->parameterTable;
            if (getBlockParamIndex(params, id, &index) != 0) {
                return nullptr;
            }
            void* block = params[index].blockObject;
            // Every block object begins with its function ID, as the services read it.
            const uint16_t functionId = *static_cast<const uint16_t*>(block);
            const BlockFunctionEntry* functions = TableStruct->functionTable;
            if (getBlockFunctionIndex(functions, functionId, &index) != 0 ||
                functions[index].GetAddress == nullptr) {
                return nullptr;
            }
            return static_cast<const uint8_t*>(functions[index].GetAddress(block, element));
        }
        case SourceInport: {
            const IoParamIdEntry* inports = TableStruct->inportTable;
            if (getIoParamIndex(inports, id, &index) != 0) {
                return nullptr;
            }
            return static_cast<const uint8_t*>(inports[index].address);
        }
        case SourceOutport: {
            const IoParamIdEntry* outports = TableStruct->outportTable;
            if (getIoParamIndex(outports, id, &index) != 0 || outports[index].address == nullptr) {
                return nullptr;
            }
            // The row points at the outport's slot, which holds the exported signal.
            return *static_cast<const uint8_t* const*>(outports[index].address);
        }
        default:
            return nullptr;
    }
}

// Turns a source kind and its 4-byte reference into the address of a value of
// `size` bytes read with `alignment`. Returns 0 and stores the address, or 1 when
// refused: the reference names nothing, or the bytes are not readable memory of this
// build at that alignment. Raw addresses come from the host unchecked; the model's
// own addresses are checked too, since the host chooses how many bytes are read
// there.
uint8_t resolveSource(uint8_t kind, const uint8_t* reference, uint8_t size, uint8_t alignment,
                      const uint8_t** address) {
    const uint8_t* resolved =
        kind == SourceAddress
            ? reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(readU32(reference)))
            : resolveModelSource(kind, reference);
    if ((kind != SourceAddress && resolved == nullptr) ||
        memoryIsReadable(reinterpret_cast<uintptr_t>(resolved), size, alignment) == 0) {
        return 1;
    }
    *address = resolved;
    return 0;
}

// A value at a time when every channel has the same width of 2 or 4 bytes and every
// address the loads and stores touch has that alignment: records then start at
// multiples of the width (writeIndex grows by whole records from 0).
uint8_t recordCopyFor(const ScopeMain* scope, uint8_t count) {
    const uint8_t width = scope->channelSize[0];
    if (width != 2 && width != 4) {
        return ScopeCopyBytes;
    }
    uintptr_t addresses = reinterpret_cast<uintptr_t>(scope->buffer);
    for (uint8_t i = 0; i < count; ++i) {
        if (scope->channelSize[i] != width) {
            return ScopeCopyBytes;
        }
        addresses |= reinterpret_cast<uintptr_t>(scope->channelAddress[i]);
    }
    if ((addresses & (width - 1u)) != 0) {
        return ScopeCopyBytes;
    }
    return width == 2 ? ScopeCopyHalfwords : ScopeCopyWords;
}

}  // namespace

uint8_t Scope_Main_Load(ScopeMain* scope, uint8_t* dest, uint16_t* length, uint16_t room) {
    if (room < kStatusImageLength) {
        return 1;
    }
    dest[kStatusState] = scope->state;
    dest[kStatusChannelCount] = scope->channelCount;
    writeU16(dest + kStatusPrescaler, scope->prescaler);
    writeU32(dest + kStatusWriteIndex, scope->writeIndex);
    // The host uploads the records from this address with the memory service.
    writeU32(dest + kStatusBuffer,
             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(scope->buffer)));
    writeU32(dest + kStatusTriggerDelay, static_cast<uint32_t>(scope->triggerDelay));
    writeU32(dest + kStatusTriggerPosition, static_cast<uint32_t>(scope->triggerPosition));
    writeU32(dest + kStatusUsedLength, scope->usedLength);
    writeU32(dest + kStatusBufferCapacity, scope->bufferCapacity);
    dest[kStatusEndMark] = kStatusImageEnd;
    *length = kStatusImageLength;
    return 0;
}

// Takes a configuration image; the order of the stores decides what a refused image
// leaves behind:
//  1) Refusals decided by the image alone come before any store and leave the scope
//     running as it was: a length of 3 or less, a channel count outside 1..8, an
//     image shorter than its own layout, a channel size of 0, record sizes summing
//     above 255 or above the buffer (a record must fit the buffer whole), and a
//     streaming state with records above 253 bytes (the stream frame's length byte).
//  2) state = 0 first, so an interrupting step leaves the rest alone; then the
//     counters and positions are reset.
//  3) Channels in order; a source that names nothing, or whose bytes are not
//     readable memory for the channel's size, refuses.
//  4) The trigger flags, then the trigger source, refused unless readable and
//     aligned for its size.
//  5) The level: sizes other than 1, 2, 4 and 8 refuse.
//  6) Delay and edge.
//  7) The optional start byte: absent or 1 takes the source's present value as the
//     previous one, 0 starts from 0, anything else refuses.
//  8) channelCount, and the new state last.
// A refusal from 3) on leaves the scope Idle with channelCount 0.
namespace {

// Where the trigger's parts of an image start, from the channel count and the flags.
struct TriggerLayout {
    uint16_t head;  // flags, source kind and reference
    uint16_t level;
    uint16_t delay;  // then the edge
    uint16_t start;  // the optional start byte
};

TriggerLayout triggerLayout(const uint8_t* src) {
    TriggerLayout at{};
    at.head = kChannelsOffset + kChannelStride * src[kChannelCountOffset];
    at.level = at.head + kTriggerHeadLength;
    const uint8_t flags = src[at.head];
    const bool wide = (flags & kScopeTriggerWideLayout) != 0;
    at.delay = at.level + (wide ? (flags & kScopeTriggerSizeMask) : kCompactLevelLength);
    at.start = at.delay + kDelayAndEdgeLength;
    return at;
}

// Save's steps each in a function of its own: the image checks, the channels and the
// trigger keep their locals apart, so no step's frame sits below another's calls.

// Step 1: the refusals the image alone decides; nothing is stored.
[[gnu::noinline]] bool acceptsImage(const ScopeMain* scope, const uint8_t* src, uint16_t length) {
    if (length <= 3) {
        return false;
    }
    const uint8_t count = src[kChannelCountOffset];
    if (count < 1 || count > kScopeMaxChannels) {
        return false;
    }
    const uint16_t levelOffset = kChannelsOffset + kChannelStride * count + kTriggerHeadLength;
    if (length < levelOffset) {
        return false;
    }
    if (length < triggerLayout(src).start) {
        return false;
    }
    uint32_t recordBytes = 0;
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t size = src[kChannelsOffset + kChannelStride * i + kChannelSizeOffset];
        if (size == 0) {
            return false;
        }
        recordBytes += size;
    }
    if (recordBytes > 255 || recordBytes > scope->bufferCapacity) {
        return false;
    }
    // A stream frame's length byte holds 2 + recordSize, so streaming takes records of
    // at most 253 bytes; above that the length would wrap and the frame lie about its
    // size.
    const uint8_t newState = src[kStateOffset];
    const bool streams = newState == ScopeStream || newState == ScopeStreamOnTrigger ||
                         newState == ScopeStreamOnTrigger2;
    return !(streams && recordBytes > 255 - 2);
}

// Step 3 and the record copy the channels allow.
[[gnu::noinline]] uint8_t configureChannels(ScopeMain* scope, const uint8_t* src) {
    const uint8_t count = src[kChannelCountOffset];
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t* channel = src + kChannelsOffset + kChannelStride * i;
        const uint8_t size = channel[kChannelSizeOffset];
        const uint8_t* address = nullptr;
        if (resolveSource(channel[0], channel + 1, size, 1, &address) != 0) {
            return 1;
        }
        scope->channelAddress[i] = address;
        scope->channelSize[i] = size;
        scope->recordSize = static_cast<uint8_t>(scope->recordSize + size);
        scope->streamLength = static_cast<uint8_t>(scope->streamLength + size);
        scope->usedLength = scope->bufferCapacity - (scope->bufferCapacity % scope->recordSize);
    }
    scope->recordCopy = recordCopyFor(scope, count);
    return 0;
}

// Step 4: the flags, then the trigger source.
[[gnu::noinline]] uint8_t configureTriggerSource(ScopeMain* scope, const uint8_t* head) {
    const uint8_t flags = head[0];
    const uint8_t levelSize = flags & kScopeTriggerSizeMask;
    scope->triggerFlags = flags;
    // The interrupt reads the trigger with one load of its width, which faults on the
    // chip unless aligned. An invalid size reads nothing and is refused with the level
    // below.
    const uint8_t readLength = isTriggerSize(levelSize) ? levelSize : 0;
    const uint8_t* trigger = nullptr;
    if (resolveSource(head[1], head + 2, readLength, accessAlignment(readLength), &trigger) != 0) {
        return 1;
    }
    scope->triggerAddress = trigger;
    return 0;
}

// Steps 5 to 8, once the trigger source is taken.
[[gnu::noinline]] uint8_t configureTrigger(ScopeMain* scope, const uint8_t* src, uint16_t length) {
    const TriggerLayout at = triggerLayout(src);
    const uint8_t flags = src[at.head];
    const uint8_t levelSize = flags & kScopeTriggerSizeMask;
    const bool wide = (flags & kScopeTriggerWideLayout) != 0;

    if (!isTriggerSize(levelSize)) {
        return 1;
    }
    scope->triggerLevel = readLittleEndian(src + at.level, levelSize);
    if (!wide) {
        // The compact layout carries integer levels as signed values.
        scope->triggerFlags = flags | kScopeTriggerSigned;
    }

    const int32_t delay = static_cast<int32_t>(readU32(src + at.delay));
    scope->triggerDelay = delay;
    scope->preTriggerLength =
        delay >= 0 ? static_cast<uint32_t>(delay)
                   : (delay == INT32_MIN ? 0x7FFFFFFFu : static_cast<uint32_t>(-delay));
    scope->triggerEdge = src[at.delay + 4];

    scope->triggerTest = scope_trigger::triggerTestFor(scope->triggerFlags);

    const uint8_t start = length > at.start ? src[at.start] : 1;
    if (start == 1) {
        scope->triggerPrevious = getTriggerValue(scope->triggerAddress, scope->triggerFlags);
    } else if (start != 0) {
        return 1;
    }

    scope->channelCount = src[kChannelCountOffset];
    orderForInterrupt();
    scope->state = src[kStateOffset];
    return 0;
}

}  // namespace

uint8_t Scope_Main_Save(ScopeMain* scope, const uint8_t* src, uint16_t length) {
    if (!acceptsImage(scope, src, length)) {
        return 1;
    }

    scope->state = ScopeIdle;
    orderForInterrupt();
    scope->channelCount = 0;
    scope->recordCopy = ScopeCopyBytes;
    scope->triggerTest = ScopeTestGeneral;
    scope->stepCounter = 0;
    scope->writeIndex = 0;
    const uint16_t prescaler = readU16(src + kPrescalerOffset);
    scope->prescaler = prescaler;
    scope->prescalerCount = prescaler;  // the first step after configuration acts
    scope->triggerPrevious = 0;
    scope->recordSize = 0;
    scope->streamLength = 2;
    scope->preTriggerReady = 0;
    scope->triggerPosition = 0;

    if (configureChannels(scope, src) != 0 ||
        configureTriggerSource(scope, src + triggerLayout(src).head) != 0) {
        return 1;
    }
    return configureTrigger(scope, src, length);
}

void* Scope_Main_GetAddress(ScopeMain*, uint16_t) {
    return nullptr;
}
