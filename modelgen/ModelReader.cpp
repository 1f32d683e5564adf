// The model file's JSON into a draft: every field checked for its type and range,
// every unknown field refused (a misspelt field would otherwise be silently lost).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

#include "ModelDraft.h"
#include "ModelFile.h"

namespace modelgen {

namespace {

using modeldesc::Kind;
using modeldesc::Type;
using nlohmann::json;

// The value as the message shows it: short, on one line.
std::string shown(const json& value) {
    // dump() writes the value without line breaks and escapes control characters inside strings,
    // which keeps it on one line. Up to 40 bytes are shown whole; a longer text is cut to 37 and
    // the dots bring it back to 40.
    std::string text = value.dump();
    if (text.size() > 40) {
        text = text.substr(0, 37) + "...";
    }
    return text;
}

// Block and port names end up as identifiers in generated C++, hence the letters, digits and '_'
// and the keywords refused. "inports" has a second reason: a source "inports.x" is looked up among
// the inports, so a block of that name could never be read. The casts are needed because isalpha
// and isalnum are undefined for negative char values.
bool isName(const std::string& name) {
    static const std::set<std::string> reserved = {
        "inports", "outports", "m",      "auto",   "bool",   "break",    "case",   "char",
        "class",   "const",    "do",     "double", "else",   "enum",     "float",  "for",
        "if",      "int",      "long",   "new",    "return", "short",    "signed", "sizeof",
        "static",  "struct",   "switch", "this",   "union",  "unsigned", "void",   "while"};
    if (name.empty() || name.size() > 64 || !std::isalpha(static_cast<unsigned char>(name[0]))) {
        return false;
    }
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            return false;
        }
    }
    return reserved.count(name) == 0;
}

// Refuses every field of an object but those named.
void onlyFields(const json& object, std::initializer_list<const char*> known,
                const std::string& where, const Errors& errors) {
    // Reports each unknown field separately together with the full list of known ones, so that a
    // misspelling can be corrected from the message. The value must be an object; the callers
    // check that first.
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool found = false;
        for (const char* k : known) {
            found = found || it.key() == k;
        }
        if (!found) {
            std::string list;
            for (const char* k : known) {
                list += list.empty() ? "" : ", ";
                list += k;
            }
            errors.add(where + ": unknown field " + quoted(it.key()) + " (known: " + list + ")");
        }
    }
}

// Gives nothing both for a missing field and for a bad one, but adds a message only for the bad
// one. A caller that needs the field therefore asks contains() before it reports "missing";
// otherwise a field of the wrong type would get two messages. optionalUnsigned works the same way.
std::optional<std::string> optionalString(const json& object, const char* field,
                                          const std::string& where, const Errors& errors) {
    if (!object.contains(field)) {
        return std::nullopt;
    }
    const json& v = object[field];
    if (!v.is_string()) {
        errors.add(where + ", field " + quoted(field) + ": " + shown(v) + " is not a string");
        return std::nullopt;
    }
    // The texts go into the generated code's comments and string literals, one line
    // each.
    for (char c : v.get_ref<const std::string&>()) {
        // The cast matters: where char is signed, the bytes of a UTF-8 letter are negative and
        // would count as control characters. With it, non-ASCII text passes.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            errors.add(where + ", field " + quoted(field) + ": " + shown(v) +
                       " holds a control character (a line break, a tab, ...); keep it on "
                       "one line");
            return std::nullopt;
        }
    }
    return v.get<std::string>();
}

std::optional<uint32_t> optionalUnsigned(const json& object, const char* field, uint32_t min,
                                         uint32_t max, const std::string& where,
                                         const Errors& errors) {
    if (!object.contains(field)) {
        return std::nullopt;
    }
    const json& v = object[field];
    // The parser keeps negative whole numbers as signed and the others as unsigned, and this test
    // relies on that. A number written with a fraction or an exponent, such as 5.0, is a
    // floating-point value to it and is refused.
    if (!v.is_number_integer() ||
        (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() < 0)) {
        errors.add(where + ", field " + quoted(field) + ": " + shown(v) +
                   " is not a whole number from " + std::to_string(min) + " to " +
                   std::to_string(max));
        return std::nullopt;
    }
    // Compared in 64 bits before it is narrowed. 4294967297 cast straight to 32 bits would become
    // 1 and pass the range check.
    const uint64_t n = v.get<uint64_t>();
    if (n < min || n > max) {
        errors.add(where + ", field " + quoted(field) + ": " + std::to_string(n) +
                   " is out of range " + std::to_string(min) + ".." + std::to_string(max));
        return std::nullopt;
    }
    return static_cast<uint32_t>(n);
}

