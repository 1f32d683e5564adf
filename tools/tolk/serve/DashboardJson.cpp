/*
 * Translates between the pages' JSON and the program's own types, in both directions and without
 * touching the target. The inbound functions take members out of a request and throw RequestError
 * naming the member that is missing or of the wrong kind; captureRequestFromJson builds a whole
 * capture request from them and ends with the common capture check. The outbound functions
 * describe the model, values and captures, giving values with their raw integers beside the number
 * shown. No state is kept between calls, so their order does not matter.
 */
#include "DashboardJson.h"

#include <cmath>
#include <cstdio>

#include "Client.h"
#include "JsonInput.h"
#include "Plot.h"

namespace tolk {

using nlohmann::json;

namespace {

const char* kindName(FieldKind kind) {
    // There is no default, so a compiler that checks switches over enums can point out a kind
    // added later. The return below serves a value outside the enum.
    switch (kind) {
        case FieldKind::Id:
            return "id";
        case FieldKind::Input:
            return "input";
        case FieldKind::Output:
            return "output";
        case FieldKind::Parameter:
            return "parameter";
        case FieldKind::State:
            return "state";
    }
    return "state";
}

// The value parser's rules for the type, for the page to check an entry before it
// sends it: whether it takes a real, the range of the value, and the integers raw:N
// takes. A pointer is not written.
void addRange(json& j, ValueType type) {
    if (type == ValueType::Pointer) {
        return;
    }
    const ValueLimits l = valueLimits(type);
    j["real"] = l.real;
    j["rawMin"] = l.rawMin;
    j["rawMax"] = l.rawMax;
    // min decides for both ends, so valueLimits has to give both or neither. A type without them
    // gets the raw range alone.
    if (l.real && l.min) {
        j["min"] = *l.min;
        j["max"] = *l.max;
    } else if (l.min) {
        // As integers, because the JSON library writes a double of 255 as 255.0.
        j["min"] = static_cast<int64_t>(*l.min);
        j["max"] = static_cast<int64_t>(*l.max);
    }
}

// The number a page shows: the real value where there is one, else the integer;
// null for a float that is not finite.
json number(const Value& v) {
    const nlohmann::ordered_json n = valueJson(v);
    if (n.is_number_float()) {
        return n.get<double>();
    }
    // This test holds for unsigned numbers too, and 64 bits keep 4294967295 positive.
    if (n.is_number_integer()) {
        return n.get<int64_t>();
    }
    return nullptr;
}

// What the description says a value stands for: its unit, a scale from the value to
// that unit, and the range the quantity keeps to.
void addQuantity(json& j, const Quantity& q) {
    // A key that is left out means that the description says nothing about it; the page gets no
    // empty unit and no scale of 1 to interpret.
    if (!q.unit.empty()) {
        j["unit"] = q.unit;
    }
    if (q.scaled()) {
        j["scale"] = q.scale;
    }
    // A range with one end only is not sent.
    if (q.min && q.max) {
        j["rangeMin"] = *q.min;
        j["rangeMax"] = *q.max;
    }
}

// Returns a reference into body, so body must outlive its use. A member that is present but null
// is returned like any other; refusing it is the caller's task.
const json& member(const json& body, const char* name) {
    if (!body.is_object() || !body.contains(name)) {
        throw RequestError(std::string("the request needs \"") + name + "\"");
    }
    return body.at(name);
}

// The request's options as the page's requests name them, for the capture checks.
const CaptureOptionNames kCaptureOptions = {
    "\"trigger\"",          "\"level\"",          "\"edge\"",
    "\"preTrigger\"",       "\"waitRecords\"",    "\"triggerWaitMs\"",
    "\"captureTimeoutMs\"", "\"mode\": \"ring\"", "\"run\": \"auto\""};

}  // namespace

// Always ten characters, so 0x1A2B becomes "0x00001A2B"; with the terminator that fits the buffer.
std::string hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", v);
    return text;
}

// A quantity with a unit but no scale gives the plain number, which is already in that unit.
json inUnitNumber(const Value& v, const Quantity& q) {
    return q.scaled() ? json(inUnit(v, q)) : number(v);
}

