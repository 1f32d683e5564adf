// Hex text as the remote protocol uses it: register and memory contents as pairs of
// digits in target byte order, numbers (addresses, lengths) as plain hex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gdbserver {

// 0..15 for a hex digit of either case, -1 for anything else.
int hexDigit(char c);

void appendHexByte(std::string& out, uint8_t byte);
std::string toHex(const uint8_t* bytes, size_t size);
std::string toHex(std::string_view text);
// A 32-bit value as four bytes, least significant first.
void appendHexWord(std::string& out, uint32_t value);

// Pairs of digits to bytes; nullopt for an odd length or a non-hex digit.
std::optional<std::string> fromHex(std::string_view hex);

// A plain hex number of 1 to 8 digits; nullopt for anything else (empty, too long,
// another character).
std::optional<uint32_t> parseHexNumber(std::string_view text);

// Eight digits of a 32-bit value in target byte order (as `p` and `g` send it).
std::optional<uint32_t> parseHexWord(std::string_view hex);

}  // namespace gdbserver
