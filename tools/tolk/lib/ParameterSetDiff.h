// Two parameter sets side by side: which parameters loading `to` over `from` would
// change, with the values before and after and the unit the description gives them,
// so that a person sees what a set holds before it is written.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Description.h"
#include "ParameterSet.h"

namespace tolk {

struct ParameterChange {
    std::string name;
    std::optional<Value> from;  // absent: `from` does not have the parameter
    Value to;
    const BlockField* field = nullptr;  // null: the model does not know the name
};

// The parameters of `to` whose type or raw value differs from `from`'s, in `to`'s
// order. One that `from` lacks is a change too (a load would refuse it when the model
// does not know it); one that only `from` has is not, as a load leaves it alone.
std::vector<ParameterChange> diffParameterSets(const Description& model, const ParameterSet& from,
                                               const ParameterSet& to);

// [{"name", "old", "new", "unit"}, ...]: "old" and "new" formatted as everywhere else
// ("0.25 (8192)"), "old" null where `from` lacks it, "unit" "" where none is given;
// for a field with a scale, "oldInUnit" and "newInUnit" ("80 Hz") as well.
nlohmann::ordered_json parameterDiffJson(const std::vector<ParameterChange>& changes);

}  // namespace tolk