// "raw:N" as N, or nothing when the text is not of that form.
std::optional<int64_t> rawInteger(const std::string& text) {
    // Also tells a value from a signal name for readInputs: "raw:-5" gives -5, while "raw:",
    // "raw:-" and "raw:x" give nothing and are then treated as the name of a source, which fails
    // to resolve.
    if (text.rfind("raw:", 0) != 0) {
        return std::nullopt;
    }
    const std::string digits = text.substr(4);
    const char* p = digits.c_str();
    if (*p == '-' || *p == '+') {
        ++p;
    }
    // Twelve characters, sign included, stay far inside 64 bits, so strtoll can't overflow. The
    // limit lies well above the types' ranges, and a number such as raw:70000 still gets the
    // out-of-range message with the nearest legal value.
    if (*p == '\0' || digits.size() > 12) {
        return std::nullopt;
    }
    for (; *p != '\0'; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            return std::nullopt;
        }
    }
    return std::strtoll(digits.c_str(), nullptr, 10);
}

// The reverse of how rawValue reads a FiP16: 32767 is shown as 1, 16384 as 0.5 and -32768 as -1.
// Eight digits are enough for the text, typed back into the file, to give the same raw value.
std::string fip16Text(int64_t raw) {
    char text[32];
    std::snprintf(text, sizeof text, "%.8g",
                  raw == 32767 ? 1.0 : static_cast<double>(raw) / 32768.0);
    return text;
}

}  // namespace

std::string quoted(const std::string& name) {
    // Every fault is one line: a name from the file keeps its control characters and
    // quotes out of the message.
    std::string text = "'";
    // A tab in the name a, tab, b comes out as 'a\x09b'. The backslash is escaped too, so a \x09
    // in a message stands for a byte and not for those four characters in the file. Bytes from
    // 0x80 up are passed on as they are.
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\'' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    return text + "'";
}

// FiP16 and Int16 share one raw range; they differ in how rawValue reads the number. The types
// left to the default can be carried by ports, but a constant or a parameter of such a type is
// refused by rawValue.
std::optional<RawRange> rawRangeOf(Type type) {
    switch (type) {
        case Type::FiP16:
        case Type::Int16:
            return RawRange{-32768, 32767};
        case Type::Bool:
            return RawRange{0, 1};
        case Type::Int8:
            return RawRange{-128, 127};
        case Type::Uint8:
            return RawRange{0, 255};
        case Type::Uint16:
            return RawRange{0, 65535};
        default:
            return std::nullopt;
    }
}

// The order is the one in which readPort lists the types when it refuses an unknown one. portType
// searches this list, so a type missing here can't be given in a model file.
const std::vector<Type>& portTypes() {
    static const std::vector<Type> types = {Type::FiP16, Type::Bool,   Type::Int8,
                                            Type::Uint8, Type::Int16,  Type::Uint16,
                                            Type::Int32, Type::Uint32, Type::Float32};
    return types;
}

