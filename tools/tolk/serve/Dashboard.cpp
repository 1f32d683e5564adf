#include "Dashboard.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "CaptureCsv.h"
#include "Interrupt.h"
#include "JsonInput.h"
#include "ParameterImage.h"

namespace tolk {

using nlohmann::json;

Session& SessionSlot::get() {
    if (!session_ || generation_ != link_.generation()) {
        generation_ = link_.generation();
        session_ = std::make_unique<Session>(client_, model_);
        verified_ = false;
    }
    return *session_;
}

Session& SessionSlot::verified() {
    Session& session = get();
    if (!verified_) {
        const uint32_t id = client_.modelIdentifier();
        if (id != model_.modelIdentifier) {
            char text[200];
            std::snprintf(text, sizeof(text),
                          "the target carries model identifier 0x%08X, but the description is "
                          "for 0x%08X (%s): it is shown read-only, nothing is changed",
                          id, model_.modelIdentifier, model_.image.c_str());
            throw ConflictError(text);
        }
        verified_ = true;
    }
    return session;
}

namespace {

std::string hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", v);
    return text;
}

const char* kindName(FieldKind kind) {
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

// The raw integers a value of the type can hold, and for FiP16 the reals; float32
// is given as a real without a range of its own.
void addRange(json& j, ValueType type, int pointerSize) {
    const size_t size = valueSize(type, pointerSize);
    if (type == ValueType::Float32 || type == ValueType::Pointer) {
        return;
    }
    if (type == ValueType::Bool) {
        j["rawMin"] = 0;
        j["rawMax"] = 1;
    } else if (isSigned(type)) {
        j["rawMin"] = -(int64_t{1} << (8 * size - 1));
        j["rawMax"] = (int64_t{1} << (8 * size - 1)) - 1;
    } else {
        j["rawMin"] = 0;
        j["rawMax"] = (uint64_t{1} << (8 * size)) - 1;
    }
    if (type == ValueType::FiP16) {
        j["min"] = -1.0;
        j["max"] = 1.0;
    }
}

// The number a page shows: the real value where there is one, else the integer;
// null for a float that is not finite.
json number(const Value& v) {
    const nlohmann::ordered_json n = valueJson(v);
    if (n.is_number_float()) {
        return n.get<double>();
    }
    if (n.is_number_integer()) {
        return n.get<int64_t>();
    }
    return nullptr;
}

// What the description says a value stands for: its unit, a scale from the value to
// that unit, and the range the quantity keeps to.
void addQuantity(json& j, const Quantity& q) {
    if (!q.unit.empty()) {
        j["unit"] = q.unit;
    }
    if (q.scaled()) {
        j["scale"] = q.scale;
    }
    if (q.min && q.max) {
        j["rangeMin"] = *q.min;
        j["rangeMax"] = *q.max;
    }
}

// A captured or watched value in its unit where the description gives a scale, as
// the CSV export writes it; else as number().
json inUnitNumber(const Value& v, const Quantity& q) {
    return q.scaled() ? json(inUnit(v, q)) : number(v);
}

json valueToJson(const Value& v) {
    return {{"value", number(v)}, {"raw", v.raw}};
}

// The text the value parser reads for the body's "raw" or "value".
std::string valueText(ValueType type, const json& body) {
    const bool raw = body.contains("raw");
    return valueTextFromJson(type, raw ? body.at("raw") : body.at("value"), raw,
                             raw ? "\"raw\"" : "\"value\"");
}

const json& member(const json& body, const char* name) {
    if (!body.is_object() || !body.contains(name)) {
        throw RequestError(std::string("the request needs \"") + name + "\"");
    }
    return body.at(name);
}

std::string stringMember(const json& body, const char* name) {
    const json& v = member(body, name);
    if (!v.is_string()) {
        throw RequestError(std::string("\"") + name + "\" must be a string");
    }
    return v.get<std::string>();
}

int64_t integerMember(const json& body, const char* name, int64_t lo, int64_t hi,
                      std::optional<int64_t> fallback = std::nullopt) {
    if (fallback && (!body.is_object() || !body.contains(name) || body.at(name).is_null())) {
        return *fallback;
    }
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

// Description lookups explain an unknown name; for a page that is a bad request.
template <typename F>
auto resolving(F f) {
    try {
        return f();
    } catch (const RequestError&) {
        throw;
    } catch (const Error& e) {
        throw RequestError(e.what());
    }
}

}  // namespace

Dashboard::Dashboard(ReopeningTransport& link, Client& client, const Description& model,
                     EventHub& hub)
    : link_(link),
      client_(client),
      model_(model),
      hub_(hub),
      handlerSession_(client, model, link) {}

Dashboard::~Dashboard() {
    stop();
}

void Dashboard::start(std::chrono::milliseconds monitorInterval) {
    monitorThread_ = std::thread([this, monitorInterval] { monitorLoop(monitorInterval); });
    watchThread_ = std::thread([this] { watchLoop(); });
}

void Dashboard::stop() {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        stopping_ = true;
    }
    cancelCapture_ = true;
    wake_.notify_all();
    for (std::thread* t : {&monitorThread_, &watchThread_}) {
        if (t->joinable()) {
            t->join();
        }
    }
    std::thread capture;
    {
        std::lock_guard<std::mutex> lock(scopeMutex_);
        capture = std::move(captureThread_);
    }
    if (capture.joinable()) {
        capture.join();
    }
}

bool Dashboard::sleepFor(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(stateMutex_);
    wake_.wait_for(lock, wait, [&] { return stopping_; });
    return !stopping_;
}

json Dashboard::model() const {
    const int p = model_.pointerSize;
    json blocks = json::array();
    json signals = json::array();
    for (const Block& b : model_.blocks) {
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
            addRange(jf, f.type, p);
            addQuantity(jf, f.quantity);
            fields.push_back(jf);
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
    auto ports = [&](const std::vector<Port>& list) {
        json out = json::array();
        for (const Port& port : list) {
            json jp{{"name", port.name}, {"id", port.id}, {"type", valueTypeName(port.type)}};
            addQuantity(jp, port.quantity);
            if (!port.source.empty()) {
                jp["source"] = port.source;
            }
            addRange(jp, port.type, p);
            out.push_back(jp);
            signals.push_back({{"name", port.name}, {"type", valueTypeName(port.type)}});
        }
        return out;
    };
    json inports = ports(model_.inports);
    json outports = ports(model_.outports);
    return {{"image", model_.image},
            {"origin", model_.origin},
            {"link", link_.describe()},
            {"modelIdentifier", hex32(model_.modelIdentifier)},
            {"sampleRateHz", model_.sampleRateHz},
            {"scope",
             {{"parameterId", model_.scopeParameterId},
              {"bufferCapacity", model_.scopeBufferCapacity},
              {"maxChannels", 8}}},
            {"blocks", blocks},
            {"inports", inports},
            {"outports", outports},
            {"signals", signals}};
}

json Dashboard::target() {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    handlerSession_.get();  // a reopened link starts a fresh identifier check
    const DeviceInfo d = client_.deviceInfo();
    const uint32_t id = client_.modelIdentifier();
    return {{"connected", true},
            {"link", link_.describe()},
            {"processor", processorName(d.processorCode)},
            {"processorCode", d.processorCode},
            {"appVersion", d.appVersion},
            {"maxDataLength", d.maxDataLength},
            {"serviceBuild", formatStamp(d.serviceStamp)},
            {"appBuild", formatStamp(d.appStamp)},
            {"targetState", d.targetState},
            {"statusWord", d.statusWord},
            {"statusValue", d.statusValue},
            {"tableAddress", hex32(d.tableAddress)},
            {"modelIdentifier", hex32(id)},
            {"expectedIdentifier", hex32(model_.modelIdentifier)},
            {"image", model_.image},
            {"matches", id == model_.modelIdentifier}};
}

json Dashboard::values() {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    Session& s = handlerSession_.verified();
    const int p = model_.pointerSize;
    json blocks = json::object();
    for (const Block& b : model_.blocks) {
        json params = json::object();
        if (!b.parameters().empty()) {
            const auto image = readParameterImage(s, b);
            for (const ImageField& f : imageLayout(b, p)) {
                params[f.field->name] = valueToJson(imageValue(f, image, p));
            }
        }
        json outputs = json::object();
        for (const BlockField& f : b.fields) {
            if (f.kind == FieldKind::Output) {
                Named n{Named::What::Field, &b, &f, nullptr, b.name + "." + f.name};
                outputs[f.name] = valueToJson(s.readValue(n));
            }
        }
        blocks[b.name] = {{"parameters", params}, {"outputs", outputs}};
    }
    auto ports = [&](const std::vector<Port>& list) {
        json out = json::object();
        for (const Port& port : list) {
            Named n{Named::What::Port, nullptr, nullptr, &port, port.name};
            out[port.name] = valueToJson(s.readValue(n));
        }
        return out;
    };
    json inports = ports(model_.inports);
    json outports = ports(model_.outports);
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    return {{"time", t}, {"blocks", blocks}, {"inports", inports}, {"outports", outports}};
}

json Dashboard::setParameter(const json& body) {
    const std::string name = stringMember(body, "name");
    if (body.contains("value") == body.contains("raw")) {
        throw RequestError("give the new value as \"value\" (a real) or \"raw\" (an integer)");
    }
    const Named n = resolving([&] { return model_.resolveParameter(name); });
    if (n.field == nullptr || n.field->kind != FieldKind::Parameter) {
        throw RequestError("'" + name + "' is not a parameter; name one as block.parameter");
    }
    if (n.field->type == ValueType::Pointer) {
        throw RequestError("'" + name + "' is a pointer and is not written");
    }
    const EncodedValue encoded = resolving(
        [&] { return encodeValueReported(n.field->type, valueText(n.field->type, body)); });
    const std::vector<uint8_t>& bytes = encoded.bytes;

    std::lock_guard<std::mutex> lock(handlerMutex_);
    Session& s = handlerSession_.verified();
    const Block& block = *n.block;
    const int p = model_.pointerSize;
    const auto layout = imageLayout(block, p);
    const ImageField& field = layoutField(layout, block, *n.field);
    // Read, patch, write, read back: the other parameters keep what the target holds.
    std::vector<uint8_t> image = readParameterImage(s, block);
    putImageField(image, field, bytes);
    client_.writeParameter(block.parameterId, image);
    const Value v = imageValue(field, readParameterImage(s, block), p);
    json answer{{"name", n.name}, {"type", valueTypeName(n.field->type)}};
    answer.update(valueToJson(v));
    if (!encoded.note.empty()) {
        answer["note"] = encoded.note;  // quantised or saturated on the way
    }
    hub_.publish("parameter", answer);
    return answer;
}

json Dashboard::setTargetState(const json& body) {
    const auto state = static_cast<uint8_t>(integerMember(body, "state", 0, 5));
    std::lock_guard<std::mutex> lock(handlerMutex_);
    handlerSession_.verified();
    client_.setTargetState(state);
    const unsigned now = client_.targetState();
    hub_.publish("state", {{"targetState", now}});
    return {{"targetState", now}};
}

json Dashboard::setWatch(const json& body) {
    const auto names = nameList(body, "signals", kMaxWatchSignals);
    const auto interval = integerMember(body, "intervalMs", 20, 5000, 50);
    std::vector<Named> signals;
    json list = json::array();
    for (const std::string& name : names) {
        Named n = resolving([&] { return model_.resolveSignal(name); });
        const ValueType type = n.what == Named::What::Port ? n.port->type : n.field->type;
        if (type == ValueType::Pointer) {
            throw RequestError("'" + name + "' is a pointer; the watch shows values");
        }
        list.push_back({{"name", n.name}, {"type", valueTypeName(type)}});
        signals.push_back(n);
    }
    json config{{"signals", list}, {"intervalMs", interval}};
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        watchSignals_ = signals;
        watchInterval_ = std::chrono::milliseconds(interval);
        // Samples carry the version of the list they were read for.
        config["version"] = ++watchVersion_;
        hub_.publish("watch", config, true);
    }
    wake_.notify_all();
    return config;
}

void Dashboard::monitorLoop(std::chrono::milliseconds interval) {
    do {
        try {
            json t = target();
            hub_.publish("target", t, true);
            if (t.value("matches", false) && hub_.subscribers() > 0) {
                hub_.publish("values", values());
            }
        } catch (const Error& e) {
            hub_.publish("target",
                         {{"connected", false}, {"link", link_.describe()}, {"error", e.what()}},
                         true);
        }
    } while (sleepFor(interval));
}

void Dashboard::watchLoop() {
    SessionSlot slot(client_, model_, link_);
    uint64_t resolvedVersion = ~0ull, resolvedGeneration = ~0ull;
    std::vector<std::optional<uint64_t>> addresses;  // none for ports
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        std::vector<Named> signals;
        std::chrono::milliseconds interval;
        uint64_t version;
        {
            std::unique_lock<std::mutex> lock(stateMutex_);
            wake_.wait(lock, [&] { return stopping_ || !watchSignals_.empty(); });
            if (stopping_) {
                return;
            }
            signals = watchSignals_;
            interval = watchInterval_;
            version = watchVersion_;
        }
        try {
            Session& s = slot.verified();
            if (version != resolvedVersion || link_.generation() != resolvedGeneration) {
                addresses.clear();
                for (const Named& n : signals) {
                    addresses.push_back(n.what == Named::What::Port
                                            ? std::nullopt
                                            : std::optional<uint64_t>(s.valueAddress(n)));
                }
                resolvedVersion = version;
                resolvedGeneration = link_.generation();
            }
            const double t =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
            json values = json::array(), raws = json::array();
            for (size_t i = 0; i < signals.size(); ++i) {
                Value v;
                if (!addresses[i]) {
                    v = s.readValue(signals[i]);
                } else {
                    // One access of the value's width where aligned, so it is never torn.
                    const ValueType type = signals[i].field->type;
                    const size_t size = valueSize(type, model_.pointerSize);
                    const uint8_t width =
                        *addresses[i] % size == 0 ? static_cast<uint8_t>(size) : 1;
                    auto bytes = client_.readMemory(*addresses[i], size, width);
                    v = decodeValue(type, bytes.data(), model_.pointerSize);
                }
                const Quantity& q = signals[i].what == Named::What::Port
                                        ? signals[i].port->quantity
                                        : signals[i].field->quantity;
                values.push_back(inUnitNumber(v, q));
                raws.push_back(v.raw);
            }
            hub_.publish("sample",
                         {{"version", version}, {"t", t}, {"values", values}, {"raw", raws}});
        } catch (const Error& e) {
            hub_.publish("watchError", {{"error", e.what()}});
            next = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        }
        next += interval;
        const auto now = std::chrono::steady_clock::now();
        if (next < now) {
            next = now;  // the link is slower than asked: as fast as it goes, no backlog
        }
        std::unique_lock<std::mutex> lock(stateMutex_);
        wake_.wait_until(lock, next, [&] { return stopping_ || watchVersion_ != version; });
        if (stopping_) {
            return;
        }
    }
}

