#include "Dashboard.h"

#include "DashboardJson.h"
#include "ParameterEdit.h"
#include "ParameterImage.h"

namespace tolk {

using nlohmann::json;

Dashboard::Dashboard(ReopeningTransport& link, Client& client, const Description& model,
                     EventHub& hub)
    : link_(link),
      client_(client),
      model_(model),
      hub_(hub),
      handlerSession_(client, model, link),
      watch_(link, client, model, hub, started_),
      scope_(link, client, model, hub),
      clients_(link, client, model, hub, scope_, model.text) {}

Dashboard::~Dashboard() {
    stop();
}

void Dashboard::start(std::chrono::milliseconds monitorInterval) {
    monitorThread_ = std::thread([this, monitorInterval] { monitorLoop(monitorInterval); });
    watch_.start();
}

void Dashboard::stop() {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    watch_.stop();
    if (monitorThread_.joinable()) {
        monitorThread_.join();
    }
    scope_.stop();
}

bool Dashboard::sleepFor(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(stateMutex_);
    wake_.wait_for(lock, wait, [&] { return stopping_; });
    return !stopping_;
}

json Dashboard::model() const {
    return modelJson(model_, link_.describe());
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
    if (body.contains("value") + body.contains("raw") + body.contains("inUnit") != 1) {
        throw RequestError(
            "give the new value as \"value\" (a real), \"raw\" (an integer) or \"inUnit\" (a "
            "number in the field's unit)");
    }
    const Named n = resolving([&] { return model_.resolveParameter(name); });
    if (n.field == nullptr || n.field->kind != FieldKind::Parameter) {
        throw RequestError("'" + name + "' is not a parameter; name one as block.parameter");
    }
    if (n.field->type == ValueType::Pointer) {
        throw RequestError("'" + name + "' is a pointer and is not written");
    }
    const std::string text = body.contains("inUnit") ? inUnitText(n.name, *n.field, body)
                                                     : valueText(n.field->type, body);

    std::lock_guard<std::mutex> lock(handlerMutex_);
    const ParameterReport report = tolk::setParameter(handlerSession_.verified(), n.name, text);
    json answer{{"name", n.name}, {"type", valueTypeName(n.field->type)}};
    answer.update(valueToJson(report.value(*n.field, model_.pointerSize)));
    const auto note = report.notes.find(n.field);
    if (note != report.notes.end()) {
        answer["note"] = note->second;  // quantised or saturated on the way
    }
    hub_.publish("parameter", answer);
    return answer;
}

json Dashboard::setTargetState(const json& body) {
    const auto state = static_cast<uint8_t>(integerMember(body, "state", 0, kMaxTargetState));
    std::lock_guard<std::mutex> lock(handlerMutex_);
    handlerSession_.verified();
    client_.setTargetState(state);
    const unsigned now = client_.targetState();
    hub_.publish("state", {{"targetState", now}});
    return {{"targetState", now}};
}

json Dashboard::setWatch(const json& body) {
    return watch_.set(body);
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

json Dashboard::armScope(const json& body) {
    const CaptureRequest request = captureRequestFromJson(body, model_);
    {
        std::lock_guard<std::mutex> lock(handlerMutex_);
        handlerSession_.verified();
    }
    return scope_.arm(request);
}

json Dashboard::captureFor(const json& body, const std::string& who) {
    const CaptureRequest request = captureRequestFromJson(body, model_);
    {
        std::lock_guard<std::mutex> lock(handlerMutex_);
        handlerSession_.verified();
    }
    return scope_.captureFor(request, who);
}

json Dashboard::stopScope() {
    return scope_.cancel();
}

json Dashboard::capture() const {
    return scope_.capture();
}

std::string Dashboard::captureCsv() const {
    return scope_.captureCsv();
}

}  // namespace tolk