// A constant's or a parameter's value as its raw integer: a FiP16 as a real from -1
// to 1 (1 standing for 32767), a whole-number type as a whole number, a Bool as true,
// false, 0 or 1, and any of them as "raw:N". Returns false with the reason in *why.
bool rawValue(const json& value, Type type, const ParameterRange* limit, int32_t* raw,
              std::string* why) {
    const std::optional<RawRange> typeRange = rawRangeOf(type);
    if (!typeRange) {
        *why = std::string("values of type ") + modeldesc::typeName(type) + " are not supported";
        return false;
    }
    // The block's own limit, in raw units, can narrow the type's range but not widen it. A limit
    // of 0..40000 on a FiP16 leaves 0..32767.
    RawRange range = *typeRange;
    if (limit != nullptr) {
        range = {std::max<int64_t>(range.min, limit->min),
                 std::min<int64_t>(range.max, limit->max)};
    }
    auto clamp = [&](int64_t n) { return std::min(std::max(n, range.min), range.max); };
    // Strings come first so that "raw:N" works for each supported type, Bool included. The number
    // is checked against the narrowed range and stored without scaling, so for a FiP16 "raw:1" is
    // the smallest step above 0 while 1 is full scale.
    if (value.is_string()) {
        const std::optional<int64_t> n = rawInteger(value.get<std::string>());
        if (!n) {
            *why = shown(value) + " is not a number; give a raw integer as \"raw:N\"";
            if (type == Type::Bool) {
                *why += "; a Bool takes true, false, 0 or 1";
            }
            return false;
        }
        if (*n < range.min || *n > range.max) {
            *why = shown(value) + " is out of range raw:" + std::to_string(range.min) +
                   "..raw:" + std::to_string(range.max) +
                   "; the nearest legal value is raw:" + std::to_string(clamp(*n));
            return false;
        }
        *raw = static_cast<int32_t>(*n);
        return true;
    }
    // true and false are taken for a Bool alone; for the other types they fall through to "is not
    // a number". The numbers 0 and 1 for a Bool go through the whole-number path at the end.
    if (type == Type::Bool && value.is_boolean()) {
        *raw = value.get<bool>() ? 1 : 0;
        return true;
    }
    if (!value.is_number()) {
        *why = shown(value) + " is not a number";
        if (type == Type::Bool) {
            *why += "; a Bool takes true, false, 0 or 1";
        }
        return false;
    }
    const double v = value.get<double>();
    if (type == Type::FiP16) {
        // Written as a negated "in range" so that a value that compares false with everything is
        // refused too. Infinity is possible as well: a parameter in a unit arrives here already
        // divided by its scale, and a tiny scale can overflow the quotient.
        if (!(v >= -1.0 && v <= 1.0)) {
            const double nearest = v > 0 ? 1.0 : -1.0;
            char text[64];
            std::snprintf(text, sizeof text, "%g", nearest);
            *why = shown(value) + " is out of range -1..1; the nearest legal value is " + text +
                   " (raw:" + (nearest > 0 ? "32767" : "-32768") + ")";
            return false;
        }
        // 0.5 becomes 16384 and 0.1, at 3276.8, becomes 3277. Exactly 1 is taken apart because 1 *
        // 32768 is 32768, one more than the type holds.
        const int64_t n = v == 1.0 ? 32767 : static_cast<int64_t>(std::lround(v * 32768.0));
        // A second check, now against the block's own limit, which is in raw units. The message
        // turns the limits back into reals so that the reader sees them in the form they typed.
        if (n < range.min || n > range.max) {
            *why = shown(value) + " is out of range " + fip16Text(range.min) + ".." +
                   fip16Text(range.max) + "; the nearest legal value is " + fip16Text(clamp(n));
            return false;
        }
        *raw = static_cast<int32_t>(std::min<int64_t>(n, 32767));
        return true;
    }
    // A whole value written as 5.0 is accepted and 5.5 is refused instead of rounded. Values given
    // in a unit are rounded by rawValueInUnit before they get here.
    if (v != std::floor(v) || !std::isfinite(v)) {
        *why = shown(value) + " is not a whole number; " + modeldesc::typeName(type) +
               " takes whole numbers";
        return false;
    }
    // Must come before the cast to int32_t, which is undefined for a double outside that type's
    // range. For a Uint8, 300 is refused with 255 as the nearest legal value.
    if (v < static_cast<double>(range.min) || v > static_cast<double>(range.max)) {
        const double nearest = v < static_cast<double>(range.min) ? static_cast<double>(range.min)
                                                                  : static_cast<double>(range.max);
        *why = shown(value) + " is out of range " + std::to_string(range.min) + ".." +
               std::to_string(range.max) + "; the nearest legal value is " +
               std::to_string(static_cast<int64_t>(nearest));
        return false;
    }
    *raw = static_cast<int32_t>(v);
    return true;
}