// raw is sent even where value is null, so a float that is not finite can still be identified.
json valueToJson(const Value& v) {
    return {{"value", number(v)}, {"raw", v.raw}};
}

// The caller must have made sure that "value" or "raw" is there, as setParameter does; with both
// present, raw would win.
std::string valueText(ValueType type, const json& body) {
    const bool raw = body.contains("raw");
    return valueTextFromJson(type, raw ? body.at("raw") : body.at("value"), raw,
                             raw ? "\"raw\"" : "\"value\"");
}

std::string inUnitText(const std::string& name, const BlockField& field, const json& body) {
    const json& v = body.at("inUnit");
    // The number goes to the value parser with the unit's name behind it, so a field without a
    // unit has nothing to be read in.
    if (field.quantity.unit.empty()) {
        throw RequestError("'" + name + "' has no unit; give \"value\" or \"raw\"");
    }
    if (!v.is_number() || !std::isfinite(v.get<double>())) {
        throw RequestError("\"inUnit\" must be a number, in " + field.quantity.unit);
    }
    char text[40];
    // Seventeen significant digits bring back the very same double when the text is parsed: 0.1
    // becomes "0.10000000000000001", and 0.5 in a field with unit V gives "0.5 V". The longest
    // such number has 24 characters, well within the buffer.
    std::snprintf(text, sizeof(text), "%.17g", v.get<double>());
    return text + std::string(" ") + field.quantity.unit;
}

std::string stringMember(const json& body, const char* name) {
    const json& v = member(body, name);
    if (!v.is_string()) {
        throw RequestError(std::string("\"") + name + "\" must be a string");
    }
    return v.get<std::string>();
}

int64_t integerMember(const json& body, const char* name, int64_t lo, int64_t hi,
                      std::optional<int64_t> fallback) {
    // With a fallback, a missing member, a null and a body that is no object all count as not
    // given. Without one, the same cases are errors. The fallback itself is not checked against
    // the range.
    if (fallback && (!body.is_object() || !body.contains(name) || body.at(name).is_null())) {
        return *fallback;
    }
    // A number written as 5.0 is a float to the JSON library and is refused, even though its value
    // is whole.
    const json& v = member(body, name);
    // Read by sign, so that 2^64 - 1 is not taken for -1.
    const bool inRange = v.is_number_integer() &&
                         (v.is_number_unsigned() ? v.get<uint64_t>() <= static_cast<uint64_t>(hi)
                                                 : v.get<int64_t>() <= hi) &&
                         (v.is_number_unsigned() || v.get<int64_t>() >= lo);
    if (!inRange) {
        throw RequestError(std::string("\"") + name + "\" must be an integer from " +
                           std::to_string(lo) + " to " + std::to_string(hi));
    }
    return v.get<int64_t>();
}

// Unlike integerMember, a null is not taken as left out here but refused as no string.
std::string optionalString(const json& body, const char* name, const std::string& fallback) {
    if (!body.contains(name)) {
        return fallback;
    }
    const json& v = body.at(name);
    if (!v.is_string()) {
        throw RequestError(std::string("\"") + name + "\" must be a string, not " + jsonQuote(v));
    }
    return v.get<std::string>();
}

// An empty list is accepted, and the names are not looked up: whether a list may be empty and
// whether its names exist is for the caller to check.
std::vector<std::string> nameList(const json& body, const char* name, size_t most) {
    const json& v = member(body, name);
    if (!v.is_array() || v.size() > most) {
        throw RequestError(std::string("\"") + name + "\" must be a list of at most " +
                           std::to_string(most) + " names");
    }
    std::vector<std::string> names;
    for (const json& n : v) {
        if (!n.is_string()) {
            throw RequestError(std::string("\"") + name + "\" must hold names (strings)");
        }
        names.push_back(n.get<std::string>());
    }
    return names;
}

