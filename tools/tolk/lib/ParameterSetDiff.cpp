/*
 * Compares two saved sets by parameter name and renders the differences as JSON, without
 * contacting a target. The earlier set is indexed by name and the later one walked in order, so
 * the result follows the later set. Each change may point at a field of the model, so the model
 * must outlive the list.
 */
#include "ParameterSetDiff.h"

#include <unordered_map>

#include "Error.h"

namespace tolk {

std::vector<ParameterChange> diffParameterSets(const Description& model, const ParameterSet& from,
                                               const ParameterSet& to) {
    std::unordered_map<std::string, const SavedParameter*> before;
    for (const SavedParameter& p : from.parameters) {
        // emplace keeps the first entry when a name occurs twice.
        before.emplace(p.name, &p);
    }
    std::vector<ParameterChange> changes;
    for (const SavedParameter& p : to.parameters) {
        const auto it = before.find(p.name);
        const SavedParameter* was = it == before.end() ? nullptr : it->second;
        // The raw value decides, not the real one derived from it; equal raws of different types
        // still count as a change.
        if (was != nullptr && was->type == p.type && was->raw == p.raw) {
            continue;
        }
        ParameterChange c{p.name, std::nullopt, Value{p.type, p.raw, p.value}, nullptr};
        if (was != nullptr) {
            c.from = Value{was->type, was->raw, was->value};
        }
        try {
            // A name that resolves to a whole block leaves field null as well.
            c.field = model.resolveParameter(p.name).field;
        } catch (const Error&) {
            // Unknown to the model: reported without a unit.
        }
        changes.push_back(c);
    }
    return changes;
}

nlohmann::ordered_json parameterDiffJson(const std::vector<ParameterChange>& changes) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ParameterChange& c : changes) {
        const Quantity q = c.field != nullptr ? c.field->quantity : Quantity{};
        nlohmann::ordered_json j{{"name", c.name},
                                 {"old", c.from ? nlohmann::ordered_json(formatValue(*c.from))
                                                : nlohmann::ordered_json()},
                                 {"new", formatValue(c.to)},
                                 {"unit", q.unit}};
        if (q.scaled()) {
            // A default-built value is JSON null, so the key stays present when there is no old
            // value.
            j["oldInUnit"] = c.from ? nlohmann::ordered_json(formatInUnit(*c.from, q))
                                    : nlohmann::ordered_json();
            j["newInUnit"] = formatInUnit(c.to, q);
        }
        list.push_back(j);
    }
    return list;
}

}  // namespace tolk
