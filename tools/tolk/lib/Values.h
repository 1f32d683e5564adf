// Value types of the model description and their conversions: raw little-endian
// bytes to numbers for display, and command-line text to raw bytes for writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolk {

enum class ValueType { FiP16, Bool, Int8, Uint8, Int16, Uint16, Int32, Uint32, Float32, Pointer };

// nullopt for a name the description format does not know.
std::optional<ValueType> parseValueType(const std::string& name);
std::string valueTypeName(ValueType type);
// Bytes of a value; a pointer takes pointerSize.
size_t valueSize(ValueType type, int pointerSize);
bool isSigned(ValueType type);

// How a value reads to a person, from the model description: its unit, the factor
// from the value (the real for FiP16 and float32, else the integer) to that unit, and
// the range it is meant to span, in the unit. Signals of one quantity share a plot.
struct Quantity {
    std::string unit;  // empty: none given
    double scale = 1.0;
    std::optional<double> min;  // both or neither
    std::optional<double> max;

    bool scaled() const { return scale != 1.0; }
};

// A decoded value: the raw integer (bit pattern read with the type's sign) and, for
// FiP16 and float32, the real number it stands for.
struct Value {
    ValueType type;
    int64_t raw = 0;  // for float32: the bits
    std::optional<double> real;
};

Value decodeValue(ValueType type, const uint8_t* bytes, int pointerSize);
// The value in the quantity's unit: the real (or integer) times the scale.
double inUnit(const Value& value, const Quantity& quantity);
// "80 Hz" or "30 degC"; empty when the quantity adds nothing to the value.
std::string formatInUnit(const Value& value, const Quantity& quantity);
// "0.5 (16384)" for FiP16, "1.25" for float32, "-3" otherwise; "0x...." for pointers.
std::string formatValue(const Value& value);
// The number a script wants: the real value where there is one, else the integer.
nlohmann::ordered_json valueJson(const Value& value);
// "0x" and `digits` upper-case hexadecimal digits at least: "0x0351".
std::string hexText(uint64_t value, int digits);
// {"type": ..., "raw": ..., "value": ...}: a value with its type and bit pattern.
nlohmann::ordered_json valueFieldsJson(const Value& value);
// A value as --json gives it: `head` (its name and what else places it), then type,
// raw and value, then `unit` and the value in it where the description gives them.
nlohmann::ordered_json namedValueJson(nlohmann::ordered_json head, const Value& v,
                                      const std::string& unit, const Quantity& q);
// One CSV cell: the real value (FiP16 scaled, float32 as is) or the integer.
std::string csvCell(const Value& value);

// A value parsed for writing: its little-endian bytes, what they stand for, and a
// note when that differs from the text (quantised or saturated).
// What the value parser takes for a type, for a front end to check before it
// sends: a real or an integer and the range it keeps to, and the integers raw:N
// takes. A pointer is not written and has none of these.
struct ValueLimits {
    bool real = false;               // FiP16 and float32 take reals
    std::optional<double> min, max;  // none for float32, which keeps to its own range
    long long rawMin = 0, rawMax = 0;
};
ValueLimits valueLimits(ValueType type);

struct EncodedValue {
    std::vector<uint8_t> bytes;
    Value stored{ValueType::Uint8, 0, std::nullopt};
    std::string note;  // empty when the value is stored exactly as written
};

// Parses a value to write, in the field's own terms:
// - FiP16 and float32 take a real number ("0.25", "2" is 2.0); FiP16 -1.0 to 1.0,
//   1.0 saturating to 0x7FFF and others rounded to the nearest step of 1/32768;
// - integer types take a decimal integer within the type's range; Bool 0, 1, true
//   or false;
// - any type takes its raw value as raw:N (a decimal integer within the raw range of
//   the type) or as 0x hexadecimal, the bit pattern up to the type's width; a Bool's
//   raw value is 0 or 1 too.
// Throws UsageError naming the value, the type and its range.
EncodedValue encodeValueReported(ValueType type, const std::string& text);
// encodeValueReported's bytes.
std::vector<uint8_t> encodeValue(ValueType type, const std::string& text);

// A value written in its quantity's unit, "20Hz" or "20 Hz": the number before the
// unit, divided by the scale, is what the field stores (a whole-number field the
// nearest integer). Returns nullopt when the text does not end in the quantity's unit
// (it is then in the field's own terms, for encodeValueReported). Throws UsageError
// naming `field` for a number outside the quantity's range or outside what the type
// holds, in the unit.
std::optional<EncodedValue> encodeInUnit(ValueType type, const Quantity& quantity,
                                         const std::string& text, const std::string& field);

// The text encodeValueReported reads as `given` means it, for a JSON number that
// stands for a value of `type` ("raw:N" when `raw`): a raw value or one of an integer
// type must be an integer number, kept digit for digit (2^64 - 1 stays itself, to be
// refused by the range check); FiP16 and float32 take any finite number. Throws
// UsageError naming `field` otherwise.
std::string valueTextFromJson(ValueType type, const nlohmann::json& given, bool raw,
                              const std::string& field);

// An address or a count from the command line: decimal, or 0x hexadecimal, up to
// 2^64 - 1, with nothing before or after it (no sign, no blanks). Throws UsageError
// "bad <what> '<text>': ...".
uint64_t parseUnsignedNumber(const std::string& text, const std::string& what);

}  // namespace tolk