namespace {

// A null result means the kind sets no limit of its own for the field; rawValue then applies the
// type's range.
const ParameterRange* rangeFor(const BlockKind& kind, const std::string& field) {
    for (const ParameterRange& r : kind.ranges) {
        if (field == r.field) {
            return &r;
        }
    }
    return nullptr;
}

std::string fieldNames(const BlockKind& kind, Kind which) {
    std::string names;
    for (size_t i = 0; i < kind.type->fieldCount; ++i) {
        if (kind.type->fields[i].kind == which) {
            names += names.empty() ? "" : ", ";
            names += kind.type->fields[i].name;
        }
    }
    return names.empty() ? "none" : names;
}

// Finds a field of whatever kind, so callers have to look at f->kind. They use this to tell a name
// that doesn't exist from one given in the wrong place, such as an input listed under
// 'parameters'.
const modeldesc::Field* findField(const BlockKind& kind, const std::string& name) {
    for (size_t i = 0; i < kind.type->fieldCount; ++i) {
        if (name == kind.type->fields[i].name) {
            return &kind.type->fields[i];
        }
    }
    return nullptr;
}

std::string numberText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The optional "unit", "scale" and "range" of a parameter or a port, as the host
// tools read them: a unit text, a finite scale other than 0, [min, max] with min
// below max.
Quantity readQuantity(const json& given, const std::string& where, const Errors& errors) {
    // Takes the whole object of a parameter or a port and leaves its other fields alone; refusing
    // unknown ones is up to the caller. A faulty field keeps its default (no unit, scale 1, no
    // range), so the result is usable only if no message was added.
    Quantity q;
    q.unit = optionalString(given, "unit", where, errors).value_or("");
    if (given.contains("scale")) {
        const json& s = given["scale"];
        // The scale is a divisor in rawValueInUnit, which is why 0 is refused. A negative scale is
        // accepted.
        if (!s.is_number() || !std::isfinite(s.get<double>()) || s.get<double>() == 0.0) {
            errors.add(where + ", field 'scale': " + shown(s) +
                       " is not a number other than 0 (the factor from the stored value to "
                       "the unit)");
        } else {
            q.scale = s.get<double>();
        }
    }
    if (given.contains("range")) {
        const json& r = given["range"];
        // The order of the tests matters: size and types are checked before get<double>() is
        // called on the entries. Equal limits are refused too, so min < max holds for every range
        // stored.
        if (!r.is_array() || r.size() != 2 || !r[0].is_number() || !r[1].is_number() ||
            !(r[0].get<double>() < r[1].get<double>()) || !std::isfinite(r[0].get<double>()) ||
            !std::isfinite(r[1].get<double>())) {
            errors.add(where + ", field 'range': " + shown(r) +
                       " is not [min, max] with min below max, in the unit");
        } else {
            q.range = modeldesc::Range{r[0].get<double>(), r[1].get<double>()};
        }
    }
    return q;
}

// A parameter given in its unit, {"value": ..., "unit": ..., "scale": ..., "range":
// ...}: the value divided by the scale is what the block stores ("raw:N" is stored
// as it stands). Returns false with the fault added to errors.
bool rawValueInUnit(const json& given, const modeldesc::Field& f, const ParameterRange* limit,
                    const std::string& where, const Errors& errors, int32_t* raw,
                    Quantity* quantity) {
    // Remembers how many messages there were, so that a fault in this object can be told from
    // those of earlier blocks.
    const size_t before = errors.list->size();
    onlyFields(given, {"value", "unit", "scale", "range"}, where, errors);
    *quantity = readQuantity(given, where, errors);
    if (!given.contains("value")) {
        errors.add(where + ": field 'value' missing; give the value in its unit");
        return false;
    }
    // With a faulty scale the quantity holds 1 instead, and converting with that would add a
    // misleading range message. The value is therefore left unread until unit, scale and range are
    // in order.
    if (errors.list->size() != before) {
        return false;
    }
    const json& value = given["value"];
    const std::string unit = quantity->unit.empty() ? "" : " " + quantity->unit;
    // The range is in the unit, so it is compared with the value as typed, before the division. A
    // "raw:N" text is not in the unit and skips this test; the raw limit in rawValue still applies
    // to it. The clamp relies on min being below max, which readQuantity ensures.
    if (value.is_number() && quantity->range &&
        !(value.get<double>() >= quantity->range->min &&
          value.get<double>() <= quantity->range->max)) {
        const double nearest =
            std::clamp(value.get<double>(), quantity->range->min, quantity->range->max);
        errors.add(where + ", field 'value': " + shown(value) + unit + " is out of range " +
                   numberText(quantity->range->min) + ".." + numberText(quantity->range->max) +
                   unit + "; the nearest legal value is " + numberText(nearest) + unit);
        return false;
    }
    json stored = value;
    if (value.is_number()) {
        // 50 at scale 100 for a FiP16 gives 0.5 and is stored as 16384. For a whole-number field,
        // 0.3 at scale 0.1 gives 2.9999999999999996 in floating point; without the rounding
        // rawValue would refuse it as not whole, and with it 3 is stored.
        const double v = value.get<double>() / quantity->scale;
        // A whole-number field stores the nearest whole number, as a FiP16 stores the
        // nearest step.
        stored = f.type == Type::FiP16 ? v : std::round(v);
    }
    std::string why;
    if (!rawValue(stored, f.type, limit, raw, &why)) {
        errors.add(where + ", field 'value': " +
                   (value.is_number()
                        ? shown(value) + unit + " at scale " + numberText(quantity->scale) +
                              " is " + numberText(stored.get<double>()) + " stored: "
                        : std::string()) +
                   why);
        return false;
    }
    return true;
}

void readParameters(const json& given, DraftBlock& draft, const std::string& where,
                    const Errors& errors) {
    const BlockKind& kind = *draft.block.kind;
    // readBlock passes null when the block has no 'parameters'. That is no fault in itself: a kind
    // without parameter fields needs none, and for the others the second loop reports each one as
    // missing.
    if (!given.is_null() && !given.is_object()) {
        errors.add(where + ", field 'parameters': " + shown(given) +
                   " is not an object of parameter names and values");
        return;
    }
    // Goes over what the file gives to catch names the kind doesn't have; the loop below goes over
    // what the kind needs to catch those the file leaves out. Neither finds the other's faults.
    for (auto it = given.begin(); given.is_object() && it != given.end(); ++it) {
        const modeldesc::Field* f = findField(kind, it.key());
        if (f == nullptr || f->kind != Kind::Parameter) {
            std::string what = where + ": " + kind.type->name + " has no parameter " +
                               quoted(it.key()) +
                               " (its parameters: " + fieldNames(kind, Kind::Parameter) + ")";
            if (f != nullptr && f->kind == Kind::Input) {
                what += "; " + quoted(it.key()) + " is an input: give it under 'inputs'";
            }
            errors.add(what);
        }
    }
    for (size_t i = 0; i < kind.type->fieldCount; ++i) {
        const modeldesc::Field& f = kind.type->fields[i];
        if (f.kind != Kind::Parameter) {
            continue;
        }
        int32_t raw = 0;
        Quantity quantity;
        // An object is a value with its unit; anything else is a plain value without one. Both
        // forms end in rawValue with the same limit.
        if (given.is_object() && given.contains(f.name) && given[f.name].is_object()) {
            rawValueInUnit(given[f.name], f, rangeFor(kind, f.name),
                           where + ", parameter " + quoted(f.name), errors, &raw, &quantity);
        } else if (given.is_object() && given.contains(f.name)) {
            std::string why;
            if (!rawValue(given[f.name], f.type, rangeFor(kind, f.name), &raw, &why)) {
                errors.add(where + ", parameter " + quoted(f.name) + ": " + why);
            }
        } else {
            // A forgotten parameter would otherwise run as 0 without a word.
            errors.add(where + ", parameter " + quoted(f.name) + ": missing; give its value (" +
                       modeldesc::typeName(f.type) + ") under 'parameters'");
        }
        // Pushed on a fault too, since both lists are read by position: entry n belongs to the
        // n-th parameter field. The 0 that stands in for a bad value goes no further, because
        // readModel stops before the checks once there is a message.
        draft.block.parameters.push_back(raw);
        draft.block.quantities.push_back(quantity);
    }
}

// An input given as a value: a constant block of its own, named after the block and
// the input, takes the value.
std::string addInputConstant(const json& value, const modeldesc::Field& input,
                             const std::string& blockName, const std::string& where, Draft& draft,
                             const Errors& errors) {
    const char* kindName = input.type == Type::Bool ? "Constant_Bool" : "Constant_FiP16";
    DraftBlock constant;
    // For input 'in' of block 'gain' the constant is named 'gainIn' and the source returned is
    // "gainIn.out". A clash with a listed block is found later by checkNames. The two constant
    // kinds must keep an output named "out" for the source to resolve.
    constant.block.name =
        blockName + static_cast<char>(std::toupper(input.name[0])) + std::string(input.name + 1);
    constant.block.kind = findBlockKind(kindName);
    // Keeps the place the value was given, so that messages from the checks name the input instead
    // of the made-up block name. The constant gets no ID; settleIds derives one or, when other
    // blocks state theirs, reports it.
    constant.constantFor = where;
    int32_t raw = 0;
    std::string why;
    if (!rawValue(value, input.type, nullptr, &raw, &why)) {
        errors.add(where + ": " + why);
    }
    // A constant kind has to have exactly one parameter field for this: one raw value and one
    // empty quantity are stored, to match the by-position lists readParameters fills.
    constant.block.parameters.push_back(raw);
    constant.block.quantities.emplace_back();
    const std::string source = constant.block.name + ".out";
    // The block being read is not in the list yet, so the constant lands in front of it and
    // derives the lower ID: 'gainIn' gets 1 and 'gain' gets 2. By default it is then also
    // initialised before the block that reads it.
    draft.blocks.push_back(std::move(constant));
    return source;
}

}  // namespace

