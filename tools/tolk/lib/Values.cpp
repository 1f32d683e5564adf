/*
 * Converts model values between raw bytes, text, JSON and physical units, with kTypes as the one
 * source of each type's name, width and sign. On the display side decodeValue() turns
 * little-endian bytes into a Value, which the format, JSON and CSV functions then render. On the
 * write side encodeValueReported() turns text into a bit pattern, cuts it to little-endian bytes
 * and decodes those again, so the caller learns what the field will really hold. encodeInUnit()
 * and valueTextFromJson() translate their input into text in that function's grammar, so its range
 * checks apply to them as well. Bad input is reported as UsageError.
 */
#include "Values.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Error.h"
#include "WireValueTypes.h"

namespace tolk {

namespace {

struct TypeRow {
    ValueType type;
    const char* name;
    size_t size;  // 0: pointer
    bool isSigned;
};

// Every ValueType needs a row here, because row() silently answers with the first entry for a type
// it does not find. Float32 is marked signed although its raw bits are handled as unsigned, so
// code that works on raw values has to exclude it explicitly.
constexpr TypeRow kTypes[] = {
    {ValueType::FiP16, wire::kTypeFiP16, 2, true},
    {ValueType::Bool, wire::kTypeBool, 1, false},
    {ValueType::Int8, wire::kTypeInt8, 1, true},
    {ValueType::Uint8, wire::kTypeUint8, 1, false},
    {ValueType::Int16, wire::kTypeInt16, 2, true},
    {ValueType::Uint16, wire::kTypeUint16, 2, false},
    {ValueType::Int32, wire::kTypeInt32, 4, true},
    {ValueType::Uint32, wire::kTypeUint32, 4, false},
    {ValueType::Float32, wire::kTypeFloat32, 4, true},
    {ValueType::Pointer, wire::kTypePointer, 0, false},
};

const TypeRow& row(ValueType type) {
    for (const TypeRow& r : kTypes) {
        if (r.type == type) {
            return r;
        }
    }
    return kTypes[0];
}

// Copies the bit pattern rather than converting the number: 0x3F800000 becomes 1.0. memcpy is used
// because reading the integer through a float pointer would break the aliasing rules.
float bitsToFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

// Seven significant digits at most, without trailing zeros, so 0.5 stays "0.5" and 6554 / 32768
// prints as "0.2000122". The text is for reading and need not give back the same double.
std::string fmtReal(double v) {
    char text[40];
    std::snprintf(text, sizeof(text), "%.7g", v);
    return text;
}

}  // namespace

std::optional<ValueType> parseValueType(const std::string& name) {
    for (const TypeRow& r : kTypes) {
        if (name == r.name) {
            return r.type;
        }
    }
    return std::nullopt;
}

std::string valueTypeName(ValueType type) {
    return row(type).name;
}

size_t valueSize(ValueType type, int pointerSize) {
    size_t size = row(type).size;
    return size == 0 ? static_cast<size_t>(pointerSize) : size;
}

bool isSigned(ValueType type) {
    return row(type).isSigned;
}

// Reads valueSize() bytes, so the caller must supply at least that many. As FiP16, the bytes 00 C0
// give bits 0xC000; bit 15 is set, so the sign is extended to raw -16384, and real becomes -0.5.
Value decodeValue(ValueType type, const uint8_t* bytes, int pointerSize) {
    const size_t size = valueSize(type, pointerSize);
    uint64_t bits = 0;
    for (size_t i = 0; i < size; ++i) {
        bits |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    Value v{type, 0, std::nullopt};
    // Float32 is left out so that its raw stays the plain unsigned bits. The size test keeps the
    // shift by 8 * size below 64, where it would be undefined.
    if (type != ValueType::Float32 && isSigned(type) && size < 8 &&
        (bits & (1ull << (8 * size - 1))) != 0) {
        v.raw = static_cast<int64_t>(bits | (~0ull << (8 * size)));
    } else {
        v.raw = static_cast<int64_t>(bits);
    }
    if (type == ValueType::FiP16) {
        v.real = static_cast<double>(v.raw) / 32768.0;
    } else if (type == ValueType::Float32) {
        v.real = bitsToFloat(static_cast<uint32_t>(bits));
    }
    return v;
}

// The FiP16 and Float32 cases dereference `real` unchecked: a Value of those types must carry it,
// as the ones from decodeValue() do.
std::string formatValue(const Value& v) {
    switch (v.type) {
        case ValueType::FiP16:
            return fmtReal(*v.real) + " (" + std::to_string(v.raw) + ")";
        case ValueType::Float32:
            return fmtReal(*v.real);
        case ValueType::Pointer: {
            char text[24];
            std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(v.raw));
            return text;
        }
        default:
            return std::to_string(v.raw);
    }
}

nlohmann::ordered_json valueJson(const Value& v) {
    if (v.real) {
        double r = *v.real;
        // JSON has no NaN or infinity, which a float32 bit pattern can well hold, so these become
        // null.
        if (std::isfinite(r)) {
            return r;
        }
        return nullptr;
    }
    return v.raw;
}

double inUnit(const Value& v, const Quantity& q) {
    return (v.real ? *v.real : static_cast<double>(v.raw)) * q.scale;
}

std::string formatInUnit(const Value& v, const Quantity& q) {
    // With neither a unit nor a scale the result would only repeat the plain value. A scale
    // without a unit still gives the bare scaled number.
    if (!q.scaled() && q.unit.empty()) {
        return "";
    }
    return fmtReal(inUnit(v, q)) + (q.unit.empty() ? "" : " " + q.unit);
}

nlohmann::ordered_json valueFieldsJson(const Value& v) {
    nlohmann::ordered_json j;
    j["type"] = valueTypeName(v.type);
    j["raw"] = v.raw;
    j["value"] = valueJson(v);
    return j;
}

// `head` is taken by value and extended, and ordered_json keeps insertion order, so the caller's
// keys come first in the output. A key in `head` called type, raw or value would be overwritten by
// update().
nlohmann::ordered_json namedValueJson(nlohmann::ordered_json head, const Value& v,
                                      const std::string& unit, const Quantity& q) {
    head.update(valueFieldsJson(v));
    if (!unit.empty()) {
        head["unit"] = unit;
    }
    if (q.scaled()) {
        head["inUnit"] = inUnit(v, q);
    }
    return head;
}

// `digits` is a minimum width, filled with zeros; a larger value prints in full. 16 digits cover a
// uint64_t, and the buffer has room for 21 after the prefix.
std::string hexText(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// Leaves out the raw number that formatValue() adds for FiP16, so the cell holds a single number.
// Unlike valueJson(), a non-finite real is printed as text.
std::string csvCell(const Value& v) {
    if (v.real) {
        return fmtReal(*v.real);
    }
    return std::to_string(v.raw);
}

namespace {

// The inverse of the loop in decodeValue(). Bits above `size` bytes are dropped, which is what
// makes sign-extended negatives work: -2 as an Int16 leaves as FE FF.
std::vector<uint8_t> littleEndianBytes(uint64_t bits, size_t size) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    return out;
}

uint32_t floatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof(b));
    return b;
}