json Dashboard::armScope(const json& body) {
    if (!body.is_object()) {
        throw RequestError("the request must be a JSON object");
    }
    CaptureRequest request;
    request.channels = nameList(body, "channels", 8);
    if (request.channels.empty()) {
        throw RequestError("choose at least one channel");
    }
    const json trigger = body.value("trigger", json());
    if (!trigger.is_null()) {
        if (!trigger.is_string()) {
            throw RequestError("\"trigger\" must be a signal name or null");
        }
        request.trigger = trigger.get<std::string>();
    }
    // The mode's options are passed only where the mode uses them: the library
    // refuses an option that would have no effect.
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
    if (*request.ring) {
        const json pre = body.value("preTrigger", json(0.25));
        if (!pre.is_number() || pre.get<double>() < 0.0 || pre.get<double>() > 1.0) {
            throw RequestError("\"preTrigger\" is a share of the buffer, 0 to 1");
        }
        request.preTrigger = pre.get<double>();
    }
    request.prescaler = static_cast<uint16_t>(integerMember(body, "prescaler", 0, 65535, 0));
    if (body.contains("waitRecords") && !body.at("waitRecords").is_null()) {
        request.waitRecords = static_cast<uint32_t>(integerMember(body, "waitRecords", 1, 1 << 24));
    }
    if (request.trigger) {
        request.triggerWaitMs =
            static_cast<int>(integerMember(body, "triggerWaitMs", 0, 3600000, 60000));
    }
    // Names, level and the mode's rules are checked before anything is sent.
    for (const std::string& name : request.channels) {
        resolving([&] { return model_.resolveSignal(name); });
    }
    if (request.trigger) {
        const Named t = resolving([&] { return model_.resolveSignal(*request.trigger); });
        const ValueType type = t.what == Named::What::Port ? t.port->type : t.field->type;
        const json level = body.value("level", json(0));
        request.level = resolving([&] {
            json probe{{"value", level}};
            std::string text = valueText(type, probe);
            encodeValue(type, text);
            return text;
        });
    }
    if (*request.ring && !request.trigger) {
        throw RequestError("a ring capture waits for a trigger: choose a trigger source");
    }
    if ((*request.ring || !request.trigger) && request.waitRecords) {
        throw RequestError("\"waitRecords\" belongs to a linear capture after a trigger");
    }
    {
        std::lock_guard<std::mutex> lock(handlerMutex_);
        handlerSession_.verified();
    }
    std::lock_guard<std::mutex> lock(scopeMutex_);
    if (capturing_) {
        throw ConflictError("a capture is running; stop it first");
    }
    if (captureThread_.joinable()) {
        captureThread_.join();
    }
    capturing_ = true;
    cancelCapture_ = false;
    json armed{{"phase", "armed"}, {"channels", request.channels}};
    hub_.publish("scope", armed, true);
    captureThread_ = std::thread([this, request] { captureRun(request); });
    return armed;
}

