// The model description: a JSON document that tells the host tool what a firmware
// image's model holds (block objects and their fields, parameter IDs, element
// indices, ports, the scope), so that it can name signals and compute addresses.
//
// Each firmware provides a description table (Model below) built from its own model
// sources; the writer derives every ID and index from the model's constant tables
// and the blocks' GetAddress at the time of writing, so the description cannot drift
// from the code. PC-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "CommonFcts.h"
#include "Scope_Main.h"

namespace modeldesc {

enum class Kind : uint8_t { Id, Input, Output, Parameter, State };

// Value types as the host names them. An input is listed with the type of the
// signal it points to; the field itself is a pointer.
enum class Type : uint8_t {
    FiP16,
    Bool,
    Int8,
    Uint8,
    Int16,
    Uint16,
    Int32,
    Uint32,
    Float32,
    Pointer
};

struct Field {
    const char* name;
    Kind kind;
    Type type;
    size_t offset;  // offset in the block object on this build
};

struct BlockType {
    const char* name;
    const Field* fields;  // every field, in declaration order
    size_t fieldCount;
    size_t objectSize;
};

// The span a value is meant to keep to, in its unit.
struct Range {
    double min;
    double max;  // above min
};

// How a block field reads to a person, where the model gives it: its unit, the factor
// from the value (the real for FiP16, else the integer) to that unit, and its range
// in the unit.
struct FieldQuantity {
    const char* field;   // a field of the member's block type
    const char* unit;    // null when none
    double scale;        // finite, not 0; 1 when the value is in the unit already
    const Range* range;  // null when none
};

struct Member {
    const char* name;
    const BlockType* type;
    const void* object;
    const FieldQuantity* quantities = nullptr;  // for the fields that have one
    size_t quantityCount = 0;
};

struct Port {
    const char* name;
    Type type;
    const void* address;  // inport: the value; outport: the pointer slot
    const char* unit;     // null when the value has no unit
    double scale = 1.0;   // the factor from the value to the unit, as for a field
    const Range* range = nullptr;
};

struct Model {
    const char* image;
    uint16_t processorCode;
    uint32_t modelIdentifier;
    uint32_t sampleRateHz;
    const ScopeMain* scope;
    const Member* members;  // every block object of the model, in member order
    size_t memberCount;
    const char* inportsName;  // member name of the inport record, for "source"
    const Port* inports;
    size_t inportCount;
    const Port* outports;
    size_t outportCount;
    const ParamIdEntry* parameterTable;
    const BlockFunctionEntry* functionTable;
    const IoParamIdEntry* inportTable;
    const IoParamIdEntry* outportTable;
};

// Field lists of the library's block types.
extern const BlockType kAutoSwitch_FiP16;
extern const BlockType kConstant_Bool;
extern const BlockType kConstant_FiP16;
extern const BlockType kGain_FiP16;
extern const BlockType kI_FiP16;
extern const BlockType kLoopBreaker_FiP16;
extern const BlockType kNegation_FiP16;
extern const BlockType kSin3Gen_FiP16;
extern const BlockType kSinGen_FiP16;
extern const BlockType kTypeConv_FiP16_Bool;

// Bytes of a value of this type; a pointer has pointerSize.
size_t typeSize(Type type, int pointerSize);
const char* typeName(Type type);

// The JSON document for an initialised model. pointerSize is that of the target the
// description is for: 8 for the PC simulator, 4 for the chip. Returns false and
// leaves out empty when the model and its tables disagree (a member without a
// parameter ID, an input that feeds from nowhere known, a field list that does not
// match the block's layout, ...); *error then says what.
bool describeModel(const Model& model, int pointerSize, std::string* out, std::string* error);

// describeModel, written to out. Returns 0, or 1 after a message on stderr naming the
// image (inconsistent model, bad pointerSize, write error).
int printModelDescription(FILE* out, const Model& model, int pointerSize);

// What an image's description table states of its own: the image, its chip and
// model, and the names it gives the model's objects and ports. The rest of the
// description is the same for every image: the sample rate, the name of the inport
// record, and the tables the model enters into the table of tables.
struct ImageModel {
    const char* image;
    uint16_t processorCode;
    uint32_t modelIdentifier;
    const ScopeMain* scope;
    // The model's initialisation (it enters the model's tables and initialises the
    // scope); called when the scope shows that it has not run yet.
    void (*initModel)();
    const Member* members;  // every block object of the model, in member order
    size_t memberCount;
    const Port* inports;
    size_t inportCount;
    const Port* outports;
    size_t outportCount;
};

// writeModelDescription of an image: its model initialised if need be, then its
// description written by printModelDescription.
int writeImageDescription(FILE* out, const ImageModel& image, int pointerSize);

}  // namespace modeldesc

// Defined by each firmware image: initialises the model if that has not happened yet
// and writes its description to out. Returns 0, or 1 after a message on stderr (bad
// pointerSize, inconsistent model, write error).
int writeModelDescription(FILE* out, int pointerSize);