// Walks the description once and fills two lists side by side: the blocks with their fields, and
// the flat list of signals a watch or the scope can take.
json modelJson(const Description& model, const std::string& link) {
    json blocks = json::array();
    json signals = json::array();
    for (const Block& b : model.blocks) {
        json fields = json::array();
        for (const BlockField& f : b.fields) {
            if (f.kind == FieldKind::Id) {
                continue;
            }
            json jf{{"name", f.name},
                    {"kind", kindName(f.kind)},
                    {"type", valueTypeName(f.type)},
                    {"editable", f.kind == FieldKind::Parameter && f.type != ValueType::Pointer}};
            if (!f.source.empty()) {
                jf["source"] = f.source;
            }
            addRange(jf, f.type);
            addQuantity(jf, f.quantity);
            fields.push_back(jf);
            // Inputs, states and pointers are shown among the fields but are not offered as
            // signals.
            if ((f.kind == FieldKind::Output || f.kind == FieldKind::Parameter) &&
                f.type != ValueType::Pointer) {
                signals.push_back(
                    {{"name", b.name + "." + f.name}, {"type", valueTypeName(f.type)}});
            }
        }
        blocks.push_back({{"name", b.name},
                          {"type", b.type},
                          {"parameterId", b.parameterId},
                          {"fields", fields}});
    }
    // Besides building its list, each call appends the ports to signals, so the order of the two
    // calls below is the order there: block fields first, then inports, then outports.
    auto ports = [&](const std::vector<Port>& list) {
        json out = json::array();
        for (const Port& port : list) {
            json jp{{"name", port.name}, {"id", port.id}, {"type", valueTypeName(port.type)}};
            addQuantity(jp, port.quantity);
            if (!port.source.empty()) {
                jp["source"] = port.source;
            }
            addRange(jp, port.type);
            out.push_back(jp);
            signals.push_back({{"name", port.name}, {"type", valueTypeName(port.type)}});
        }
        return out;
    };
    json inports = ports(model.inports);
    json outports = ports(model.outports);
    return {{"image", model.image},
            {"origin", model.origin},
            {"link", link},
            {"modelIdentifier", hex32(model.modelIdentifier)},
            {"sampleRateHz", model.sampleRateHz},
            {"scope",
             {{"parameterId", model.scopeParameterId},
              {"bufferCapacity", model.scopeBufferCapacity},
              {"maxChannels", 8}}},
            {"blocks", blocks},
            {"inports", inports},
            {"outports", outports},
            {"signals", signals}};
}

ScopeRunMode runModeFromJson(const json& body) {
    // A request that does not mention "run" gets a single capture.
    const std::string run = optionalString(body, "run", "single");
    if (run == "single") {
        return ScopeRunMode::Single;
    }
    if (run == "normal") {
        return ScopeRunMode::Normal;
    }
    if (run == "auto") {
        return ScopeRunMode::Auto;
    }
    throw RequestError("\"run\" must be \"single\", \"normal\" or \"auto\"");
}

const char* runModeName(ScopeRunMode mode) {
    switch (mode) {
        case ScopeRunMode::Normal:
            return "normal";
        case ScopeRunMode::Auto:
            return "auto";
        // Single leaves the switch for the last return, which also answers for a value outside the
        // enum.
        case ScopeRunMode::Single:
            break;
    }
    return "single";
}