json Dashboard::stopScope() {
    std::lock_guard<std::mutex> lock(scopeMutex_);
    if (!capturing_) {
        return {{"stopping", false}};
    }
    cancelCapture_ = true;
    return {{"stopping", true}};
}

void Dashboard::captureRun(CaptureRequest request) {
    SessionSlot slot(client_, model_, link_);
    std::string lastPhase;
    auto lastReport = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point uploadStart;
    auto progress = [&](const std::string& phase, const std::string& detail, size_t done,
                        size_t total) {
        const auto now = std::chrono::steady_clock::now();
        const bool changed = phase + detail != lastPhase;
        if (phase == "uploading" && lastPhase.rfind("uploading", 0) != 0) {
            uploadStart = now;
        }
        // A page needs a few reports a second, not one per request.
        if (!changed && done != total && now - lastReport < std::chrono::milliseconds(100)) {
            return;
        }
        lastPhase = phase + detail;
        lastReport = now;
        json j{{"phase", phase}, {"detail", detail}, {"done", done}, {"total", total}};
        if (phase == "uploading") {
            const double seconds = std::chrono::duration<double>(now - uploadStart).count();
            j["bytesPerSecond"] = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
        }
        hub_.publish("scope", j, true);
    };
    json finished;
    try {
        CaptureResult result = runCapture(slot.verified(), request, progress,
                                          [this] { return cancelCapture_.load(); });
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - uploadStart).count();
        const size_t bytes = result.capture.rows.size() * [&] {
            size_t record = 0;
            for (const CaptureColumn& c : result.capture.columns) {
                record += valueSize(c.type, model_.pointerSize);
            }
            return record;
        }();
        finished = {{"phase", "done"},
                    {"records", result.capture.rows.size()},
                    {"ring", result.ring},
                    {"periodSeconds", result.periodSeconds},
                    {"bytes", bytes},
                    {"bytesPerSecond", seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0}};
        std::lock_guard<std::mutex> lock(scopeMutex_);
        lastCapture_ = std::move(result);
        finished["number"] = ++captures_;
        capturing_ = false;
        hub_.publish("scope", finished, true);
        return;
    } catch (const InterruptedError&) {
        // runCapture has put the scope back to Idle.
        finished = {{"phase", "stopped"}};
    } catch (const Error& e) {
        finished = {{"phase", "error"}, {"error", e.what()}};
    }
    std::lock_guard<std::mutex> lock(scopeMutex_);
    capturing_ = false;
    hub_.publish("scope", finished, true);
}

json Dashboard::capture() const {
    std::lock_guard<std::mutex> lock(scopeMutex_);
    if (!lastCapture_) {
        throw ConflictError("no capture has finished yet");
    }
    const Capture& c = lastCapture_->capture;
    json columns = json::array();
    for (size_t k = 0; k < c.columns.size(); ++k) {
        json values = json::array(), raws = json::array();
        for (const auto& row : c.rows) {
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
    return {{"number", captures_},
            {"records", c.rows.size()},
            {"ring", lastCapture_->ring},
            {"periodSeconds", lastCapture_->periodSeconds},
            {"time", c.times},
            {"columns", columns}};
}

std::string Dashboard::captureCsv() const {
    std::lock_guard<std::mutex> lock(scopeMutex_);
    if (!lastCapture_) {
        throw ConflictError("no capture has finished yet");
    }
    std::ostringstream out;
    writeCsv(out, lastCapture_->capture, &lastCapture_->settings);
    return out.str();
}

}  // namespace tolk