namespace {

void readInputs(const json& given, DraftBlock& block, const std::string& where, Draft& draft,
                const Errors& errors) {
    const BlockKind& kind = *block.block.kind;
    // As with the parameters, null means the field was left out, and each input of the kind is
    // then reported as not connected.
    if (!given.is_null() && !given.is_object()) {
        errors.add(where + ", field 'inputs': " + shown(given) +
                   " is not an object of input names and sources");
        return;
    }
    for (auto it = given.begin(); given.is_object() && it != given.end(); ++it) {
        const modeldesc::Field* f = findField(kind, it.key());
        if (f == nullptr || f->kind != Kind::Input) {
            std::string what = where + ": " + kind.type->name + " has no input " +
                               quoted(it.key()) + " (its inputs: " + fieldNames(kind, Kind::Input) +
                               ")";
            if (f != nullptr && f->kind == Kind::Parameter) {
                what += "; " + quoted(it.key()) + " is a parameter: give it under 'parameters'";
            }
            errors.add(what);
        }
    }
    for (size_t i = 0; i < kind.type->fieldCount; ++i) {
        const modeldesc::Field& f = kind.type->fields[i];
        if (f.kind != Kind::Input) {
            continue;
        }
        std::string source;
        const std::string at = where + ", input " + quoted(f.name);
        if (given.is_object() && given.contains(f.name)) {
            const json& v = given[f.name];
            // A string is a value only in the form "raw:N"; any other is the name of a signal and
            // is checked later, once all blocks are known. A source may therefore name a block
            // further down in the file.
            if (v.is_string() && !rawInteger(v.get<std::string>())) {
                source = v.get<std::string>();
                if (source.empty()) {
                    errors.add(at + ": the source is empty");
                }
            } else if (v.is_number() || v.is_boolean() || v.is_string()) {
                source = addInputConstant(v, f, block.block.name, at, draft, errors);
            } else {
                errors.add(at + ": " + shown(v) +
                           " is neither a source (\"block.output\", \"inports.name\") nor a "
                           "constant value");
            }
        } else {
            errors.add(at +
                       ": not connected; give its source (\"block.output\", "
                       "\"inports.name\") or a constant value");
        }
        // One entry per input field even when the source is missing or faulty, because
        // resolveInputs pairs the texts with the fields by counting.
        block.inputs.push_back(source);
    }
}

void readBlock(const json& given, size_t index, Draft& draft, const Errors& errors) {
    // Messages give the position, counted from 1, until the name has been read; after that they
    // give the name.
    std::string where = "block " + std::to_string(index + 1);
    if (!given.is_object()) {
        errors.add(where + ": " + shown(given) + " is not an object");
        return;
    }
    const std::optional<std::string> name = optionalString(given, "name", where, errors);
    // The block is dropped from the draft here and at an unknown type below. References to it
    // don't turn into more messages, because names are resolved only after a read without faults.
    if (!name) {
        if (!given.contains("name")) {
            errors.add(where + ": field 'name' missing");
        }
        return;
    }
    where = "block " + quoted(*name);
    if (!isName(*name)) {
        errors.add(where +
                   ", field 'name': not a usable name (a letter, then letters, digits "
                   "or '_', not a C++ keyword, 'inports' or 'outports')");
    }
    onlyFields(given, {"name", "type", "parameterId", "comment", "parameters", "inputs"}, where,
               errors);
    const std::optional<std::string> type = optionalString(given, "type", where, errors);
    // Kept outside draft.blocks until it is complete: readInputs may append constants to that
    // list, and a reference into it would be lost when the list grows.
    DraftBlock block;
    block.block.name = *name;
    block.block.comment = optionalString(given, "comment", where, errors).value_or("");
    block.id = optionalUnsigned(given, "parameterId", 1, 65535, where, errors);
    if (!type) {
        if (!given.contains("type")) {
            errors.add(where + ": field 'type' missing (one of " + blockKindNames() + ")");
        }
        return;
    }
    block.block.kind = findBlockKind(*type);
    // Without its kind there are no fields to check the parameters and inputs against, so the rest
    // of the block is not looked at.
    if (block.block.kind == nullptr) {
        errors.add(where + ", field 'type': unknown block type " + quoted(*type) + " (one of " +
                   blockKindNames() + ")");
        return;
    }
    readParameters(given.contains("parameters") ? given["parameters"] : json(), block, where,
                   errors);
    // Constants made from the inputs go into the model just before the block.
    readInputs(given.contains("inputs") ? given["inputs"] : json(), block, where, draft, errors);
    draft.blocks.push_back(std::move(block));
}

std::optional<Type> portType(const std::string& name) {
    for (Type t : portTypes()) {
        if (name == modeldesc::typeName(t)) {
            return t;
        }
    }
    return std::nullopt;
}

// Inports and outports are read alike, except that 'source' is known and required for an outport
// alone. On an inport it is refused as an unknown field.
void readPort(const json& given, size_t index, bool outport, std::vector<DraftPort>& ports,
              const Errors& errors) {
    const char* what = outport ? "outport" : "inport";
    std::string where = std::string(what) + " " + std::to_string(index + 1);
    if (!given.is_object()) {
        errors.add(where + ": " + shown(given) + " is not an object");
        return;
    }
    const std::optional<std::string> name = optionalString(given, "name", where, errors);
    if (!name) {
        if (!given.contains("name")) {
            errors.add(where + ": field 'name' missing");
        }
        return;
    }
    where = std::string(what) + " " + quoted(*name);
    if (!isName(*name)) {
        errors.add(where +
                   ", field 'name': not a usable name (a letter, then letters, digits "
                   "or '_', not a C++ keyword, 'inports' or 'outports')");
    }
    if (outport) {
        onlyFields(given,
                   {"name", "type", "id", "unit", "scale", "range", "comment", "board", "source"},
                   where, errors);
    } else {
        onlyFields(given, {"name", "type", "id", "unit", "scale", "range", "comment", "board"},
                   where, errors);
    }
    DraftPort port;
    port.port.name = *name;
    port.id = optionalUnsigned(given, "id", 1, 65535, where, errors);
    port.port.quantity = readQuantity(given, where, errors);
    port.port.comment = optionalString(given, "comment", where, errors).value_or("");
    port.port.board = optionalString(given, "board", where, errors).value_or("");
    const std::optional<std::string> type = optionalString(given, "type", where, errors);
    if (!type) {
        if (!given.contains("type")) {
            errors.add(where + ": field 'type' missing");
        }
    } else if (const std::optional<Type> t = portType(*type)) {
        port.port.type = *t;
    } else {
        std::string names;
        for (Type known : portTypes()) {
            names += names.empty() ? "" : ", ";
            names += modeldesc::typeName(known);
        }
        errors.add(where + ", field 'type': unknown type " + quoted(*type) + " (one of " + names +
                   ")");
    }
    if (outport) {
        const std::optional<std::string> source = optionalString(given, "source", where, errors);
        if (!source && !given.contains("source")) {
            errors.add(where +
                       ": field 'source' missing; give the signal it exports "
                       "(\"block.output\" or \"inports.name\")");
        }
        port.source = source.value_or("");
    }
    ports.push_back(std::move(port));
}

// No result means the order is to be derived; faults give none as well but leave a message. An
// empty list is a given order, not a missing one, and the checks then report each block it should
// hold. The names are looked up later, by namesToBlocks.
std::optional<std::vector<std::string>> readOrder(const json& doc, const char* field,
                                                  const Errors& errors) {
    if (!doc.contains(field)) {
        return std::nullopt;
    }
    const json& v = doc[field];
    std::vector<std::string> names;
    bool ok = v.is_array();
    // The test of ok in the loop's condition ends it at the first entry that is not a string, so
    // one message covers the whole list.
    for (size_t i = 0; ok && i < v.size(); ++i) {
        ok = v[i].is_string();
        if (ok) {
            names.push_back(v[i].get<std::string>());
        }
    }
    if (!ok) {
        errors.add(std::string("field ") + quoted(field) + ": " + shown(v) +
                   " is not a list of block names");
        return std::nullopt;
    }
    return names;
}

// FNV-1a over the model file's content with its keys sorted: the same model gives the
// same identifier however its file is laid out.
uint32_t hashOf(const json& doc) {
    // "$schema" only helps editors and is taken out, so adding it doesn't change the identifier.
    // All the rest counts, comments and the order of lists included, and 1 and 1.0 are written
    // differently and so hash differently.
    json content = doc;
    content.erase("$schema");
    uint32_t hash = 2166136261u;
    for (char c : content.dump()) {
        // The cast keeps bytes from 0x80 up from being sign-extended, which would make the hash
        // depend on whether char is signed on the machine that runs the generator.
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    // 0 is moved to 1 because readTop refuses 0 as a stated identifier; a derived one keeps to the
    // same rule.
    return hash == 0 ? 1 : hash;
}

void readTop(const json& doc, Draft& draft, const Errors& errors) {
    const std::string where = "model";
    onlyFields(doc,
               {"$schema", "name", "comment", "board", "sampleRateHz", "modelIdentifier", "scope",
                "blocks", "inports", "outports", "initOrder", "stepOrder"},
               where, errors);
    Model& model = draft.model;
    const std::optional<std::string> name = optionalString(doc, "name", where, errors);
    if (!name && !doc.contains("name")) {
        errors.add("model: field 'name' missing");
    }
    model.name = name.value_or("");
    model.comment = optionalString(doc, "comment", where, errors).value_or("");

    const std::optional<std::string> board = optionalString(doc, "board", where, errors);
    if (!board) {
        if (!doc.contains("board")) {
            errors.add("model: field 'board' missing (one of " + boardNames() + ")");
        }
    } else {
        model.board = findBoard(*board);
        if (model.board == nullptr) {
            errors.add("model, field 'board': unknown board " + quoted(*board) + " (one of " +
                       boardNames() + ")");
        }
    }
    const std::optional<uint32_t> rate =
        optionalUnsigned(doc, "sampleRateHz", 1, 1000000, where, errors);
    // The rate is fixed by the board, and stating it in the file only confirms it: left out, the
    // board's rate is used, and a different one is a fault. A rate of the wrong form has its
    // message already and counts as left out here. Without a known board there is nothing to
    // compare with.
    if (model.board != nullptr) {
        model.sampleRateHz = rate.value_or(model.board->sampleRateHz);
        if (model.sampleRateHz != model.board->sampleRateHz) {
            errors.add("model, field 'sampleRateHz': " + std::string(model.board->label) +
                       " steps its model at " + std::to_string(model.board->sampleRateHz) +
                       " Hz; give " + std::to_string(model.board->sampleRateHz) +
                       " or leave the field out");
        }
    }

    if (!doc.contains("modelIdentifier")) {
        model.identifier = hashOf(doc);
    } else {
        const json& v = doc["modelIdentifier"];
        std::optional<uint64_t> n;
        // JSON has no hexadecimal numbers, so the identifier may also be a string.
        if (v.is_number_unsigned()) {
            n = v.get<uint64_t>();
        } else if (v.is_string()) {
            const std::string text = v.get<std::string>();
            char* end = nullptr;
            // Base 0 lets the prefix decide: "0x10" is 16, "16" is 16 and "010" is octal, 8.
            // strtoull also takes leading spaces and a sign, and turns "-1" into a huge number;
            // asking for a digit first rules these out. The test of *end refuses trailing text as
            // in "12ab".
            const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
            if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0])) &&
                *end == '\0') {
                n = parsed;
            }
        }
        // A string too long for 64 bits gives the largest value strtoull can return and is refused
        // by the upper limit here.
        if (!n || *n == 0 || *n > 0xFFFFFFFFu) {
            errors.add("model, field 'modelIdentifier': " + shown(v) +
                       " is not a 32-bit number from 1 to 0xFFFFFFFF (leave it out to derive "
                       "it from the model)");
        } else {
            model.identifier = static_cast<uint32_t>(*n);
        }
    }

    if (!doc.contains("scope")) {
        errors.add("model: field 'scope' missing; give {\"bufferSize\": BYTES}");
    } else if (!doc["scope"].is_object()) {
        errors.add("model, field 'scope': " + shown(doc["scope"]) + " is not an object");
    } else {
        const json& scope = doc["scope"];
        onlyFields(scope, {"bufferSize", "parameterId"}, "scope", errors);
        const std::optional<uint32_t> size =
            optionalUnsigned(scope, "bufferSize", 1, 0x7FFFFFFF, "scope", errors);
        if (!size && !scope.contains("bufferSize")) {
            errors.add("scope: field 'bufferSize' missing");
        }
        // The 0 for a missing or faulty size never reaches the RAM check, since each of these
        // cases has added a message.
        model.scopeBufferBytes = size.value_or(0);
        draft.scopeId = optionalUnsigned(scope, "parameterId", 1, 65535, "scope", errors);
    }
}

