// CRC-8 of the host link: polynomial 0x07, start value 0xFF, most significant bit
// first, no reflection, no final XOR. Over the ASCII digits "123456789" it is 0xFB.
#pragma once

#include <cstdint>

// Remainder of i * x^8 modulo the polynomial, for every byte value i.
extern const uint8_t CRC_TABLE[256];

// The start value (wire::kCrcStart, 0xFF).
uint8_t crc8ccitt_init();
// The CRC after one more byte.
uint8_t crc8ccitt_addValue(uint8_t crc, uint8_t value);