// The order of the steps matters: the trigger decides the default mode, the mode decides whether a
// share before the trigger is read, and the edge has to be known before a default level can be
// chosen.
CaptureRequest captureRequestFromJson(const json& body, const Description& model) {
    if (!body.is_object()) {
        throw RequestError("the request must be a JSON object");
    }
    CaptureRequest request;
    // The limit is the "maxChannels" that modelJson tells the page, so the two have to change
    // together.
    request.channels = nameList(body, "channels", 8);
    if (request.channels.empty()) {
        throw RequestError("choose at least one channel");
    }
    // A missing trigger and a null one mean the same: record without waiting for one.
    const json trigger = body.value("trigger", json());
    if (!trigger.is_null()) {
        if (!trigger.is_string()) {
            throw RequestError("\"trigger\" must be a signal name or null");
        }
        request.trigger = trigger.get<std::string>();
    }
    // The mode's options are passed only where the mode uses them, and those given
    // without a trigger too, so that the capture check refuses them by name rather
    // than the request going out without them.
    if (!request.trigger) {
        // Only the level keeps what the body holds. The other three get fixed values, since what
        // matters is that the option was given at all.
        if (body.contains("level")) {
            request.level = body.at("level").dump();
        }
        if (body.contains("edge")) {
            request.rising = true;
        }
        if (body.contains("triggerWaitMs")) {
            request.triggerWaitMs = 0;
        }
        if (body.contains("preTrigger")) {
            request.preTrigger = 0.25;
        }
    }
    // Without "mode", a trigger gives ring and no trigger gives linear.
    const std::string mode = optionalString(body, "mode", request.trigger ? "ring" : "linear");
    if (mode != "ring" && mode != "linear") {
        throw RequestError("\"mode\" must be \"ring\" or \"linear\"");
    }
    request.ring = mode == "ring";
    if (request.trigger) {
        const std::string edge = optionalString(body, "edge", "rising");
        if (edge != "rising" && edge != "falling") {
            throw RequestError("\"edge\" must be \"rising\" or \"falling\"");
        }
        request.rising = edge == "rising";
    }
    if (*request.ring && request.trigger) {
        // The default share applies only when the key is missing; an explicit null reaches the
        // test below and is refused.
        const json pre = body.value("preTrigger", json(0.25));
        if (!pre.is_number()) {
            throw RequestError("\"preTrigger\" is a share of the buffer, 0 to 1");
        }
        request.preTrigger = pre.get<double>();
    }
    // The limit of 65535 is checked before the cast, so a larger number is refused rather than cut
    // to 16 bits.
    request.prescaler = static_cast<uint16_t>(integerMember(body, "prescaler", 0, 65535, 0));
    // Absent or null leaves the member as CaptureRequest sets it up.
    if (body.contains("waitRecords") && !body.at("waitRecords").is_null()) {
        request.waitRecords = static_cast<uint32_t>(integerMember(body, "waitRecords", 1, 1 << 24));
    }
    const ScopeRunMode run = runModeFromJson(body);
    // In Auto, a missing or null "autoMs" means 1000 ms. In the other modes its mere presence is
    // an error, so that a page learns the setting would have no effect.
    if (run == ScopeRunMode::Auto) {
        request.autoForceMs = static_cast<int>(integerMember(body, "autoMs", 0, 3600000, 1000));
    } else if (body.contains("autoMs")) {
        throw RequestError("\"autoMs\" belongs to the Auto run mode (\"run\": \"auto\")");
    }
    if (request.trigger) {
        // A run of captures waits for each trigger until it is stopped or forced.
        const int64_t wait = run == ScopeRunMode::Single ? 60000 : 3600000;
        request.triggerWaitMs =
            static_cast<int>(integerMember(body, "triggerWaitMs", 0, 3600000, wait));
        // The level as the value parser reads it, in the trigger source's type.
        const Named t = resolving([&] { return model.resolveSignal(*request.trigger); });
        // A signal is either a port or a block's field, and just the matching pointer may be
        // followed.
        const ValueType type = t.what == Named::What::Port ? t.port->type : t.field->type;
        if (!body.contains("level")) {
            request.level = defaultTriggerLevel(type, request.rising.value_or(true));
        } else if (type == ValueType::Bool && body.at("level") != 0 && body.at("level") != 1) {
            // JSON numbers are compared by value, so 1.0 passes as 1, while true is a boolean and
            // equals neither number.
            throw RequestError(
                "\"level\" of a Bool trigger is 0 or 1: a rising edge fires "
                "through 1, a falling one through 0");
        } else {
            // Wrapped as a "value" member so that valueText reads the level just as it reads a
            // parameter's new value. With no "raw" in it, the level is taken as the value, not as
            // raw bits.
            json probe{{"value", body.at("level")}};
            request.level = valueText(type, probe);
        }
    }
    // Names, level and the mode's rules are checked before anything is sent.
    resolving([&] { checkCaptureRequest(model, request, kCaptureOptions); });
    return request;
}

