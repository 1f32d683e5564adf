/*
 * Turns a Model's tables into a JSON text that ties field and port names to IDs, element indices
 * and signal sources. describeModel first lists the signals by address, then walks the members,
 * inports and outports and looks up the addresses it finds there in that list and in the ID
 * tables. The first disagreement ends the work with a text in *error, and *out is filled only once
 * the whole document stands. Two pointer sizes are in play: objects in memory are read with this
 * build's, while the pointerSize argument is that of the described target.
 */
#include "ModelDescription.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "WireValueTypes.h"

namespace modeldesc {

// Pointer is the one type whose size follows the argument, so callers choose between this build's
// pointer size and the target's. The switch has no default, which lets a compiler with switch
// warnings point out an enumerator added without a case.
size_t typeSize(Type type, int pointerSize) {
    switch (type) {
        case Type::Bool:
        case Type::Int8:
        case Type::Uint8:
            return 1;
        case Type::FiP16:
        case Type::Int16:
        case Type::Uint16:
            return 2;
        case Type::Int32:
        case Type::Uint32:
        case Type::Float32:
            return 4;
        case Type::Pointer:
            return static_cast<size_t>(pointerSize);
    }
    // Reached only by a value outside the enumeration.
    return 0;
}

// The names come from the wire constants, so a new Type needs a constant there as well as a case
// in typeSize and here.
const char* typeName(Type type) {
    switch (type) {
        case Type::FiP16:
            return wire::kTypeFiP16;
        case Type::Bool:
            return wire::kTypeBool;
        case Type::Int8:
            return wire::kTypeInt8;
        case Type::Uint8:
            return wire::kTypeUint8;
        case Type::Int16:
            return wire::kTypeInt16;
        case Type::Uint16:
            return wire::kTypeUint16;
        case Type::Int32:
            return wire::kTypeInt32;
        case Type::Uint32:
            return wire::kTypeUint32;
        case Type::Float32:
            return wire::kTypeFloat32;
        case Type::Pointer:
            return wire::kTypePointer;
    }
    return "?";
}

namespace {

// These strings become the "kind" values of the document, so changing one changes what its readers
// see.
const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Id:
            return "id";
        case Kind::Input:
            return "input";
        case Kind::Output:
            return "output";
        case Kind::Parameter:
            return "parameter";
        case Kind::State:
            return "state";
    }
    return "?";
}

// Bytes the field itself occupies in the object: an input is a pointer.
size_t storageSize(const Field& field, int pointerSize) {
    return field.kind == Kind::Input ? static_cast<size_t>(pointerSize)
                                     : typeSize(field.type, pointerSize);
}

