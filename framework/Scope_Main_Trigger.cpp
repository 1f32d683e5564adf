#include "Scope_Main_Trigger.h"

#include <cstring>
#include <type_traits>

#include "RamCode.h"

namespace scope_trigger {
namespace {

template <typename T>
QUARN_RAM_CODE uint8_t crosses(T level, T previous, T value, uint8_t edge) {
    if (edge == 1) {
        return previous < level && value >= level ? 1 : 0;
    }
    return previous > level && value <= level ? 1 : 0;
}

// IEEE 754 values of one width ordered as integers, without the library's soft-float
// comparisons (and their stack) in the sample interrupt: every value but a NaN maps
// to a signed integer with the same order, sign and magnitude kept apart so that -0
// and +0 both map to 0 and compare equal, as the hardware comparison has them.
template <typename Bits>
struct FloatOrder {
    using Signed = std::make_signed_t<Bits>;
    static constexpr Bits kSign = Bits{1} << (8 * sizeof(Bits) - 1);
    // All exponent bits set and a zero fraction: the infinity; above it, the NaNs.
    static constexpr Bits kInfinity =
        sizeof(Bits) == 4 ? Bits{0x7F800000u} : static_cast<Bits>(0x7FF0000000000000u);

    static bool isNaN(Bits bits) { return (bits & ~kSign) > kInfinity; }
    static Signed key(Bits bits) {
        const auto magnitude = static_cast<Signed>(bits & ~kSign);
        return (bits & kSign) != 0 ? static_cast<Signed>(-magnitude) : magnitude;
    }
};

// A floating-point source. A NaN compares false with everything, so it never takes
// part in an event.
template <typename Bits>
[[gnu::noinline]] QUARN_RAM_CODE uint8_t crossesAsFloat(const ScopeMain* scope, uint64_t value) {
    using Order = FloatOrder<Bits>;
    const auto level = static_cast<Bits>(scope->triggerLevel);
    const auto previous = static_cast<Bits>(scope->triggerPrevious);
    const auto now = static_cast<Bits>(value);
    if (Order::isNaN(level) || Order::isNaN(previous) || Order::isNaN(now)) {
        return 0;
    }
    return crosses(Order::key(level), Order::key(previous), Order::key(now), scope->triggerEdge);
}

// An integer source of any width, compared as unsigned in its own width, a signed one
// with its sign bit flipped (which orders the signed values as unsigned ones): 8
// bytes in the 64-bit containers as they stand, 1, 2 or 4 bytes as their low word
// moved to the top of 32 bits (which drops the bytes above the size and keeps the
// order). No 64-bit shift, so no library call and a smaller frame on the sample
// interrupt's deepest path.
[[gnu::noinline]] QUARN_RAM_CODE uint8_t crossesAsInteger(const ScopeMain* scope, uint64_t value) {
    const uint8_t flags = scope->triggerFlags;
    const uint8_t size = flags & kScopeTriggerSizeMask;
    const bool isSigned = (flags & kScopeTriggerSigned) != 0;
    if (size == 8) {
        const uint64_t flip = isSigned ? uint64_t{1} << 63 : 0;
        return crosses(scope->triggerLevel ^ flip, scope->triggerPrevious ^ flip, value ^ flip,
                       scope->triggerEdge);
    }
    if (!isTriggerSize(size)) {
        return 0;
    }
    const unsigned shift = 32u - 8u * size;
    const uint32_t flip = isSigned ? uint32_t{1} << 31 : 0;
    const auto key = [shift, flip](uint64_t container) {
        return (static_cast<uint32_t>(container) << shift) ^ flip;
    };
    return crosses(key(scope->triggerLevel), key(scope->triggerPrevious), key(value),
                   scope->triggerEdge);
}

}  // namespace

QUARN_RAM_CODE uint64_t getTriggerValue(const uint8_t* address, uint8_t flags) {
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

QUARN_RAM_CODE uint8_t isTriggerEvent(const ScopeMain* scope, uint64_t value) {
    const uint8_t flags = scope->triggerFlags;
    const uint8_t size = flags & kScopeTriggerSizeMask;
    if ((flags & kScopeTriggerFloat) != 0) {
        if (size == 4) {
            return crossesAsFloat<uint32_t>(scope, value);
        }
        if (size == 8) {
            return crossesAsFloat<uint64_t>(scope, value);
        }
        return 0;
    }
    return crossesAsInteger(scope, value);
}

namespace {

// The source, level and previous value in the source's own type: the low bytes of
// the containers, as the general test takes them.
template <typename T>
QUARN_RAM_CODE uint8_t takeStepAs(ScopeMain* scope, bool armed) {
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

QUARN_RAM_CODE uint8_t takeTriggerStep(ScopeMain* scope, bool armed) {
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
