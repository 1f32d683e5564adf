#include "Scope_Main_Trigger.h"

#include <cstring>
#include <type_traits>

namespace scope_trigger {
namespace {

template <typename T>
uint8_t crosses(T level, T previous, T value, uint8_t edge) {
    if (edge == 1) {
        return previous < level && value >= level ? 1 : 0;
    }
    return previous > level && value <= level ? 1 : 0;
}

template <typename Float, typename Bits>
Float asFloat(uint64_t raw) {
    static_assert(sizeof(Float) == sizeof(Bits));
    const Bits bits = static_cast<Bits>(raw);
    Float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

uint64_t asUnsigned(uint64_t raw, uint8_t size) {
    return size == 8 ? raw : raw & ((uint64_t{1} << (8 * size)) - 1);
}

// Sign-extends from the top bit of the low `size` bytes.
int64_t asSigned(uint64_t raw, uint8_t size) {
    const uint64_t sign = uint64_t{1} << (8 * size - 1);
    return static_cast<int64_t>((asUnsigned(raw, size) ^ sign) - sign);
}

}  // namespace

uint64_t getTriggerValue(const uint8_t* address, uint8_t flags) {
    // Save has checked the alignment, so these compile to single aligned loads on
    // the chip (two words for 8 bytes).
    switch (flags & kScopeTriggerSizeMask) {
        case 1:
            return *address;
        case 2: {
            uint16_t value;
            std::memcpy(&value, __builtin_assume_aligned(address, 2), sizeof value);
            return value;
        }
        case 4: {
            uint32_t value;
            std::memcpy(&value, __builtin_assume_aligned(address, 4), sizeof value);
            return value;
        }
        case 8: {
            uint64_t value;
            std::memcpy(&value, __builtin_assume_aligned(address, 4), sizeof value);
            return value;
        }
        default:
            return 0;
    }
}

uint8_t isTriggerEvent(const ScopeMain* scope, uint64_t value) {
    const uint8_t flags = scope->triggerFlags;
    const uint8_t size = flags & kScopeTriggerSizeMask;
    const uint8_t edge = scope->triggerEdge;
    const uint64_t level = scope->triggerLevel;
    const uint64_t previous = scope->triggerPrevious;
    // A NaN compares false with everything, so it never takes part in an event.
    if ((flags & kScopeTriggerFloat) != 0) {
        if (size == 4) {
            return crosses(asFloat<float, uint32_t>(level), asFloat<float, uint32_t>(previous),
                           asFloat<float, uint32_t>(value), edge);
        }
        if (size == 8) {
            return crosses(asFloat<double, uint64_t>(level), asFloat<double, uint64_t>(previous),
                           asFloat<double, uint64_t>(value), edge);
        }
        return 0;
    }
    if (!isTriggerSize(size)) {
        return 0;
    }
    if ((flags & kScopeTriggerSigned) != 0) {
        return crosses(asSigned(level, size), asSigned(previous, size), asSigned(value, size),
                       edge);
    }
    return crosses(asUnsigned(level, size), asUnsigned(previous, size), asUnsigned(value, size),
                   edge);
}

namespace {

// The source, level and previous value in the source's own type: the low bytes of
// the containers, as asSigned and asUnsigned take them.
template <typename T>
uint8_t takeStepAs(ScopeMain* scope, bool armed) {
    T value;
    std::memcpy(&value, __builtin_assume_aligned(scope->triggerAddress, sizeof(T)), sizeof value);
    const auto level = static_cast<T>(scope->triggerLevel);
    const auto previous = static_cast<T>(scope->triggerPrevious);
    if (armed && crosses(level, previous, value, scope->triggerEdge) != 0) {
        return 1;
    }
    using Bits = std::make_unsigned_t<T>;
    scope->triggerPrevious = static_cast<Bits>(value);
    return 0;
}

}  // namespace

uint8_t triggerTestFor(uint8_t flags) {
    if ((flags & kScopeTriggerFloat) != 0) {
        return ScopeTestGeneral;
    }
    const bool isSigned = (flags & kScopeTriggerSigned) != 0;
    switch (flags & kScopeTriggerSizeMask) {
        case 1:
            return isSigned ? ScopeTestSigned8 : ScopeTestUnsigned8;
        case 2:
            return isSigned ? ScopeTestSigned16 : ScopeTestUnsigned16;
        case 4:
            return isSigned ? ScopeTestSigned32 : ScopeTestUnsigned32;
        default:
            return ScopeTestGeneral;
    }
}

uint8_t takeTriggerStep(ScopeMain* scope, bool armed) {
    // The model's signals are 16-bit: their test comes ahead of the dispatch.
    const uint8_t test = scope->triggerTest;
    if (test == ScopeTestSigned16) {
        return takeStepAs<int16_t>(scope, armed);
    }
    switch (test) {
        case ScopeTestUnsigned16:
            return takeStepAs<uint16_t>(scope, armed);
        case ScopeTestSigned8:
            return takeStepAs<int8_t>(scope, armed);
        case ScopeTestUnsigned8:
            return takeStepAs<uint8_t>(scope, armed);
        case ScopeTestSigned32:
            return takeStepAs<int32_t>(scope, armed);
        case ScopeTestUnsigned32:
            return takeStepAs<uint32_t>(scope, armed);
        default:
            break;
    }
    const uint64_t value = getTriggerValue(scope->triggerAddress, scope->triggerFlags);
    if (armed && isTriggerEvent(scope, value) != 0) {
        return 1;
    }
    scope->triggerPrevious = value;
    return 0;
}

}  // namespace scope_trigger
