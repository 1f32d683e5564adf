#include "BlockCatalog.h"

#include "AutoSwitch_FiP16.h"
#include "Constant_Bool.h"
#include "Constant_FiP16.h"
#include "Gain_FiP16.h"
#include "I_FiP16.h"
#include "LoopBreaker_FiP16.h"
#include "Negation_FiP16.h"
#include "Sin3Gen_FiP16.h"
#include "SinGen_FiP16.h"
#include "TypeConv_FiP16_Bool.h"

namespace modelgen {

const std::vector<BlockKind>& blockCatalog() {
    // The order is that of the rows in every model's blockFunctionTable: a model's
    // table holds the types it uses in this order, then the scope's row.
    static const std::vector<BlockKind> catalog = {
        {&modeldesc::kConstant_Bool, Constant_Bool_FunctionEntry, false, {}, {}, false},
        // A shift beyond 31 leaves only the sign of the product.
        {&modeldesc::kGain_FiP16,
         Gain_FiP16_FunctionEntry,
         true,
         {},
         {{"gainShift", 0, 31}},
         false},
        {&modeldesc::kSinGen_FiP16, SinGen_FiP16_FunctionEntry, true, {}, {}, false},
        {&modeldesc::kTypeConv_FiP16_Bool, TypeConv_FiP16_Bool_FunctionEntry, true, {}, {}, false},
        {&modeldesc::kConstant_FiP16, Constant_FiP16_FunctionEntry, false, {}, {}, false},
        // A shift beyond 15 gives the integrator no increment at all.
        {&modeldesc::kI_FiP16,
         I_FiP16_FunctionEntry,
         true,
         {"initValue"},
         {{"gainShift", 0, 15}},
         false},
        {&modeldesc::kSin3Gen_FiP16, Sin3Gen_FiP16_FunctionEntry, true, {}, {}, false},
        {&modeldesc::kNegation_FiP16, Negation_FiP16_FunctionEntry, true, {}, {}, false},
        {&modeldesc::kAutoSwitch_FiP16, AutoSwitch_FiP16_FunctionEntry, true, {}, {}, false},
        {&modeldesc::kLoopBreaker_FiP16, LoopBreaker_FiP16_FunctionEntry, true, {}, {}, true},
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
