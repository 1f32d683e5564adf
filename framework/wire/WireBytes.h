// Numbers on the wire are little-endian, whatever the byte order of the machine
// that reads or writes them: these are the one set of helpers both ends use.
//
// Freestanding: inline functions only, for the target and for host programs alike.
#pragma once

#include <cstdint>

namespace wire {

inline uint16_t readU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The low `size` bytes (at most 8), zero-extended.
inline uint64_t readLittleEndian(const uint8_t* p, uint8_t size) {
    uint64_t value = 0;
    for (uint8_t i = 0; i < size; ++i) {
        value |= static_cast<uint64_t>(p[i]) << (8 * i);
    }
    return value;
}

// The low `size` bytes of value (at most 4).
inline void writeLittleEndian(uint8_t* p, uint32_t value, uint8_t size) {
    for (uint8_t i = 0; i < size; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

inline void writeU16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

inline void writeU32(uint8_t* p, uint32_t value) {
    writeLittleEndian(p, value, 4);
}

}  // namespace wire
