/*
 * Saves a model's parameters to JSON, parses them back and loads them into a target. Saving and
 * loading both work block by block on whole images, while the set itself is a flat list of names
 * with raw values. Parsing is strict and throws on the first bad entry, so loading starts from a
 * complete set. Loading is tolerant instead: once the model matches, a failure to resolve, encode,
 * read or write becomes a Refused outcome and the remaining parameters go on.
 */
#include "ParameterSet.h"

#include <map>

#include "Client.h"
#include "Error.h"
#include "JsonInput.h"
#include "ParameterImage.h"

namespace tolk {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kFormat = "tolk-parameter-set";

// The bytes of a saved parameter; its raw value was checked against its type when
// the set was read, and is checked again here for a set built in memory.
std::vector<uint8_t> savedBytes(const SavedParameter& p) {
    // The raw form goes through the encoder's own text syntax, so 8192 is passed as "raw:8192" and
    // no real number is rounded on the way.
    return encodeValue(p.type, "raw:" + std::to_string(p.raw));
}

}  // namespace

ParameterSet readParameterSet(Session& session) {
    session.requireModel();
    const Description& model = session.model();
    ParameterSet set;
    set.image = model.image;
    set.modelIdentifier = model.modelIdentifier;
    for (const Block& block : model.blocks) {
        const auto layout = imageLayout(block, model.pointerSize);
        bool tunable = false;
        for (const ImageField& f : layout) {
            tunable = tunable || f.field->type != ValueType::Pointer;
        }
        // A block with no parameters, or with pointers alone, costs no request to the target.
        if (!tunable) {
            continue;
        }
        // One read serves the whole block, so its saved values all come from the same image.
        const std::vector<uint8_t> image = readParameterImage(session, block);
        for (const ImageField& f : layout) {
            if (f.field->type == ValueType::Pointer) {
                continue;
            }
            const Value v = imageValue(f, image, model.pointerSize);
            set.parameters.push_back({block.name + "." + f.field->name, v.type, v.raw, v.real});
        }
    }
    return set;
}

ordered_json parameterSetJson(const ParameterSet& set) {
    ordered_json list = ordered_json::array();
    for (const SavedParameter& p : set.parameters) {
        Value v{p.type, p.raw, p.value};
        ordered_json j{{"name", p.name}};
        // Merged in after the name, and ordered_json keeps insertion order, so each entry begins
        // with its name.
        j.update(valueFieldsJson(v));
        list.push_back(j);
    }
    return {{"format", kFormat},
            {"version", 1},
            {"image", set.image},
            {"modelIdentifier", set.modelIdentifier},
            {"parameters", list}};
}

namespace {

// The result refers into j, so j has to outlive it. The text in where opens the error message.
const json& setMember(const json& j, const char* key, const std::string& where) {
    auto it = j.find(key);
    if (it == j.end()) {
        throw Error(where + " has no \"" + key + "\"");
    }
    return *it;
}

std::string setText(const json& j, const char* key, const std::string& where) {
    const json& v = setMember(j, key, where);
    if (!v.is_string()) {
        throw Error(where + ": \"" + key + "\" must be a string, not " + jsonQuote(v));
    }
    return v.get<std::string>();
}

// One entry of "parameters", its raw value checked against its own type here, so that
// a set with one bad number is refused as a whole before anything is written.
SavedParameter savedParameter(const json& p, const std::string& origin) {
    if (!p.is_object()) {
        throw Error(origin + ": each parameter must be an object, not " + jsonQuote(p));
    }
    SavedParameter s;
    // Read before the other members so that later errors can name the parameter.
    s.name = setText(p, "name", origin + ": a parameter");
    const std::string where = origin + ": parameter '" + s.name + "'";
    const std::string typeName = setText(p, "type", where);
    const auto type = parseValueType(typeName);
    if (!type || *type == ValueType::Pointer) {
        throw Error(where + " has type '" + typeName + "', not a value type");
    }
    s.type = *type;
    // "raw" wins when both are given, and "value" is then not looked at.
    s.hasRaw = p.contains("raw");
    const char* key = s.hasRaw ? "raw" : "value";
    const json& given = setMember(p, key, where + " (it needs \"raw\" or \"value\")");
    try {
        const EncodedValue e = encodeValueReported(
            s.type, valueTextFromJson(s.type, given, s.hasRaw, std::string("\"") + key + "\""));
        // Both numbers come from the encoder's result, not from the file. A FiP16 entry with raw
        // 8192 and value 0.5 is therefore kept as raw 8192, value 0.25.
        s.raw = e.stored.raw;
        s.value = e.stored.real;
    } catch (const Error& e) {
        // The encoder's message knows only the key, so the file and parameter are put in front
        // here.
        throw Error(where + ": " + e.what());
    }
    return s;
}

}  // namespace