// Turns the capture's rows into columns: rows (1, 10) and (2, 20) become the columns 1, 2 and 10,
// 20. Each row therefore needs an entry for each column.
json captureJson(const CaptureResult& result, uint64_t number) {
    const Capture& c = result.capture;
    json columns = json::array();
    for (size_t k = 0; k < c.columns.size(); ++k) {
        json values = json::array(), raws = json::array();
        for (const auto& row : c.rows) {
            // The shown number is in the column's unit where the quantity has a scale; raw stays
            // as recorded.
            values.push_back(inUnitNumber(row[k], c.columns[k].quantity));
            raws.push_back(row[k].raw);
        }
        json column{{"name", c.columns[k].name},
                    {"type", valueTypeName(c.columns[k].type)},
                    {"values", values},
                    {"raw", raws}};
        addQuantity(column, c.columns[k].quantity);
        columns.push_back(column);
    }
    json trigger = nullptr;
    // The trigger stays null unless both its name and its level are known.
    if (result.settings.trigger && result.triggerLevel) {
        const std::string& name = *result.settings.trigger;
        trigger = {{"name", name},
                   {"edge", result.settings.rising ? "rising" : "falling"},
                   {"level", inUnitNumber(*result.triggerLevel, result.triggerQuantity)},
                   // Time 0 is the trigger's; a forced capture has none.
                   {"time", result.forced ? json(nullptr) : json(0.0)},
                   {"column", nullptr}};
        if (!result.triggerQuantity.unit.empty()) {
            trigger["unit"] = result.triggerQuantity.unit;
        }
        // Finds the trigger's place among the recorded columns: with "speed" and "current"
        // recorded and a trigger on "current" it is 1. A trigger source that was not recorded
        // keeps null.
        for (size_t k = 0; k < c.columns.size(); ++k) {
            if (c.columns[k].name == name) {
                trigger["column"] = k;
                break;
            }
        }
    }
    return {{"number", number},
            {"records", c.rows.size()},
            {"ring", result.ring},
            {"forced", result.forced},
            {"trigger", trigger},
            {"settings", captureSettingsJson(result.settings)},
            {"periodSeconds", result.periodSeconds},
            {"time", c.times},
            {"columns", columns},
            {"axes", axesJson(c.columns)}};
}

// plotPanels takes a whole capture, so one is made with columns and no rows. The axes thus depend
// on the columns alone and can be worked out before there are any records.
json axesJson(const std::vector<CaptureColumn>& columns) {
    Capture shape;
    shape.columns = columns;
    json axes = json::array();
    for (const PlotPanel& panel : plotPanels(shape)) {
        json axis{{"label", panel.label}, {"columns", panel.columns}};
        // Limits go out as a pair or not at all.
        if (panel.min && panel.max) {
            axis["min"] = *panel.min;
            axis["max"] = *panel.max;
        }
        axes.push_back(axis);
    }
    return axes;
}

// "trigger" is written as null when there was none, while "levelNote" is left out when empty.
json captureSettingsJson(const CaptureSettings& s) {
    json j{{"image", s.image},
           {"ring", s.ring},
           {"trigger", s.trigger ? json(*s.trigger) : json(nullptr)},
           {"level", s.level},
           {"edge", s.rising ? "rising" : "falling"},
           {"forced", s.forced},
           {"preTrigger", s.preTrigger},
           {"waitRecords", s.waitRecords},
           {"prescaler", s.prescaler},
           {"sampleRateHz", s.sampleRateHz},
           {"periodSeconds", s.periodSeconds}};
    if (!s.levelNote.empty()) {
        j["levelNote"] = s.levelNote;
    }
    return j;
}

// The first match wins, so a type derived from another in this chain has to be tested before its
// base. Whatever matches none of them, a standard library exception included, is reported as
// "link".
const char* errorKind(const std::exception& e) {
    if (dynamic_cast<const RequestError*>(&e) != nullptr) {
        return "request";
    }
    if (dynamic_cast<const UsageError*>(&e) != nullptr) {
        return "usage";
    }
    if (dynamic_cast<const ConflictError*>(&e) != nullptr) {
        return "conflict";
    }
    if (dynamic_cast<const RefusedError*>(&e) != nullptr) {
        return "refused";
    }
    if (dynamic_cast<const TimeoutError*>(&e) != nullptr) {
        return "timeout";
    }
    return "link";
}

}  // namespace tolk
