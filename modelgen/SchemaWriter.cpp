#include "SchemaWriter.h"

#include <nlohmann/json.hpp>

#include "BlockCatalog.h"
#include "Boards.h"
#include "ModelFile.h"

namespace modelgen {

namespace {

using modeldesc::Kind;
using modeldesc::Type;
using Schema = nlohmann::ordered_json;

const char* kNamePattern = "^[A-Za-z][A-Za-z0-9_]*$";
const char* kRawPattern = "^raw:[+-]?[0-9]+$";
const char* kSignalPattern = "^[A-Za-z][A-Za-z0-9_]*\\.[A-Za-z][A-Za-z0-9_]*$";

Schema rawText() {
    return {{"type", "string"},
            {"pattern", kRawPattern},
            {"description", "the stored integer itself, e.g. \"raw:262\""}};
}

// A constant's or a parameter's value in the model file's terms.
Schema valueOf(Type type, const ParameterRange* limit) {
    const RawRange range = rawRangeOf(type).value_or(RawRange{0, 0});
    if (type == Type::FiP16) {
        return {{"anyOf",
                 {{{"type", "number"},
                   {"minimum", -1},
                   {"maximum", 1},
                   {"description", "a real from -1 to 1 (1 stands for 32767/32768)"}},
                  rawText()}}};
    }
    if (type == Type::Bool) {
        return {{"anyOf",
                 {{{"type", "boolean"}},
                  {{"type", "integer"}, {"minimum", 0}, {"maximum", 1}},
                  rawText()}}};
    }
    const int64_t min = limit != nullptr ? std::max<int64_t>(range.min, limit->min) : range.min;
    const int64_t max = limit != nullptr ? std::min<int64_t>(range.max, limit->max) : range.max;
    return {{"anyOf", {{{"type", "integer"}, {"minimum", min}, {"maximum", max}}, rawText()}}};
}

// The optional unit, scale and range of a parameter or a port.
Schema quantityProperties() {
    return {
        {"unit", {{"type", "string"}, {"description", "the unit tolk and the page show"}}},
        {"scale",
         {{"type", "number"},
          {"not", {{"const", 0}}},
          {"description", "the factor from the stored value (the real for FiP16) to the unit"}}},
        {"range",
         {{"type", "array"},
          {"items", {{"type", "number"}}},
          {"minItems", 2},
          {"maxItems", 2},
          {"description", "[min, max] in the unit"}}}};
}

// A parameter as a plain value, or in its unit: {"value": ..., "unit": ...}.
Schema parameterOf(Type type, const ParameterRange* limit) {
    Schema properties = quantityProperties();
    properties["value"] = {{"anyOf", {{{"type", "number"}}, rawText()}},
                           {"description", "the value in the unit; stored as value / scale"}};
    return {{"anyOf",
             {valueOf(type, limit),
              {{"type", "object"},
               {"properties", properties},
               {"required", {"value"}},
               {"additionalProperties", false}}}}};
}

const ParameterRange* rangeFor(const BlockKind& kind, const char* field) {
    for (const ParameterRange& r : kind.ranges) {
        if (std::string(field) == r.field) {
            return &r;
        }
    }
    return nullptr;
}

// What a block of this type may hold under "parameters" and "inputs".
Schema blockFields(const BlockKind& kind) {
    Schema parameters = {{"type", "object"},
                         {"properties", Schema::object()},
                         {"required", Schema::array()},
                         {"additionalProperties", false}};
    Schema inputs = parameters;
    for (size_t i = 0; i < kind.type->fieldCount; ++i) {
        const modeldesc::Field& f = kind.type->fields[i];
        if (f.kind == Kind::Parameter) {
            parameters["properties"][f.name] = parameterOf(f.type, rangeFor(kind, f.name));
            parameters["required"].push_back(f.name);
        } else if (f.kind == Kind::Input) {
            Schema source = {{"type", "string"},
                             {"pattern", kSignalPattern},
                             {"description", "\"block.output\" or \"inports.name\""}};
            inputs["properties"][f.name] = {
                {"description",
                 std::string("a ") + modeldesc::typeName(f.type) + " signal, or a constant value"},
                {"anyOf", {source, valueOf(f.type, nullptr)}}};
            inputs["required"].push_back(f.name);
        }
    }
    return {{"if", {{"properties", {{"type", {{"const", kind.type->name}}}}}}},
            {"then", {{"properties", {{"parameters", parameters}, {"inputs", inputs}}}}}};
}

Schema nameList(const char* what) {
    return {{"type", "array"},
            {"description", what},
            {"items", {{"type", "string"}, {"pattern", kNamePattern}}},
            {"uniqueItems", true}};
}

Schema port(bool outport) {
    Schema types = Schema::array();
    for (Type t : portTypes()) {
        types.push_back(modeldesc::typeName(t));
    }
    std::vector<std::string> signals;
    for (const Board& board : boards()) {
        if (outport) {
            signals.insert(signals.end(), board.outputs.begin(), board.outputs.end());
        } else {
            for (const BoardInput& in : board.inputs) {
                signals.push_back(in.name);
            }
        }
    }
    std::sort(signals.begin(), signals.end());
    signals.erase(std::unique(signals.begin(), signals.end()), signals.end());
    Schema properties = {
        {"name", {{"type", "string"}, {"pattern", kNamePattern}}},
        {"type", {{"enum", types}}},
        {"id", {{"type", "integer"}, {"minimum", 1}, {"maximum", 65535}}},
        {"comment", {{"type", "string"}}},
        {"board",
         {{"enum", signals},
          {"description", outport ? "the board output it drives (high while non-zero)"
                                  : "the board signal the sample interrupt hands to it"}}}};
    properties.update(quantityProperties());
    Schema required = {"name", "type"};
    if (outport) {
        properties["source"] = {{"type", "string"},
                                {"pattern", kSignalPattern},
                                {"description",
                                 "the signal it exports: \"block.output\" or "
                                 "\"inports.name\""}};
        required.push_back("source");
    }
    return {{"type", "object"},
            {"properties", properties},
            {"required", required},
            {"additionalProperties", false}};
}

}  // namespace

std::string writeModelSchema() {
    Schema kinds = Schema::array();
    Schema perKind = Schema::array();
    for (const BlockKind& kind : blockCatalog()) {
        kinds.push_back(kind.type->name);
        perKind.push_back(blockFields(kind));
    }
    Schema boardNames = Schema::array();
    for (const Board& board : boards()) {
        boardNames.push_back(board.name);
    }
    Schema block = {{"type", "object"},
                    {"properties",
                     {{"name", {{"type", "string"}, {"pattern", kNamePattern}}},
                      {"type", {{"enum", kinds}}},
                      {"parameterId",
                       {{"type", "integer"},
                        {"minimum", 1},
                        {"maximum", 65535},
                        {"description", "give it for every block or for none (then: file order)"}}},
                      {"comment", {{"type", "string"}}},
                      {"parameters", {{"type", "object"}}},
                      {"inputs", {{"type", "object"}}}}},
                    {"required", {"name", "type"}},
                    {"additionalProperties", false},
                    {"allOf", perKind}};
    Schema schema = {
        {"$schema", "https://json-schema.org/draft/2020-12/schema"},
        {"title", "quarn model file"},
        {"description",
         "A model for quarn_modelgen: blocks of the block library, their wiring, the ports "
         "and the scope. Written by quarn_modelgen --schema; do not edit."},
        {"type", "object"},
        {"properties",
         {{"$schema", {{"type", "string"}}},
          {"name", {{"type", "string"}}},
          {"comment", {{"type", "string"}}},
          {"board", {{"enum", boardNames}, {"description", "the board the model runs on"}}},
          {"sampleRateHz",
           {{"type", "integer"},
            {"minimum", 1},
            {"description", "the board's sample rate; may be left out"}}},
          {"modelIdentifier",
           {{"description",
             "the 32-bit identifier the target reports; left out, a hash of the model"},
            {"anyOf",
             {{{"type", "integer"}, {"minimum", 1}, {"maximum", 4294967295u}},
              {{"type", "string"}, {"pattern", "^(0[xX][0-9A-Fa-f]{1,8}|[1-9][0-9]*)$"}}}}}},
          {"scope",
           {{"type", "object"},
            {"properties",
             {{"bufferSize",
               {{"type", "integer"},
                {"minimum", 1},
                {"description", "bytes of the scope's record buffer"}}},
              {"parameterId", {{"type", "integer"}, {"minimum", 1}, {"maximum", 65535}}}}},
            {"required", {"bufferSize"}},
            {"additionalProperties", false}}},
          {"blocks",
           {{"type", "array"},
            {"description", "the model's blocks in member order"},
            {"items", block}}},
          {"inports", {{"type", "array"}, {"items", port(false)}}},
          {"outports", {{"type", "array"}, {"items", port(true)}}},
          {"initOrder", nameList("every block, in the order their Init runs")},
          {"stepOrder", nameList("every block but the constants, in the order they step")}}},
        {"required", {"name", "board", "scope", "blocks"}},
        {"additionalProperties", false}};
    return schema.dump(4) + "\n";
}

}  // namespace modelgen
