#include "BlockCatalog.h"

namespace modelgen {

const std::vector<BlockKind>& blockCatalog() {
    // The order is that of the rows in every model's blockFunctionTable: a model's
    // table holds the types it uses in this order, then the scope's row.
    static const std::vector<BlockKind> catalog = {
        {&modeldesc::kConstant_Bool, false, {}, {}, false},
        // A shift beyond 31 leaves only the sign of the product.
        {&modeldesc::kGain_FiP16, true, {}, {{"gainShift", 0, 31}}, false},
        {&modeldesc::kSinGen_FiP16, true, {}, {}, false},
        {&modeldesc::kTypeConv_FiP16_Bool, true, {}, {}, false},
        {&modeldesc::kConstant_FiP16, false, {}, {}, false},
        // A shift beyond 15 gives the integrator no increment at all.
        {&modeldesc::kI_FiP16, true, {"initValue"}, {{"gainShift", 0, 15}}, false},
        {&modeldesc::kSin3Gen_FiP16, true, {}, {}, false},
        {&modeldesc::kNegation_FiP16, true, {}, {}, false},
        {&modeldesc::kAutoSwitch_FiP16, true, {}, {}, false},
        {&modeldesc::kLoopBreaker_FiP16, true, {}, {}, true},
    };
    return catalog;
}

const BlockKind* findBlockKind(const std::string& name) {
    for (const BlockKind& kind : blockCatalog()) {
        if (name == kind.type->name) {
            return &kind;
        }
    }
    return nullptr;
}

std::string blockKindNames() {
    std::string names;
    for (const BlockKind& kind : blockCatalog()) {
        names += names.empty() ? "" : ", ";
        names += kind.type->name;
    }
    return names;
}

}  // namespace modelgen
