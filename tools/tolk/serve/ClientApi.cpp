/*
 * Answers requests by checking the JSON or text given, having the Client or a verified Session do
 * the work on the target, and shaping the result as JSON. Calls that use the shared session hold
 * the mutex from verified() until they are done with it; those that need only the Client take no
 * lock here. Parameters written by name and loaded sets are also published on the event hub, so
 * that the pages hear of changes they did not make. A watch is checked once, then polled through a
 * session of its own, so it does not wait for that mutex.
 */
#include "ClientApi.h"

#include <optional>

#include "DashboardJson.h"
#include "ParameterEdit.h"
#include "ParameterImage.h"
#include "ParameterSet.h"
#include "ServiceHex.h"
#include "Values.h"

namespace tolk {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// A parameter as the command line's --json gives it.
ordered_json namedValue(const std::string& name, const Value& v, const Quantity& q) {
    return namedValueJson({{"name", name}}, v, q.unit, q);
}

// The services tolk's own commands use; nothing else is passed on.
bool passedOn(uint8_t service) {
    // A list of what is allowed, so a new service stays refused until it gets a case here.
    switch (service) {
        case ServiceDeviceInfo:
        case ServiceGetTargetState:
        case ServiceSetTargetState:
        case ServiceModelIdentifier:
        case ServiceGetRamBlock:
        case ServiceLoadParameter:
        case ServiceSaveParameter:
        case ServiceLoadIoBlockData:
            return true;
        default:
            return false;
    }
}

}  // namespace

json ClientApi::info() {
    // Needs no session: the device information comes straight from the Client, as do the state and
    // memory calls.
    const DeviceInfo d = client_.deviceInfo();
    return {{"processorCode", d.processorCode}, {"processor", processorName(d.processorCode)},
            {"infoFormat", d.format},           {"appVersion", d.appVersion},
            {"maxDataLength", d.maxDataLength}, {"serviceBuild", d.serviceStamp},
            {"appBuild", d.appStamp},           {"targetState", d.targetState},
            {"statusWord", d.statusWord},       {"statusValue", d.statusValue},
            {"tableAddress", d.tableAddress}};
}

json ClientApi::state() {
    return {{"targetState", client_.targetState()}};
}

json ClientApi::getParameter(const std::string& name) {
    // Only the description is consulted here, so an unknown name fails without waiting for the
    // mutex or the link.
    const Named n = resolving([&] { return model_.resolveParameter(name); });
    std::lock_guard<std::mutex> lock(mutex_);
    Session& s = session_.verified();
    const Block& block = *n.block;
    const int p = model_.pointerSize;
    // The block's whole image is read even for a single parameter; the loop then picks the fields
    // asked for.
    const std::vector<uint8_t> image = readParameterImage(s, block);
    ordered_json list = ordered_json::array();
    for (const ImageField& f : imageLayout(block, p)) {
        // No field in the name means the whole block. Fields are compared by address, which works
        // because the layout points at the description's own fields.
        if (n.field == nullptr || f.field == n.field) {
            list.push_back(namedValue(block.name + "." + f.field->name, imageValue(f, image, p),
                                      f.field->quantity));
        }
    }
    if (n.field != nullptr) {
        // The name was a known field of the block but is not in its parameter layout, a signal for
        // instance.
        if (list.empty()) {
            throw RequestError("'" + name + "' is not a parameter");
        }
        return list.at(0);
    }
    return ordered_json{{"block", block.name}, {"parameters", list}};
}