ParameterSet parseParameterSet(const std::string& text, const std::string& origin) {
    const json j = parseJsonText(text, origin);
    // The object test comes first because value() throws the library's own exception on anything
    // else. A missing format yields null, which differs from the expected string like any wrong
    // one.
    if (!j.is_object() || j.value("format", json()) != kFormat) {
        throw Error(origin + " is not a parameter set (no \"format\": \"" + kFormat + "\")");
    }
    const json& version = setMember(j, "version", origin);
    // The integer test is needed because the library compares numbers across kinds, so 1.0 would
    // equal 1.
    if (!version.is_number_integer() || version != 1) {
        throw Error(origin + ": parameter set version " + jsonQuote(version) +
                    " is not known; this tool reads version 1");
    }
    ParameterSet set;
    set.image = setText(j, "image", origin);
    // The identifier must match the model's exactly: a number that merely truncates
    // to it names another model.
    set.modelIdentifier = static_cast<uint32_t>(wholeNumber(
        setMember(j, "modelIdentifier", origin), 0, 0xFFFFFFFF, origin + ": \"modelIdentifier\""));
    const json& list = setMember(j, "parameters", origin);
    if (!list.is_array()) {
        throw Error(origin + ": \"parameters\" must be a list, not " + jsonQuote(list));
    }
    for (const json& p : list) {
        set.parameters.push_back(savedParameter(p, origin));
    }
    return set;
}

ParameterSet parameterSetFromFile(const std::string& path) {
    return parseParameterSet(readBoundedFile(path, "the parameter set " + path), path);
}