// The raw integer range of a type: its bit pattern read with its sign (float32 and
// pointers: the unsigned bits). A Bool is 0 or 1 in its byte: the firmware would read
// any other pattern as 1, so a 2 written would not read back as written.
void rawRange(ValueType type, size_t size, long long& lo, long long& hi) {
    if (type == ValueType::Bool) {
        lo = 0;
        hi = 1;
    } else if (isSigned(type) && type != ValueType::Float32) {
        // For two bytes the shift is 15, giving -32768 to 32767.
        lo = -(1LL << (8 * size - 1));
        hi = (1LL << (8 * size - 1)) - 1;
    } else {
        // For two bytes this is 65536 - 1 = 65535. `size` must stay below 8 or the shift is
        // undefined; the callers take it from valueSize(type, 4), so it is 4 at most.
        lo = 0;
        hi = static_cast<long long>((1ull << (8 * size)) - 1);
    }
}

// Accepts only text that strtoll consumes to its end, so "12x" and "1.5" fail. errno is cleared
// first because strtoll sets it on overflow but does not reset it on success.
bool parseInteger(const std::string& text, long long& out) {
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && end != text.c_str();
}

}  // namespace

ValueLimits valueLimits(ValueType type) {
    ValueLimits l;
    rawRange(type, valueSize(type, 4), l.rawMin, l.rawMax);
    l.real = type == ValueType::FiP16 || type == ValueType::Float32;
    if (type == ValueType::FiP16) {
        l.min = -1.0;
        l.max = 1.0;
    } else if (type == ValueType::Bool) {
        l.min = 0;
        l.max = 1;
    } else if (!l.real) {
        l.min = static_cast<double>(l.rawMin);
        l.max = static_cast<double>(l.rawMax);
    }
    return l;
}