// Rounds up by integer division: alignUp(5, 4) is 8 / 4 * 4 = 8, and alignUp(8, 4) is 11 / 4 * 4 =
// 8. The alignment is a divisor and must not be 0.
size_t alignUp(size_t value, size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

const uint8_t* bytesOf(const void* p) {
    return static_cast<const uint8_t*>(p);
}

// Reads the pointer stored at offset by copying its bytes, because the slot is declared with some
// other pointer type and reading it through a const void* lvalue would break the aliasing rules.
// It takes sizeof(void*) bytes of this build, whatever target is being described.
const void* pointerAt(const void* object, size_t offset) {
    const void* held = nullptr;
    std::copy_n(bytesOf(object) + offset, sizeof(held), reinterpret_cast<uint8_t*>(&held));
    return held;
}

// The field list must reproduce the object's layout under natural alignment on this
// build; that is the rule a host applies with the target's pointer size.
bool checkLayout(const BlockType& type, std::string* error) {
    // Field offsets are those of this build, so they are checked with its pointer size even when
    // the description is for a 4-byte target.
    const int hostPointer = static_cast<int>(sizeof(void*));
    size_t end = 0;
    size_t widest = 1;
    for (size_t i = 0; i < type.fieldCount; ++i) {
        const Field& f = type.fields[i];
        const size_t size = storageSize(f, hostPointer);
        // A field's size doubles as its alignment. With 8-byte pointers, a Uint16 ID, an input and
        // a FiP16 output land at 0, 8 and 16.
        const size_t offset = alignUp(end, size);
        if (offset != f.offset) {
            *error = std::string("field list of ") + type.name + " does not match its layout at '" +
                     f.name + "'";
            return false;
        }
        end = offset + size;
        widest = std::max(widest, size);
    }
    // The end is rounded up to the widest field as the compiler pads the object: in that example
    // 18 becomes 24. The ID must come first, at offset 0, because describeModel reads the function
    // ID from the object's first two bytes. The fieldCount test stands before the accesses to
    // fields[0], so an empty list is refused without being read.
    if (type.fieldCount == 0 || type.fields[0].kind != Kind::Id || type.fields[0].offset != 0 ||
        alignUp(end, widest) != type.objectSize) {
        *error = std::string("field list of ") + type.name + " does not cover the whole object";
        return false;
    }
    return true;
}

struct Signal {
    const void* address;
    std::string name;
};

// Matches the exact address, and the first entry wins if two share one. The result points into the
// vector, so the vector must not grow while it is in use; describeModel completes the list before
// its first lookup.
const std::string* findSignal(const std::vector<Signal>& signals, const void* address) {
    for (const Signal& s : signals) {
        if (s.address == address) {
            return &s.name;
        }
    }
    return nullptr;
}

// The table has no count: a row with ID 0 ends it, so 0 cannot serve as a real parameter ID. A
// null table is taken as empty.
const ParamIdEntry* findParameterRow(const ParamIdEntry* table, const void* object) {
    for (const ParamIdEntry* row = table; row != nullptr && row->ID != 0; ++row) {
        if (row->blockObject == object) {
            return row;
        }
    }
    return nullptr;
}

// Same walk as findParameterRow, keyed by the port's address: the value itself for an inport, the
// pointer slot for an outport.
const IoParamIdEntry* findPortRow(const IoParamIdEntry* table, const void* address) {
    for (const IoParamIdEntry* row = table; row != nullptr && row->ID != 0; ++row) {
        if (row->address == address) {
            return row;
        }
    }
    return nullptr;
}

// "unit", "scale" and "range" of a field or a port, each only when given, so that a
// value without them is described as it always was.
bool addQuantity(nlohmann::ordered_json& entry, const char* unit, double scale,
                 const Range* range) {
    // Checked before anything is written, so a refused entry is left unchanged. The finite tests
    // matter because JSON has no number for NaN or infinity, and the strict comparison also
    // refuses a range whose ends are equal.
    if (!std::isfinite(scale) || scale == 0.0 ||
        (range != nullptr &&
         !(std::isfinite(range->min) && std::isfinite(range->max) && range->min < range->max))) {
        return false;
    }
    if (unit != nullptr) {
        entry["unit"] = unit;
    }
    // An absent "scale" therefore means a factor of 1.
    if (scale != 1.0) {
        entry["scale"] = scale;
    }
    if (range != nullptr) {
        // Two numbers in braces become a JSON array, [min, max].
        entry["range"] = {range->min, range->max};
    }
    return true;
}

// What an inport and an outport describe alike: name, parameter id, size, type and
// the unit, scale and range when the port has them.
bool portEntry(const Port& port, const IoParamIdEntry& row, nlohmann::ordered_json* entry,
               std::string* error) {
    *entry = {{"name", port.name},
              {"id", row.ID},
              {"size", row.size & 0xFF},
              {"type", typeName(port.type)}};
    // Only the low byte of the row's size has gone into "size": a row holding 0x0102 would give 2.
    if (!addQuantity(*entry, port.unit, port.scale, port.range)) {
        *error = std::string("port '") + port.name +
                 "': scale must be finite and not 0, range finite with min below max";
        return false;
    }
    return true;
}

// Compares the text of the names, not the pointers. If a field is listed twice, the first entry
// counts.
const FieldQuantity* findQuantity(const Member& member, const char* field) {
    for (size_t q = 0; q < member.quantityCount; ++q) {
        if (std::string(member.quantities[q].field) == field) {
            return &member.quantities[q];
        }
    }
    return nullptr;
}

}  // namespace