std::vector<LoadOutcome> applyParameterSet(Session& session, const ParameterSet& set,
                                           const std::string& origin) {
    const Description& model = session.model();
    // Compared before requireModel, so a set from another model is refused on the description
    // alone.
    if (set.modelIdentifier != model.modelIdentifier) {
        throw Error("refusing to load " + origin + ": it was saved from model " +
                    hexText(set.modelIdentifier, 8) + " (image " + set.image +
                    "), but the target carries model " + hexText(model.modelIdentifier, 8) +
                    " (image " + model.image + ")");
    }
    session.requireModel();
    // Outcomes do not follow the set's order: names that fail to resolve come first, then the
    // blocks in turn, and within a block the values that fail to encode precede the rest.
    std::vector<LoadOutcome> outcomes;
    // Parameters grouped by block, in the set's order within each block.
    std::vector<const Block*> order;
    // The map sorts by block address, which says nothing about the set, so order separately
    // records the first appearance of each block. The entries point into the model and the set,
    // which both outlive this call.
    std::map<const Block*, std::vector<std::pair<const BlockField*, const SavedParameter*>>>
        byBlock;
    for (const SavedParameter& p : set.parameters) {
        try {
            Named n = model.resolveParameter(p.name);
            if (n.field == nullptr) {
                // Thrown to the catch below, which turns it into a Refused outcome; the text reads
                // on from the parameter's name.
                throw Error("names a block, not one parameter");
            }
            if (n.field->type != p.type) {
                throw Error("is a " + valueTypeName(n.field->type) + " here, the set has a " +
                            valueTypeName(p.type));
            }
            // Has to come before byBlock[n.block], which creates the entry and would make the
            // block look already listed.
            if (byBlock.find(n.block) == byBlock.end()) {
                order.push_back(n.block);
            }
            byBlock[n.block].push_back({n.field, &p});
        } catch (const Error& e) {
            outcomes.push_back({LoadOutcome::What::Refused, p.name, "", "", e.what()});
        }
    }
    const int ps = model.pointerSize;
    for (const Block* block : order) {
        const auto layout = imageLayout(*block, ps);
        const auto& entries = byBlock[block];
        std::vector<uint8_t> before;
        try {
            before = readParameterImage(session, *block);
        } catch (const Error& e) {
            // Without an image there is no earlier value to show, so before stays empty for the
            // whole block.
            for (const auto& [field, saved] : entries) {
                outcomes.push_back({LoadOutcome::What::Refused, saved->name, "", "", e.what()});
            }
            continue;
        }
        // Starting from the present image keeps the target's bytes for pointers and for fields the
        // set does not name.
        std::vector<uint8_t> image = before;
        std::vector<std::pair<const ImageField*, const SavedParameter*>> written;
        for (const auto& [field, saved] : entries) {
            const ImageField& f = layoutField(layout, *block, *field);
            try {
                // The value is encoded before any byte is replaced, so on an error this field
                // keeps its old bytes while its neighbours are still written.
                putImageField(image, f, savedBytes(*saved));
                written.push_back({&f, saved});
            } catch (const Error& e) {
                outcomes.push_back({LoadOutcome::What::Refused, saved->name,
                                    formatValue(imageValue(f, before, ps)), "", e.what()});
            }
        }
        // When the set asks for what the target already holds, nothing is sent and after stays
        // equal to before, which makes the entries Unchanged.
        std::vector<uint8_t> after = before;
        std::string refusal;
        if (image != before) {
            try {
                session.client().writeParameter(block->parameterId, image);
                after = readParameterImage(session, *block);
            } catch (const Error& e) {
                // One request carries the whole block, so an error from the write or the read-back
                // applies to each entry in written.
                refusal = e.what();
            }
        }
        for (const auto& [f, saved] : written) {
            const std::string was = formatValue(imageValue(*f, before, ps));
            if (!refusal.empty()) {
                outcomes.push_back({LoadOutcome::What::Refused, saved->name, was, "", refusal});
                continue;
            }
            const Value now = imageValue(*f, after, ps);
            // Taken from the image sent, not from the saved entry. If a name is listed twice with
            // raw 5 and then 9, the image holds 9 and both outcomes are judged against 9.
            const Value wanted = imageValue(*f, image, ps);
            // An accepted write can still store something else. With raw 9000 wanted and 8192 read
            // back, the outcome is Refused and after shows the 8192.
            if (now.raw != wanted.raw) {
                outcomes.push_back({LoadOutcome::What::Refused, saved->name, was, formatValue(now),
                                    "the target kept " + formatValue(now) + " in place of " +
                                        formatValue(wanted)});
            } else {
                // Decided per field: one that already had its value is Unchanged even when a
                // neighbour caused the block to be written.
                const bool changed = imageValue(*f, before, ps).raw != now.raw;
                outcomes.push_back(
                    {changed ? LoadOutcome::What::Changed : LoadOutcome::What::Unchanged,
                     saved->name, was, formatValue(now), ""});
            }
        }
    }
    return outcomes;
}

nlohmann::ordered_json loadReportJson(const std::string& origin,
                                      const std::vector<LoadOutcome>& outcomes) {
    // Created as arrays because a default-built JSON value is null, and an empty list should print
    // as [].
    nlohmann::ordered_json changed = nlohmann::ordered_json::array();
    nlohmann::ordered_json refused = nlohmann::ordered_json::array();
    size_t unchanged = 0;
    for (const LoadOutcome& o : outcomes) {
        switch (o.what) {
            case LoadOutcome::What::Changed:
                changed.push_back({{"name", o.name}, {"before", o.before}, {"after", o.after}});
                break;
            case LoadOutcome::What::Unchanged:
                // Unchanged parameters are only counted; their names do not appear in the report.
                ++unchanged;
                break;
            case LoadOutcome::What::Refused:
                refused.push_back({{"name", o.name}, {"reason", o.reason}});
                break;
        }
    }
    return {
        {"loaded", origin}, {"changed", changed}, {"unchanged", unchanged}, {"refused", refused}};
}

}  // namespace tolk
