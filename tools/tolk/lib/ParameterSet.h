// A saved parameter set: every tunable parameter of a model by name, with the model
// identifier it was read from, as a JSON file a person can read and keep beside the
// image. Loading checks the identifier against the description and the target, then
// writes each block's image back and reports, field by field, what changed and what
// the target refused.
//
// File format:
//   {"format": "tolk-parameter-set", "version": 1, "image": "firmware_f051",
//    "modelIdentifier": N, "parameters": [{"name": "sine.offset", "type": "FiP16",
//    "raw": 8192, "value": 0.25}, ...]}
// "raw" is the value that is written back (exact); "value" is there for reading, and
// is used only where "raw" is left out. Every number must be exact and within its
// field's range (a raw 1.5 or 2^64 - 1, an identifier beyond 32 bits, a Bool raw 2
// refuse the whole file), so a set is written whole or not at all as far as the file
// goes. Pointer parameters are not part of a set:
// they are addresses inside one build of the image, not tuning values.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Description.h"
#include "Session.h"

namespace tolk {

struct SavedParameter {
    std::string name;  // "block.field"
    ValueType type;
    int64_t raw = 0;              // what is written back
    std::optional<double> value;  // what raw stands for (FiP16, float32)
    bool hasRaw = true;           // from a file: false when raw came from "value"
};

struct ParameterSet {
    std::string image;
    uint32_t modelIdentifier = 0;
    std::vector<SavedParameter> parameters;
};

// Reads every tunable parameter from the target (one parameter read per block).
ParameterSet readParameterSet(Session& session);

nlohmann::ordered_json parameterSetJson(const ParameterSet& set);

// Throws Error naming `origin` and what is wrong.
ParameterSet parseParameterSet(const std::string& text, const std::string& origin);
ParameterSet parameterSetFromFile(const std::string& path);

struct LoadOutcome {
    enum class What { Changed, Unchanged, Refused } what;
    std::string name;
    std::string before;  // formatted values; empty where unknown
    std::string after;
    std::string reason;  // why it was refused
};

// Writes the set to the target. Throws Error before writing anything when the set
// was saved from another model than the description's (the session checks the
// target against the description). A parameter the description does not know, of
// another type, or whose block the target refuses is reported as Refused and the
// rest go on.
std::vector<LoadOutcome> applyParameterSet(Session& session, const ParameterSet& set,
                                           const std::string& origin);

// What a load did, as `param load --json` and the server say it: {"loaded": origin,
// "changed": [{"name", "before", "after"}], "unchanged": N, "refused": [{"name",
// "reason"}]}.
nlohmann::ordered_json loadReportJson(const std::string& origin,
                                      const std::vector<LoadOutcome>& outcomes);

}  // namespace tolk
