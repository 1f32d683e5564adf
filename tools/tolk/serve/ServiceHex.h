// A service request's or reply's data as /api/v1/link/request carries it: pairs of
// hexadecimal digits, the server's side and the command line's alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolk {

inline std::string hexOfBytes(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Null unless `text` is pairs of hex digits (either case).
inline std::optional<std::vector<uint8_t>> bytesOfHex(const std::string& text) {
    auto nibble = [](char c) -> int {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

}  // namespace tolk