// The notation is settled before the type: 0x and raw: are tried first for any writable type, and
// only then is the text read as a real or an integer. Each branch leaves its result in the low
// bytes of `bits`, and the common end turns that into bytes.
EncodedValue encodeValueReported(ValueType type, const std::string& text) {
    const TypeRow& r = row(type);
    const size_t size = valueSize(type, 4);
    const std::string where = "value '" + text + "' for a " + r.name + " field";
    if (type == ValueType::Pointer) {
        throw UsageError("pointer fields are not written by the tool (" + where + ")");
    }
    if (text.empty()) {
        throw UsageError("empty " + where);
    }
    EncodedValue out;
    uint64_t bits = 0;
    // A bare "0x" does not count as hexadecimal here; it falls through to the parser of the type,
    // which stops at the x and refuses it.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const bool raw = text.rfind("raw:", 0) == 0;
    if (hex) {
        errno = 0;
        char* end = nullptr;
        unsigned long long u = std::strtoull(text.c_str() + 2, &end, 16);
        // Hexadecimal gives the bit pattern, so the limit is the width and not the signed range:
        // 0xC000 is accepted for an Int16 and stored as -16384.
        const uint64_t max = type == ValueType::Bool ? 1
                             : size == 8             ? ~0ull
                                                     : ((1ull << (8 * size)) - 1);
        if (errno != 0 || *end != '\0' || end == text.c_str() + 2 || text[2] == '-' ||
            text[2] == '+' || u > max) {
            throw UsageError("bad " + where + ": hexadecimal up to " + std::to_string(2 * size) +
                             " digits expected");
        }
        bits = u;
    } else if (raw) {
        long long v = 0, lo = 0, hi = 0;
        rawRange(type, size, lo, hi);
        if (!parseInteger(text.substr(4), v) || v < lo || v > hi) {
            throw UsageError("bad " + where + ": raw:N takes an integer from " +
                             std::to_string(lo) + " to " + std::to_string(hi));
        }
        // A negative number is sign-extended to 64 bits here and cut to the field's width later:
        // raw:-1 for an Int8 becomes the single byte FF.
        bits = static_cast<uint64_t>(v);
    } else if (type == ValueType::FiP16 || type == ValueType::Float32) {
        errno = 0;
        char* end = nullptr;
        const double d = std::strtod(text.c_str(), &end);
        // strtod reports ERANGE for underflow as well as overflow. The magnitude tells them apart:
        // 1e400 is refused here, while 1e-400 goes on as a number at or near zero.
        if (errno == ERANGE && std::fabs(d) > 1.0) {
            throw UsageError("bad " + where + ": out of range");
        }
        // strtod also understands "nan" and "inf", which the finite check turns away.
        if (*end != '\0' || end == text.c_str() || !std::isfinite(d)) {
            throw UsageError("bad " + where + ": a real number expected (or raw:N, 0x hex)");
        }
        if (type == ValueType::Float32) {
            // Has to come before the cast, since converting a double outside the float range is
            // undefined.
            if (std::fabs(d) > std::numeric_limits<float>::max()) {
                throw UsageError("bad " + where + ": beyond the float32 range");
            }
            const float f = static_cast<float>(d);
            bits = floatBits(f);
            // The shortest decimal text that reads back as f is what f stands for.
            std::string shortest;
            // Nine significant digits are enough to identify any float32, so the loop ends with a
            // text that reads back as f.
            for (int digits = 1; digits <= 9; ++digits) {
                char buffer[40];
                std::snprintf(buffer, sizeof(buffer), "%.*g", digits, static_cast<double>(f));
                shortest = buffer;
                if (std::strtof(buffer, nullptr) == f) {
                    break;
                }
            }
            // Compares decimal meanings, not f with d, which would flag nearly every fraction.
            // "0.1" gives no note, as its shortest form is again 0.1; "0.123456789" gets one, as
            // it is held as 0.12345679.
            if (std::strtod(shortest.c_str(), nullptr) != d) {
                out.note = "stored as " + shortest + ", the nearest float32 value";
            }
        } else {
            if (d < *valueLimits(type).min || d > *valueLimits(type).max) {
                throw UsageError("bad " + where +
                                 ": a FiP16 value lies in -1.0 .. 1.0 (a raw value is "
                                 "written raw:N or 0x hex)");
            }
            // 0.2 * 32768 = 6553.6 rounds to 6554 and is noted as quantised. 1.0 gives 32768, one
            // more than an int16_t holds, and is lowered to 32767; 0.99999 rounds up to 32768 too
            // and also counts as saturated. -1.0 is exactly -32768 and fits.
            long stored = std::lround(d * 32768.0);
            const bool saturated = stored > 32767;
            stored = std::min(stored, 32767L);
            bits = static_cast<uint16_t>(static_cast<int16_t>(stored));
            const std::string as = fmtReal(static_cast<double>(stored) / 32768.0) + " (" +
                                   std::to_string(stored) + ")";
            if (saturated) {
                out.note = "saturated to " + as + ", the largest FiP16 value";
            } else if (static_cast<double>(stored) / 32768.0 != d) {
                out.note = "quantised to " + as + ", the nearest FiP16 value";
            }
        }
    } else {
        long long s = 0, lo = 0, hi = 0;
        if (type == ValueType::Bool && (text == "true" || text == "false")) {
            s = text == "true" ? 1 : 0;
        } else if (!parseInteger(text, s)) {
            throw UsageError("bad " + where + ": an integer expected (decimal, raw:N or 0x hex)");
        }
        // The limits pass through double without loss because integer fields are at most 32 bits
        // wide. Both are set here, as only Float32 lacks them.
        const ValueLimits limits = valueLimits(type);
        lo = static_cast<long long>(*limits.min);
        hi = static_cast<long long>(*limits.max);
        if (s < lo || s > hi) {
            throw UsageError("bad " + where + ": out of range " + std::to_string(lo) + " .. " +
                             std::to_string(hi));
        }
        bits = static_cast<uint64_t>(s);
    }
    out.bytes = littleEndianBytes(bits, size);
    // Decoded from the very bytes to be sent, so `stored` shows the effect of rounding and
    // saturation.
    out.stored = decodeValue(type, out.bytes.data(), 4);
    return out;
}

