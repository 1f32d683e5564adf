/*
 * Converts between bytes and hex digits, with hexDigit and appendHexByte as the base for the rest.
 * Words travel least significant byte first while plain numbers are read most significant digit
 * first, so the two parsers are not interchangeable.
 */
#include "codec/Hex.h"

namespace gdbserver {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

void appendHexByte(std::string& out, uint8_t byte) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
}

std::string toHex(const uint8_t* bytes, size_t size) {
    std::string out;
    out.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        appendHexByte(out, bytes[i]);
    }
    return out;
}

std::string toHex(std::string_view text) {
    return toHex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Shifts by 0, 8, 16 and 24, so 0x08000123 is appended as "23010008".
void appendHexWord(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        appendHexByte(out, static_cast<uint8_t>(value >> (8 * i)));
    }
}

std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]);
        const int low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0) {
            // One bad digit discards the bytes decoded so far; a caller sees a whole result or
            // none.
            return std::nullopt;
        }
        out.push_back(static_cast<char>(high << 4 | low));
    }
    return out;
}

std::optional<uint32_t> parseHexNumber(std::string_view text) {
    // Eight digits fill 32 bits exactly; a ninth would shift the first one out of the value
    // unnoticed.
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

std::optional<uint32_t> parseHexWord(std::string_view hex) {
    if (hex.size() != 8) {
        return std::nullopt;
    }
    const auto bytes = fromHex(hex);
    if (!bytes) {
        return std::nullopt;
    }
    uint32_t value = 0;
    // Runs from the last byte, the most significant one, so "23010008" gives 0x08000123.
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<uint8_t>((*bytes)[static_cast<size_t>(i)]);
    }
    return value;
}

}  // namespace gdbserver