json ClientApi::setParameterText(const json& body) {
    const std::string name = stringMember(body, "name");
    std::vector<std::string> texts;
    // "text" wins when both forms are sent. Otherwise "values" carries one text per parameter, at
    // most 256.
    if (body.contains("text")) {
        texts.push_back(stringMember(body, "text"));
    } else {
        texts = nameList(body, "values", 256);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Resolving the name and writing happen in one step under the lock, so no other call can use
    // the session in between.
    const ParameterReport report =
        resolving([&] { return setParameter(session_.verified(), name, texts); });
    const Block& block = *report.name.block;
    const int p = model_.pointerSize;
    const auto layout = imageLayout(block, p);
    ordered_json list = ordered_json::array();
    for (size_t i = 0; i < layout.size(); ++i) {
        const BlockField& f = *layout[i].field;
        if (report.name.field != nullptr && &f != report.name.field) {
            continue;
        }
        // The value is taken from the image in the report and not from the text sent, so the
        // answer shows what the text became.
        const Value v = imageValue(layout[i], report.image, p);
        ordered_json j = namedValue(block.name + "." + f.name, v, f.quantity);
        const auto note = report.notes.find(&f);
        if (note != report.notes.end()) {
            // A single parameter has just one text, whatever its place in the layout: for the
            // third field i is 2, but its text is texts[0]. For a block, texts and layout run in
            // step.
            j["note"] = (report.name.field != nullptr ? texts[0] : texts[i]) + " " + note->second;
        }
        json event{{"name", block.name + "." + f.name}, {"type", valueTypeName(f.type)}};
        event.update(valueToJson(v));
        // One event for each parameter, also when a whole block was written, so a page can update
        // them one by one.
        hub_.publish("parameter", event);
        list.push_back(j);
    }
    return report.name.field != nullptr ? list.at(0)
                                        : ordered_json{{"block", block.name}, {"parameters", list}};
}

json ClientApi::saveParameters() {
    std::lock_guard<std::mutex> lock(mutex_);
    const ParameterSet set = readParameterSet(session_.verified());
    // Published after the read, so a read that failed is not announced.
    hub_.publish("activity",
                 {{"text", "a client read the parameter set (" +
                               std::to_string(set.parameters.size()) + " parameters)"}});
    return parameterSetJson(set);
}

json ClientApi::loadParameters(const json& body, const std::string& who, const std::string& tab,
                               bool& refused) {
    if (!body.is_object() || !body.contains("set")) {
        throw RequestError("the request needs \"set\", a saved parameter set");
    }
    const std::string source = optionalString(body, "source", "the set sent");
    // The set is turned back into text so that it goes through the parser for saved sets. This
    // happens before loadSet takes the lock, so a malformed set never holds up the link.
    const ParameterSet set =
        resolving([&] { return parseParameterSet(body.at("set").dump(), source); });
    return loadSet(set, source, who, tab, refused);
}

json ClientApi::loadSet(const ParameterSet& set, const std::string& source, const std::string& who,
                        const std::string& tab, bool& refused) {
    std::lock_guard<std::mutex> lock(mutex_);
    Session& s = session_.verified();
    std::vector<LoadOutcome> outcomes;
    try {
        outcomes = applyParameterSet(s, set, source);
    } catch (const Error& e) {
        // The identifiers tell the two failures apart: a set of another model becomes a conflict,
        // and any other error, such as a link that fails midway, goes on unchanged.
        if (set.modelIdentifier != model_.modelIdentifier) {
            throw ConflictError(e.what());  // refused before anything was written
        }
        throw;
    }
    const ordered_json report = loadReportJson(source, outcomes);
    // Assigned only once a report exists; when an exception leaves this method the caller's
    // variable keeps its old value.
    refused = !report["refused"].empty();
    hub_.publish("parameterSet", {{"action", "loaded"},
                                  {"source", source},
                                  {"by", who},
                                  {"tab", tab},
                                  {"changed", report["changed"].size()},
                                  {"unchanged", report["unchanged"]},
                                  {"refused", report["refused"].size()}});
    return report;
}

json ClientApi::io(const std::string& name) {
    // The explicit return type keeps this a reference to the description's port; without it the
    // lambda would return a copy.
    const Port& port = resolving([&]() -> const Port& { return model_.resolvePort(name); });
    std::lock_guard<std::mutex> lock(mutex_);
    Session& s = session_.verified();
    // readValue takes a Named, so one is put together by hand with the port alone and no block or
    // field.
    const Value v = s.readValue(Named{Named::What::Port, nullptr, nullptr, &port, port.name});
    return namedValueJson(
        {{"name", port.name}, {"kind", port.outport ? "outport" : "inport"}, {"id", port.id}}, v,
        port.unit, port.quantity);
}

json ClientApi::memory(const std::string& addressText, const std::string& countText,
                       const std::string& widthText) {
    const uint64_t address = parseUnsignedNumber(addressText, "address");
    const uint64_t count = parseUnsignedNumber(countText, "byte count");
    const uint64_t width = widthText.empty() ? 1 : parseUnsignedNumber(widthText, "width");
    // A width above 8 is passed as 0, so that narrowing cannot make it look valid: 4294967297
    // would turn into 1 in a 32-bit unsigned. The later cast to uint8_t relies on this check.
    checkMemoryRead(address, count, width > 8 ? 0 : static_cast<unsigned>(width));
    const auto bytes = client_.readMemory(address, count, static_cast<uint8_t>(width));
    return {{"address", address}, {"width", width}, {"bytes", bytes}};
}

json ClientApi::linkRequest(const json& body, uint64_t lease) {
    const std::optional<std::vector<uint8_t>> given = bytesOfHex(stringMember(body, "data"));
    // Rejects text that is not hex and also an empty request, since data[0] is read next.
    if (!given || given->empty()) {
        throw RequestError(
            "\"data\" must be a service number and its data, as pairs of hex digits");
    }
    const std::vector<uint8_t>& data = *given;
    if (!passedOn(data[0])) {
        throw RequestError("service " + std::to_string(data[0]) + " (" + serviceName(data[0]) +
                           ") is not passed on: the server passes on the services tolk uses");
    }
    // The parameter id follows the service number, low byte first: bytes 02 01 give 2 | 1 << 8 =
    // 258. The size is tested first so that both bytes exist.
    const bool scopeWrite = data[0] == ServiceSaveParameter && data.size() >= 3 &&
                            (data[1] | data[2] << 8) == model_.scopeParameterId;
    // A lease that is sent along is shown to the scope on every request, but the answer matters
    // only for a write to the scope.
    const bool allowed = scopeWrite || lease != 0 ? scope_.mayWrite(lease) : true;
    if (scopeWrite && !allowed) {
        throw ConflictError(
            "the scope is taken by another capture; a capture of one's own "
            "takes the scope's lease first (POST /api/v1/scope/lease)");
    }
    return {{"data", hexOfBytes(client_.request(data))}};
}

std::vector<Named> ClientApi::watchSignals(const std::string& names) {
    std::vector<Named> signals;
    size_t at = 0;
    // The bound includes the end, so the piece behind the last comma is looked at too. "a,,b"
    // gives "a", an empty piece that is skipped, and "b"; at then becomes 5, past the length of 4,
    // and the loop ends.
    while (at <= names.size()) {
        const size_t comma = names.find(',', at);
        const std::string name =
            names.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? names.size() + 1 : comma + 1;
        if (name.empty()) {
            continue;
        }
        const Named n = resolving([&] { return model_.resolveSignal(name); });
        // A port and a block field keep their type in different places, and only one of the two
        // pointers is used for each kind.
        const ValueType type = n.what == Named::What::Port ? n.port->type : n.field->type;
        if (type == ValueType::Pointer) {
            throw RequestError("'" + name + "' is a pointer; the watch shows values");
        }
        signals.push_back(n);
    }
    // Counted after the empty pieces are dropped, so commas alone count as no signal. A name given
    // twice counts twice.
    if (signals.empty() || signals.size() > 16) {
        throw RequestError("\"signals\" names 1 to 16 signals, separated by commas");
    }
    return signals;
}

json ClientApi::poll(SessionSlot& slot, const std::vector<Named>& signals) {
    Session& s = slot.verified();
    // Taken once before the reads, so all values of a poll share one time although they are read
    // one after another. It counts seconds from the creation of this object, the same zero for
    // every watch.
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    json names = json::array(), values = json::array(), raws = json::array();
    for (const Named& n : signals) {
        const Value v = s.readValue(n);
        names.push_back(n.name);
        // The value in its unit and the raw one go into parallel arrays; index i means the same
        // signal in all three.
        values.push_back(inUnitNumber(v, Description::quantityOf(n)));
        raws.push_back(v.raw);
    }
    return {{"t", t}, {"signals", names}, {"values", values}, {"raw", raws}};
}

}  // namespace tolk
