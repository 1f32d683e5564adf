// The block types a model file may use: their fields as the description writer
// lists them, and what the generator must know
// beyond the field list (whether the step runs them, which inputs their Init reads,
// the range a parameter takes). PC-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ModelDescription.h"

namespace modelgen {

// A parameter's legal raw values beyond what its type holds.
struct ParameterRange {
    const char* field;
    int32_t min;
    int32_t max;
};

struct BlockKind {
    const modeldesc::BlockType* type;  // name, fields in declaration order
    bool stepped;  // false: Init and Save set the output, the step leaves it alone
    // Inputs whose signal the block's Init reads: their source is initialised first.
    std::vector<std::string> readAtInit;
    std::vector<ParameterRange> ranges;
    bool breaksLoops;  // its output is last step's input
};

// Every block type, in the order their rows stand in a model's blockFunctionTable.
const std::vector<BlockKind>& blockCatalog();

// The block type of that name, or null.
const BlockKind* findBlockKind(const std::string& name);

// The names of every block type, for messages.
std::string blockKindNames();

}  // namespace modelgen