// Once the text ends in the unit it must be valid in that unit: later failures throw instead of
// returning nullopt. The unit alone, without a number, is not claimed and returns nullopt.
std::optional<EncodedValue> encodeInUnit(ValueType type, const Quantity& q, const std::string& text,
                                         const std::string& field) {
    const std::string& unit = q.unit;
    if (unit.empty() || text.size() <= unit.size() ||
        text.compare(text.size() - unit.size(), unit.size(), unit) != 0) {
        return std::nullopt;
    }
    std::string number = text.substr(0, text.size() - unit.size());
    while (!number.empty() && number.back() == ' ') {
        number.pop_back();
    }
    // Testing q.min alone is enough because a Quantity has both bounds or neither.
    const std::string range =
        q.min ? " (" + fmtReal(*q.min) + " .. " + fmtReal(*q.max) + " " + unit + ")" : "";
    errno = 0;
    char* end = nullptr;
    const double given = std::strtod(number.c_str(), &end);
    if (number.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(given)) {
        throw UsageError("bad value '" + text + "' for " + field + ": a number in " + unit +
                         " expected" + range);
    }
    if (q.min && !(given >= *q.min && given <= *q.max)) {
        throw UsageError("bad value '" + text + "' for " + field + ": out of range" + range);
    }
    // 20 Hz at a scale of 100 Hz becomes 0.2, stored in a FiP16 as 6554. Read back that is
    // 20.00122 Hz, which the note then reports.
    const double stored = given / q.scale;
    const bool real = type == ValueType::FiP16 || type == ValueType::Float32;
    char storedText[48];
    // 17 digits carry a double through text unchanged. Whole numbers use %.0f because
    // parseInteger() takes no exponent; one too long for the buffer is cut to 47 characters, still
    // far beyond what strtoll can hold, and so is refused.
    std::snprintf(storedText, sizeof(storedText), real ? "%.17g" : "%.0f",
                  real ? stored : std::round(stored));
    EncodedValue out;
    try {
        out = encodeValueReported(type, storedText);
    } catch (const UsageError&) {
        // What the type holds, in the unit.
        const ValueLimits l = valueLimits(type);
        // The caught message speaks of the divided number, which the user never typed, so the
        // limits are scaled back: a uint8 with scale 0.5 holds 0 to 127.5 in the unit.
        const std::string holds = l.min ? ": a " + valueTypeName(type) + " holds " +
                                              fmtReal(*l.min * q.scale) + " .. " +
                                              fmtReal(*l.max * q.scale) + " " + unit
                                        : ": beyond what a " + valueTypeName(type) + " holds";
        throw UsageError("bad value '" + text + "' for " + field + holds);
    }
    // Replaces the note from encodeValueReported(), which compares against the intermediate text,
    // with a comparison in the unit the user wrote.
    const double inStored = inUnit(out.stored, q);
    out.note = inStored == given ? ""
                                 : "stored as " + fmtReal(inStored) + " " + unit + " = " +
                                       formatValue(out.stored) + ", the nearest " +
                                       valueTypeName(type) + " value";
    return out;
}

