// A model as its model file states it, after reading and checking: every name
// resolved, every value raw, every ID and order settled. The generator writes code
// from nothing else. PC-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BlockCatalog.h"
#include "Boards.h"
#include "ModelDescription.h"

namespace modelgen {

// Where a block input or an outport takes its signal from.
struct SignalRef {
    bool fromInport = false;
    size_t index = 0;  // the block, or the inport
    size_t field = 0;  // the block's output field (index into its type's fields)
};

// How a parameter or a port reads to a person: the unit, the factor from the value
// (the real for FiP16, else the integer) to the unit, and the range in the unit; the
// description carries it to the host tools.
struct Quantity {
    std::string unit;  // empty when none
    double scale = 1.0;
    std::optional<modeldesc::Range> range;

    bool given() const { return !unit.empty() || scale != 1.0 || range.has_value(); }
};

struct ModelBlock {
    std::string name;
    const BlockKind* kind = nullptr;
    uint16_t parameterId = 0;
    std::string comment;
    // One raw value per parameter field, in field order.
    std::vector<int32_t> parameters;
    // One quantity per parameter field, in field order; most give none.
    std::vector<Quantity> quantities;
    // One source per input field, in field order.
    std::vector<SignalRef> inputs;
};

struct ModelPort {
    std::string name;
    modeldesc::Type type = modeldesc::Type::FiP16;
    uint16_t id = 0;
    Quantity quantity;    // none given: the value as it stands
    std::string comment;  // empty when none
    std::string board;    // the board signal it is bound to, empty when none
    SignalRef source;     // outports only
};

struct Model {
    std::string name;
    std::string comment;
    const Board* board = nullptr;
    uint32_t sampleRateHz = 0;
    uint32_t identifier = 0;
    uint32_t scopeBufferBytes = 0;
    uint16_t scopeParameterId = 0;
    std::vector<ModelBlock> blocks;  // member order
    std::vector<ModelPort> inports;
    std::vector<ModelPort> outports;
    std::vector<size_t> initOrder;  // every block, as indices into blocks
    std::vector<size_t> stepOrder;  // every stepped block
};

// Reads and checks a model file's text. Returns true and fills *model, or false
// with one message per fault in *errors (each names the block or port and the
// field); *model is then unspecified.
bool readModel(const std::string& text, Model* model, std::vector<std::string>* errors);

// The raw values a constant or a parameter of this type takes; none for the types a
// model file gives no values of.
struct RawRange {
    int64_t min;
    int64_t max;
};
std::optional<RawRange> rawRangeOf(modeldesc::Type type);

// The types an inport or an outport may have.
const std::vector<modeldesc::Type>& portTypes();

// The C++ name of a port value of this type ("Bool", "int16_t", "float", ...).
const char* cxxType(modeldesc::Type type);

}  // namespace modelgen
