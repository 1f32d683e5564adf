#include "Scope_Main_Trigger.h"

#include <cstring>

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

}  // namespace scope_trigger
