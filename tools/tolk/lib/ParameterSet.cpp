#include "ParameterSet.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "Client.h"
#include "Error.h"
#include "ParameterImage.h"

namespace tolk {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kFormat = "tolk-parameter-set";

std::vector<uint8_t> rawBytes(int64_t raw, size_t size) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(static_cast<uint64_t>(raw) >> (8 * i));
    }
    return out;
}

// The bytes a saved parameter stands for, checked against its type's range.
std::vector<uint8_t> savedBytes(const SavedParameter& p) {
    if (!p.hasRaw) {
        char text[40];
        std::snprintf(text, sizeof(text), "%.17g", p.value.value_or(0.0));
        return encodeValue(p.type, text);
    }
    const size_t size = valueSize(p.type, 4);
    const std::vector<uint8_t> bytes = rawBytes(p.raw, size);
    // The raw value must read back as itself in the type, else it was out of range.
    if (decodeValue(p.type, bytes.data(), 4).raw != p.raw) {
        throw Error("raw value " + std::to_string(p.raw) + " does not fit a " +
                    valueTypeName(p.type));
    }
    return bytes;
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
        if (!tunable) {
            continue;
        }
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
        j.update(valueFieldsJson(v));
        list.push_back(j);
    }
    return {{"format", kFormat},
            {"version", 1},
            {"image", set.image},
            {"modelIdentifier", set.modelIdentifier},
            {"parameters", list}};
}

ParameterSet parseParameterSet(const std::string& text, const std::string& origin) {
    json j;
    try {
        j = json::parse(text);
    } catch (const json::exception& e) {
        throw Error(origin + " is not JSON: " + e.what());
    }
    if (!j.is_object() || j.value("format", "") != kFormat) {
        throw Error(origin + " is not a parameter set (no \"format\": \"" + kFormat + "\")");
    }
    ParameterSet set;
    try {
        if (j.at("version").get<int>() != 1) {
            throw Error(origin + ": parameter set version " + j.at("version").dump() +
                        " is not known; this tool reads version 1");
        }
        set.image = j.at("image").get<std::string>();
        set.modelIdentifier = j.at("modelIdentifier").get<uint32_t>();
        for (const json& p : j.at("parameters")) {
            SavedParameter s;
            s.name = p.at("name").get<std::string>();
            const std::string typeName = p.at("type").get<std::string>();
            const auto type = parseValueType(typeName);
            if (!type || *type == ValueType::Pointer) {
                throw Error(origin + ": parameter '" + s.name + "' has type '" + typeName +
                            "', not a value type");
            }
            s.type = *type;
            if (p.contains("raw")) {
                s.raw = p.at("raw").get<int64_t>();
            } else {
                s.hasRaw = false;
                s.value = p.at("value").get<double>();
            }
            set.parameters.push_back(s);
        }
    } catch (const json::exception& e) {
        throw Error(origin + ": " + e.what());
    }
    return set;
}

ParameterSet parameterSetFromFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw Error("cannot read the parameter set " + path);
    }
    std::stringstream text;
    text << in.rdbuf();
    return parseParameterSet(text.str(), path);
}

std::vector<LoadOutcome> applyParameterSet(Session& session, const ParameterSet& set,
                                           const std::string& origin) {
    const Description& model = session.model();
    if (set.modelIdentifier != model.modelIdentifier) {
        throw Error("refusing to load " + origin + ": it was saved from model " +
                    hexText(set.modelIdentifier, 8) + " (image " + set.image +
                    "), but the target carries model " + hexText(model.modelIdentifier, 8) +
                    " (image " + model.image + ")");
    }
    session.requireModel();
    std::vector<LoadOutcome> outcomes;
    // Parameters grouped by block, in the set's order within each block.
    std::vector<const Block*> order;
    std::map<const Block*, std::vector<std::pair<const BlockField*, const SavedParameter*>>>
        byBlock;
    for (const SavedParameter& p : set.parameters) {
        try {
            Named n = model.resolveParameter(p.name);
            if (n.field == nullptr) {
                throw Error("names a block, not one parameter");
            }
            if (n.field->type != p.type) {
                throw Error("is a " + valueTypeName(n.field->type) + " here, the set has a " +
                            valueTypeName(p.type));
            }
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
            for (const auto& [field, saved] : entries) {
                outcomes.push_back({LoadOutcome::What::Refused, saved->name, "", "", e.what()});
            }
            continue;
        }
        std::vector<uint8_t> image = before;
        std::vector<std::pair<const ImageField*, const SavedParameter*>> written;
        for (const auto& [field, saved] : entries) {
            const ImageField& f = layoutField(layout, *block, *field);
            try {
                putImageField(image, f, savedBytes(*saved));
                written.push_back({&f, saved});
            } catch (const Error& e) {
                outcomes.push_back({LoadOutcome::What::Refused, saved->name,
                                    formatValue(imageValue(f, before, ps)), "", e.what()});
            }
        }
        std::vector<uint8_t> after = before;
        std::string refusal;
        if (image != before) {
            try {
                session.client().writeParameter(block->parameterId, image);
                after = readParameterImage(session, *block);
            } catch (const Error& e) {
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
            const Value wanted = imageValue(*f, image, ps);
            if (now.raw != wanted.raw) {
                outcomes.push_back({LoadOutcome::What::Refused, saved->name, was, formatValue(now),
                                    "the target kept " + formatValue(now) + " in place of " +
                                        formatValue(wanted)});
            } else {
                const bool changed = imageValue(*f, before, ps).raw != now.raw;
                outcomes.push_back(
                    {changed ? LoadOutcome::What::Changed : LoadOutcome::What::Unchanged,
                     saved->name, was, formatValue(now), ""});
            }
        }
    }
    return outcomes;
}

}  // namespace tolk