// Reads one of the lists of blocks, inports or outports; a missing list of ports is
// empty, a missing list of blocks is a fault.
const json* listField(const json& doc, const char* field, bool required, const Errors& errors) {
    // A null pointer stands for "nothing to read", with or without a message. Otherwise the
    // pointer leads into doc, which must stay alive and unchanged while the entries are read.
    if (!doc.contains(field)) {
        if (required) {
            errors.add(std::string("model: field ") + quoted(field) + " missing");
        }
        return nullptr;
    }
    if (!doc[field].is_array()) {
        errors.add(std::string("model, field ") + quoted(field) + ": " + shown(doc[field]) +
                   " is not a list");
        return nullptr;
    }
    return &doc[field];
}

}  // namespace

bool readModel(const std::string& text, Model* model, std::vector<std::string>* errorList) {
    const Errors errors{errorList};
    // Success is judged by the list being empty, so messages left from an earlier call would make
    // a good model fail.
    errorList->clear();
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception& e) {
        errors.add(std::string("not a JSON document: ") + e.what());
        return false;
    }
    if (!doc.is_object()) {
        errors.add("not a model: the document is not a JSON object");
        return false;
    }
    Draft draft;
    readTop(doc, draft, errors);
    // Reading goes on past faults through the blocks, the ports and the orders, so that one run
    // reports what is wrong in all of them.
    if (const json* blocks = listField(doc, "blocks", true, errors)) {
        for (size_t i = 0; i < blocks->size(); ++i) {
            readBlock((*blocks)[i], i, draft, errors);
        }
    }
    if (const json* inports = listField(doc, "inports", false, errors)) {
        for (size_t i = 0; i < inports->size(); ++i) {
            readPort((*inports)[i], i, false, draft.inports, errors);
        }
    }
    if (const json* outports = listField(doc, "outports", false, errors)) {
        for (size_t i = 0; i < outports->size(); ++i) {
            readPort((*outports)[i], i, true, draft.outports, errors);
        }
    }
    draft.initOrder = readOrder(doc, "initOrder", errors);
    draft.stepOrder = readOrder(doc, "stepOrder", errors);
    // The checks rely on a draft without faults: a known board, a kind for each block, and one
    // source text per input field. With a message in the list any of these may not hold, and the
    // checks would index past a list or use a null pointer.
    if (errors.any()) {
        return false;
    }
    checkDraft(draft, model, errors);
    return !errors.any();
}

const char* cxxType(Type type) {
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a type is added. The "?" is reached only by a value outside those listed.
    switch (type) {
        case Type::FiP16:
            return "FiP16";
        case Type::Bool:
            return "Bool";
        case Type::Int8:
            return "int8_t";
        case Type::Uint8:
            return "uint8_t";
        case Type::Int16:
            return "int16_t";
        case Type::Uint16:
            return "uint16_t";
        case Type::Int32:
            return "int32_t";
        case Type::Uint32:
            return "uint32_t";
        case Type::Float32:
            return "float";
        case Type::Pointer:
            return "void*";
    }
    return "?";
}

}  // namespace modelgen