std::vector<uint8_t> encodeValue(ValueType type, const std::string& text) {
    return encodeValueReported(type, text).bytes;
}

std::string valueTextFromJson(ValueType type, const nlohmann::json& given, bool raw,
                              const std::string& field) {
    if (!given.is_number()) {
        throw UsageError(field + " must be a number, not " + given.dump().substr(0, 40));
    }
    const bool isReal = type == ValueType::FiP16 || type == ValueType::Float32;
    if (raw || !isReal) {
        // The integer as written: 2^64 - 1 must reach the range check as itself, not as
        // the -1 a signed read would make of it, and 1.5 is no integer at all.
        if (!given.is_number_integer()) {
            throw UsageError(
                field + " must be an integer" +
                (raw ? " (the raw value)" : " for a " + valueTypeName(type) + " field") + ", not " +
                given.dump());
        }
        // Without the prefix, a raw 5 for a FiP16 would be read as the real number 5.0 and
        // refused.
        return (raw ? "raw:" : "") + given.dump();
    }
    const double real = given.get<double>();
    if (!std::isfinite(real)) {
        throw UsageError(field + " must be a finite number");
    }
    // The shortest text that reads back as the same double: 0.2, not the
    // 0.20000000000000001 that 17 digits would print.
    char text[40];
    // to_chars writes no terminating zero, so the string is built from the end pointer. The
    // shortest form of a double needs at most 24 characters, which the buffer always holds.
    const auto written = std::to_chars(text, text + sizeof(text), real);
    std::string out(text, written.ptr);
    if (out.find_first_of(".e") == std::string::npos) {
        out += ".0";
    }
    return out;
}

uint64_t parseUnsignedNumber(const std::string& text, const std::string& what) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const size_t first = hex ? 2 : 0;
    // strtoull itself would take blanks and a sign, and negate a "-1" into 2^64 - 1.
    bool digits = text.size() > first;
    // One wrong character clears `digits` for good. The casts matter because isdigit and isxdigit
    // are undefined for negative char values.
    for (size_t i = first; i < text.size(); ++i) {
        digits = digits && (hex ? std::isxdigit(static_cast<unsigned char>(text[i]))
                                : std::isdigit(static_cast<unsigned char>(text[i])));
    }
    if (digits) {
        errno = 0;
        const unsigned long long v = std::strtoull(text.c_str() + first, nullptr, hex ? 16 : 10);
        // A number above 2^64 - 1 sets ERANGE and ends in the same error as malformed text.
        if (errno == 0) {
            return v;
        }
    }
    throw UsageError("bad " + what + " '" + text +
                     "': a number expected (decimal or 0x hexadecimal, up to 2^64 - 1)");
}

}  // namespace tolk
