// Parameter images: the little-endian bytes a block's Load writes and its Save takes,
// and the store that Save uses for each parameter field.
#pragma once

#include <cstdint>

namespace param_image {

inline void putInt16(uint8_t* dest, int16_t value) {
    const auto bits = static_cast<uint16_t>(value);
    dest[0] = static_cast<uint8_t>(bits & 0xFFu);
    dest[1] = static_cast<uint8_t>(bits >> 8);
}

inline int16_t getInt16(const uint8_t* src) {
    return static_cast<int16_t>(static_cast<uint16_t>(src[0] | (src[1] << 8)));
}

// The sample interrupt may run a step between any two parameter stores of a Save.
// Going through a volatile lvalue makes each field one store of its own width, in
// program order: the compiler may neither merge, split nor reorder them, so a step
// never sees a half-written field and sees the fields change in field order.
template <typename T>
inline void storeField(T& field, T value) {
    *static_cast<volatile T*>(&field) = value;
}

}  // namespace param_image