// The order of the checks decides which message a model with several disagreements gets, since the
// first one returns. On success *error is left as it was.
bool describeModel(const Model& model, int pointerSize, std::string* out, std::string* error) {
    using nlohmann::ordered_json;
    // Cleared before the first check, so every early return leaves the caller with an empty string
    // and not with an older document.
    out->clear();
    if (pointerSize != 4 && pointerSize != 8) {
        *error = "pointer size must be 4 or 8, not " + std::to_string(pointerSize);
        return false;
    }

    // Every signal an input or an outport can name: block outputs and inports.
    std::vector<Signal> signals;
    // All members are gathered before any block is described, because an input may be fed by a
    // member that comes later in the list, as in a feedback loop.
    for (size_t m = 0; m < model.memberCount; ++m) {
        const Member& member = model.members[m];
        for (size_t i = 0; i < member.type->fieldCount; ++i) {
            const Field& f = member.type->fields[i];
            if (f.kind == Kind::Output) {
                // The key is the output's address in the live object and the name reads
                // "member.field", for example "setpoint.out".
                signals.push_back(
                    {bytesOf(member.object) + f.offset, std::string(member.name) + "." + f.name});
            }
        }
    }
    for (size_t i = 0; i < model.inportCount; ++i) {
        signals.push_back({model.inports[i].address,
                           std::string(model.inportsName) + "." + model.inports[i].name});
    }

    // ordered_json keeps the order of insertion, so the keys appear in the text in the order they
    // are set below.
    ordered_json doc;
    doc["format"] = "quarn-model-description";
    doc["version"] = 1;
    doc["image"] = model.image;
    doc["processorCode"] = model.processorCode;
    doc["modelIdentifier"] = model.modelIdentifier;
    // Both builds of an image carry the same model and identifier; only the build
    // tells their descriptions apart (offsets follow from the pointer size).
    doc["build"] = pointerSize == 8 ? "host-simulator" : "arm-image";
    doc["pointerSize"] = pointerSize;
    doc["sampleRateHz"] = model.sampleRateHz;

    const ParamIdEntry* scopeRow = findParameterRow(model.parameterTable, model.scope);
    // The row is tested first, so the scope's ID is read only for an object the parameter table
    // knows.
    if (scopeRow == nullptr || model.scope->ID != kScopeBlockFunctionId) {
        *error = "the scope has no parameter ID or is not initialised";
        return false;
    }
    doc["scope"] = {{"parameterId", scopeRow->ID}, {"bufferCapacity", model.scope->bufferCapacity}};

    ordered_json blocks = ordered_json::array();
    for (size_t m = 0; m < model.memberCount; ++m) {
        const Member& member = model.members[m];
        const BlockType& type = *member.type;
        const std::string where = std::string("member '") + member.name + "': ";
        // Must precede the reads below: the function ID and the field addresses are taken from the
        // object at the offsets this check confirms.
        if (!checkLayout(type, error)) {
            return false;
        }
        // The block functions take a non-const object pointer, while the table holds it as const.
        void* object = const_cast<void*>(member.object);
        uint16_t functionId = 0;
        std::copy_n(bytesOf(object), sizeof(functionId), reinterpret_cast<uint8_t*>(&functionId));
        uint16_t row = 0;
        // A return of 0 means found, and only then is row used as an index into the function
        // table.
        if (getBlockFunctionIndex(model.functionTable, functionId, &row) != 0) {
            *error = where + "block function ID " + std::to_string(functionId) +
                     " is not in blockFunctionTable (model not initialised?)";
            return false;
        }
        const BlockFunctionEntry& functions = model.functionTable[row];
        const ParamIdEntry* param = findParameterRow(model.parameterTable, object);
        if (param == nullptr) {
            *error = where + "not in parameterIdTable";
            return false;
        }

        uint8_t image[256];
        uint16_t imageLength = 0;
        size_t parameterBytes = 0;
        for (size_t i = 0; i < type.fieldCount; ++i) {
            if (type.fields[i].kind == Kind::Parameter) {
                // Plain sum without padding: two FiP16 parameters give 2 + 2 = 4, which must equal
                // the length Load reports.
                parameterBytes += typeSize(type.fields[i].type, pointerSize);
            }
        }
        // Only the length is used; the image bytes are dropped. Its size is passed along as the
        // limit, and imageLength is looked at only after Load has returned 0.
        if (functions.Load(object, image, &imageLength, sizeof(image)) != 0 ||
            imageLength != parameterBytes) {
            *error = where + "parameter image length does not match the parameter fields";
            return false;
        }

        // Element k as the block's own GetAddress answers it; indices run from 1 and
        // end at the first null.
        std::vector<const void*> elements{nullptr};
        // The null placed at position 0 makes the vector position equal the element index. The
        // bound of 255 ends the loop even if GetAddress keeps giving addresses.
        for (uint16_t k = 1; k < 256; ++k) {
            void* address = functions.GetAddress(object, k);
            if (address == nullptr) {
                break;
            }
            elements.push_back(address);
        }
        std::vector<bool> used(elements.size(), false);
        // Hands out the lowest unused index with this address, or 0 for none. Marking indices as
        // used matters when two inputs share one signal: if elements 1 and 2 both answer with its
        // address, the first input gets 1 and the second 2. A null address matches nothing,
        // because the search starts at 1.
        auto takeElement = [&](const void* address) -> size_t {
            for (size_t k = 1; k < elements.size(); ++k) {
                if (!used[k] && elements[k] == address) {
                    used[k] = true;
                    return k;
                }
            }
            return 0;
        };

        for (size_t q = 0; q < member.quantityCount; ++q) {
            const char* named = member.quantities[q].field;
            // findQuantity is asked only for fields that exist, so without this check a misspelt
            // name in the member's quantities would be ignored silently.
            if (std::none_of(type.fields, type.fields + type.fieldCount,
                             [&](const Field& f) { return std::string(f.name) == named; })) {
                *error = where + "a unit is given for '" + named + "', which " + type.name +
                         " does not have";
                return false;
            }
        }

        ordered_json fields = ordered_json::array();
        // Inputs take their indices first: they come first in the numbering.
        std::vector<size_t> elementOf(type.fieldCount, 0);
        for (size_t i = 0; i < type.fieldCount; ++i) {
            const Field& f = type.fields[i];
            if (f.kind == Kind::Input) {
                elementOf[i] = takeElement(pointerAt(object, f.offset));
            }
        }
        for (size_t i = 0; i < type.fieldCount; ++i) {
            const Field& f = type.fields[i];
            // A second pass, because a block may feed its own input. Both fields then have the
            // same address, and the input must already hold the lower index when the output asks.
            if (f.kind == Kind::Output) {
                elementOf[i] = takeElement(bytesOf(object) + f.offset);
            }
        }
        for (size_t i = 0; i < type.fieldCount; ++i) {
            const Field& f = type.fields[i];
            ordered_json field = {
                {"name", f.name}, {"kind", kindName(f.kind)}, {"type", typeName(f.type)}};
            if (f.kind == Kind::Input || f.kind == Kind::Output) {
                // Catches an unconnected input too, since its null pointer has no element. ID,
                // parameter and state fields carry no "element".
                if (elementOf[i] == 0) {
                    *error = where + "GetAddress gives no element for '" + f.name + "'";
                    return false;
                }
                field["element"] = elementOf[i];
            }
            if (f.kind == Kind::Input) {
                // The address held by the input must be exactly that of a listed output or inport;
                // the name found there becomes "source".
                const std::string* source = findSignal(signals, pointerAt(object, f.offset));
                if (source == nullptr) {
                    *error = where + "input '" + f.name + "' is fed by no known signal";
                    return false;
                }
                field["source"] = *source;
            }
            // A field without a quantity passes untouched; only a quantity that addQuantity
            // refuses ends the description.
            if (const FieldQuantity* q = findQuantity(member, f.name);
                q != nullptr && !addQuantity(field, q->unit, q->scale, q->range)) {
                *error = where + "field '" + f.name +
                         "': scale must be finite and not 0, range finite with min below max";
                return false;
            }
            fields.push_back(std::move(field));
        }

        blocks.push_back({{"name", member.name},
                          {"type", type.name},
                          {"blockFunctionId", functionId},
                          {"parameterId", param->ID},
                          {"imageLength", imageLength},
                          {"fields", std::move(fields)}});
    }
    doc["blocks"] = std::move(blocks);

    ordered_json inports = ordered_json::array();
    for (size_t i = 0; i < model.inportCount; ++i) {
        const Port& port = model.inports[i];
        const IoParamIdEntry* row = findPortRow(model.inportTable, port.address);
        if (row == nullptr) {
            *error = std::string("inport '") + port.name + "' is not in inportParamIdTable";
            return false;
        }
        ordered_json entry;
        if (!portEntry(port, *row, &entry, error)) {
            return false;
        }
        inports.push_back(std::move(entry));
    }
    doc["inports"] = std::move(inports);

    ordered_json outports = ordered_json::array();
    for (size_t i = 0; i < model.outportCount; ++i) {
        const Port& port = model.outports[i];
        const IoParamIdEntry* row = findPortRow(model.outportTable, port.address);
        // The port's address is the slot, so the slot's content is read to learn which signal it
        // exports, while the table row above is found by the slot itself.
        const std::string* source = findSignal(signals, pointerAt(port.address, 0));
        if (row == nullptr || source == nullptr) {
            *error = std::string("outport '") + port.name +
                     "' is not in outportParamIdTable or exports no known signal";
            return false;
        }
        ordered_json entry;
        if (!portEntry(port, *row, &entry, error)) {
            return false;
        }
        entry["source"] = *source;
        outports.push_back(std::move(entry));
    }
    doc["outports"] = std::move(outports);

    *out = doc.dump(2) + "\n";
    return true;
}

// Nothing is written to the stream unless the whole description succeeded. The stream stays open
// and remains the caller's.
int printModelDescription(FILE* out, const Model& model, int pointerSize) {
    std::string json;
    std::string error;
    if (!describeModel(model, pointerSize, &json, &error)) {
        std::fprintf(stderr, "%s: model description: %s\n", model.image, error.c_str());
        return 1;
    }
    // The flush is part of the test because fwrite may only fill the stream's buffer; a full disk
    // can first show when the buffer is written out.
    if (std::fwrite(json.data(), 1, json.size(), out) != json.size() || std::fflush(out) != 0) {
        std::fprintf(stderr, "%s: model description: write failed\n", model.image);
        return 1;
    }
    return 0;
}

}  // namespace modeldesc
