/*
 * Serves the pages' requests and keeps a periodic look at the target, turning both into JSON
 * answers and hub events. The methods that use the session take handlerMutex_ for that work, so an
 * edit and the monitor's look cannot cut into each other. The monitor publishes the target's
 * state, compares the target with the restart detector's reference and, if anyone is subscribed,
 * publishes the values. Since a restart is recognised by that comparison, setParameter,
 * setTargetState and restore rebase the reference before they let go of the lock; otherwise the
 * next look could take an edit for a restart. The detector belongs to one link generation and is
 * made anew when the link has been reopened.
 */
#include "Dashboard.h"

#include "BuildCheck.h"
#include "DashboardJson.h"
#include "ParameterEdit.h"
#include "ParameterImage.h"
#include "ParameterSetDiff.h"

namespace tolk {

using nlohmann::json;

namespace {

// How soon a look whose replies did not come is taken again, once, after looks that
// were answered: a board that resets while a request is on the wire loses its reply,
// and waiting a whole interval more would show the restart two seconds late.
constexpr std::chrono::milliseconds kLookAgainAfterLoss{50};

// Wall-clock time, to stamp restarts and start-up values. values() measures on the steady clock
// instead, which a change of the system clock does not move.
double secondsSinceEpoch() {
    const auto wall = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(wall).count();
}

}  // namespace

// Members are built in the order the header declares them, not in the order written here, so
// scope_ has to stay declared before clients_, which is handed it. The four arguments must outlive
// this object.
Dashboard::Dashboard(ReopeningTransport& link, Client& client, const Description& model,
                     EventHub& hub)
    : link_(link),
      client_(client),
      model_(model),
      hub_(hub),
      handlerSession_(client, model, link),
      watch_(link, client, model, hub),
      scope_(link, client, model, hub),
      clients_(link, client, model, hub, scope_, model.text) {}

// A std::thread destroyed while still joinable ends the process, so the monitor is joined before
// the members go. If stop() was called earlier, its joinable() test skips the join here.
Dashboard::~Dashboard() {
    stop();
}

// To be called once per run: assigning to a std::thread that is still joinable ends the process.
// The first look is taken at once, since the loop looks before it sleeps.
void Dashboard::start(std::chrono::milliseconds monitorInterval) {
    monitorThread_ = std::thread([this, monitorInterval] { monitorLoop(monitorInterval); });
    watch_.start();
}

void Dashboard::stop() {
    {
        // The flag changes under the mutex sleepFor waits with. Without it the change could fall
        // between sleepFor's test and its wait, the wake-up would be lost, and the join below
        // would last a whole interval.
        std::lock_guard<std::mutex> lock(stateMutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    watch_.stop();
    // A look already under way runs to its end first, so stopping can take as long as the requests
    // of that look.
    if (monitorThread_.joinable()) {
        monitorThread_.join();
    }
    scope_.stop();
}

bool Dashboard::sleepFor(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(stateMutex_);
    // The condition covers wake-ups without cause and a stop that came before the wait: in that
    // case it returns at once.
    wake_.wait_for(lock, wait, [&] { return stopping_; });
    return !stopping_;
}

json Dashboard::model() const {
    return modelJson(model_, link_.describe());
}

// Takes handlerMutex_ itself, and std::mutex is not recursive, so a caller must not hold it.
json Dashboard::target() {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    handlerSession_.get();  // a reopened link starts a fresh identifier check
    const DeviceInfo d = client_.deviceInfo();
    const uint32_t id = client_.modelIdentifier();
    // An empty text means that the table address does not speak against the build. "matches" needs
    // this as well as equal identifiers, and the monitor reads values and looks for restarts only
    // when it is true.
    const std::string wrongBuild = buildMismatch(model_, d.tableAddress);
    json t{{"connected", true},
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
           {"build", buildName(model_.build)},
           {"matches", id == model_.modelIdentifier && wrongBuild.empty()}};
    if (!wrongBuild.empty()) {
        t["buildMismatch"] = wrongBuild;
    }
    return t;
}

// Works in two passes: parameters and outputs of all blocks first, then the inputs, which reuse
// those outputs. The reads follow one another on a running target, so the answer is not a snapshot
// of one instant.
json Dashboard::values() {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    Session& s = handlerSession_.verified();
    const int p = model_.pointerSize;
    json blocks = json::object();
    for (const Block& b : model_.blocks) {
        json params = json::object();
        // A block without parameters is spared the image read and still gets an empty object, so
        // the answer has the same shape for each block.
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
        // The inputs wait for the second pass because the block that feeds one may come later in
        // the list, with its outputs not read yet.
        blocks[b.name] = {{"parameters", params}, {"outputs", outputs}, {"inputs", json::object()}};
    }
    // An input points at the signal that feeds it. One fed by a block's output shows
    // that output as just read (the same memory); any other (an inport's, above all)
    // is read through its pointer, as the command line reads it.
    for (const Block& b : model_.blocks) {
        for (const BlockField& f : b.fields) {
            if (f.kind != FieldKind::Input) {
                continue;
            }
            // The source is split at its first dot: "Ctrl.out" gives block "Ctrl" and output
            // "out". No dot, an unknown block or an unknown output leaves fed null, and the value
            // is read from the target.
            const size_t dot = f.source.find('.');
            const json* fed = nullptr;
            if (dot != std::string::npos && blocks.contains(f.source.substr(0, dot))) {
                const json& outs = blocks[f.source.substr(0, dot)]["outputs"];
                const std::string out = f.source.substr(dot + 1);
                fed = outs.contains(out) ? &outs[out] : nullptr;
            }
            Named n{Named::What::Field, &b, &f, nullptr, b.name + "." + f.name};
            // fed points into blocks itself. That holds because the assignment adds a key to this
            // block's inputs only and leaves the outputs where they are.
            blocks[b.name]["inputs"][f.name] = fed != nullptr ? *fed : valueToJson(s.readValue(n));
        }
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
    // Seconds since this object was made, not since start(), taken after the reads are done.
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    return {{"time", t}, {"blocks", blocks}, {"inports", inports}, {"outports", outports}};
}

// The request is checked in full before the lock is taken, so a faulty one is refused without
// waiting for the monitor or another page.
json Dashboard::setParameter(const json& body, const std::string& tab) {
    const std::string name = stringMember(body, "name");
    // Each contains() counts as 0 or 1, so the sum refuses both none of the three and two at once:
    // "value" together with "raw" gives 2.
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
    // Must come before the write: the first look at a link takes the start-up values, and after
    // the write it would record the tuned value as one of them.
    lookIfNew(handlerSession_.verified());
    // The qualifier is needed: without it the name would find this member function instead of the
    // one in the namespace.
    const ParameterReport report = tolk::setParameter(handlerSession_.verified(), n.name, text);
    json answer{{"name", n.name}, {"type", valueTypeName(n.field->type)}};
    answer.update(valueToJson(report.value(*n.field, model_.pointerSize)));
    const auto note = report.notes.find(n.field);
    if (note != report.notes.end()) {
        answer["note"] = note->second;  // quantised or saturated on the way
    }
    // Still under the lock, so the monitor cannot look between the write and the new reference.
    rebaseRestarts();
    // The tab's name goes into a copy, so the answer to the asking page stays without it.
    json event = answer;
    event["tab"] = tab;
    hub_.publish("parameter", event);
    return answer;
}

json Dashboard::setTargetState(const json& body, const std::string& tab) {
    // The range is checked before the cast, so a number such as 256 is refused instead of wrapping
    // to 0.
    const auto state = static_cast<uint8_t>(integerMember(body, "state", 0, kMaxTargetState));
    std::lock_guard<std::mutex> lock(handlerMutex_);
    lookIfNew(handlerSession_.verified());
    client_.setTargetState(state);
    // Read back from the target, so the answer and the event show the state it reports, which need
    // not be the one asked for.
    const unsigned now = client_.targetState();
    rebaseRestarts();
    hub_.publish("state", {{"targetState", now}, {"tab", tab}});
    return {{"targetState", now}};
}

json Dashboard::setWatch(const json& body) {
    return watch_.set(body);
}

json Dashboard::polledWatch() {
    return watch_.polled();
}

void Dashboard::monitorLoop(std::chrono::milliseconds interval) {
    // With an interval of 1000 ms, an answered look is followed by a wait of 1000, the first
    // failure after it by 50, and a second failure in a row by 1000 again. Starting at false makes
    // a failure of the very first look wait the full interval.
    bool answered = false;  // the last look had its replies
    std::chrono::milliseconds wait = interval;
    do {
        try {
            json t = target();
            hub_.publish("target", t, true);
            if (t.value("matches", false)) {
                {
                    // The lock ends with this block because values() below takes it again.
                    std::lock_guard<std::mutex> lock(handlerMutex_);
                    lookForRestart(handlerSession_.verified());
                }
                // Reading all values costs many requests on the link, so it is left out while
                // nobody would get them.
                if (hub_.subscribers() > 0) {
                    hub_.publish("values", values());
                }
            }
            answered = true;
            wait = interval;
        } catch (const Error& e) {
            // Reached by an Error from any step of the look, also after target() has answered: the
            // pages may get "connected" true and then false from the same look.
            hub_.publish("target",
                         {{"connected", false}, {"link", link_.describe()}, {"error", e.what()}},
                         true);
            // A link that stays down is looked at at the usual pace.
            wait = answered ? kLookAgainAfterLoss : interval;
            answered = false;
        }
    } while (sleepFor(wait));
}

// Needs handlerMutex_. A detector of an older link is left alone: its reference is what
// lookForRestart compares the new link with.
void Dashboard::rebaseRestarts() {
    if (restarts_ && restartsGeneration_ == link_.generation()) {
        restarts_->rebase();
    }
}

// Takes no lock, so another client's thread does not wait for a look in progress; the next look at
// the same link consumes the flag.
void Dashboard::changedByAClient() {
    clientChanged_ = true;
}

void Dashboard::lookForRestart(Session& session) {
    // A first look or a new link: a new detector is needed, and with an old one at hand its
    // reference is compared with the new one's.
    if (!restarts_ || restartsGeneration_ != link_.generation()) {
        std::optional<ParameterSet> before;
        uint8_t stateBefore = 0;
        if (restarts_) {
            // Kept as a copy, since reset() below destroys the detector it comes from.
            before = restarts_->reference();
            stateBefore = restarts_->referenceState();
        }
        // The old detector refers to the session of the old link; it only gives up
        // what it kept.
        restarts_.reset();
        restarts_ = std::make_unique<RestartDetector>(session);
        restartsGeneration_ = link_.generation();
        // Without an earlier reference there is nothing to compare, so this is the start-up.
        // Otherwise a different state or one differing parameter is enough to report a restart:
        // state 3 before and 1 now does so even if all parameters agree.
        if (!before) {
            keepStartup();
        } else if (restarts_->referenceState() != stateBefore ||
                   !diffParameterSets(model_, *before, restarts_->reference()).empty()) {
            reportRestart(
                "the link to the target had to be opened again (a restarted simulator or "
                "program, or a board that was reset or plugged in again)",
                *before);
        } else {
            // The target kept its state and every value across the new link (a link
            // that dropped while the target ran on): no restart, and the start-up
            // values stay those of its start, not the tuned ones.
            startupTaken_ = restartsGeneration_ + 1;
        }
        return;
    }
    // Read and cleared in one step, so a change flagged just afterwards is kept for the next look.
    // The new-link path above returns before this and leaves the flag set.
    if (clientChanged_.exchange(false)) {
        restarts_->rebase();
        return;
    }
    // Copied before check(), because reportRestart reads the reference again afterwards as the
    // values since the restart.
    const ParameterSet before = restarts_->reference();
    if (const std::optional<std::string> evidence = restarts_->check()) {
        reportRestart(*evidence, before);
    }
}

void Dashboard::reportRestart(const std::string& evidence, const ParameterSet& before) {
    // Two restarts before anything is put back: the tuned values are the first one's.
    if (!lost_) {
        lost_ = before;
    }
    const ParameterSet& now = restarts_->reference();
    keepStartup();
    // Lists the parameters found in both sets whose raw values differ, each with its tuned and its
    // present value. It can be empty, as when only the state showed the restart.
    json lost = json::array();
    for (const SavedParameter& was : lost_->parameters) {
        for (const SavedParameter& is : now.parameters) {
            if (is.name == was.name && is.raw != was.raw) {
                lost.push_back({{"name", was.name},
                                {"tuned", formatValue({was.type, was.raw, was.value})},
                                {"now", formatValue({is.type, is.raw, is.value})}});
            }
        }
    }
    // Kept as well as published, so that restart() can still answer with it later.
    restart_ = {{"message", evidence}, {"lost", lost}, {"time", secondsSinceEpoch()}};
    hub_.publish("restart", restart_, true);
}

// Needs handlerMutex_ and a detector. startupTaken_ is set last, so takeStartupValues, which tests
// it without the lock, does not find the values marked as read before they are stored.
void Dashboard::keepStartup() {
    startup_ = restarts_->reference();
    startupTime_ = secondsSinceEpoch();
    startupTaken_ = restartsGeneration_ + 1;
}

// Costs no request on a link already looked at, so each edit can call it.
void Dashboard::lookIfNew(Session& session) {
    if (!restarts_ || restartsGeneration_ != link_.generation()) {
        lookForRestart(session);  // the monitor has not looked at this link yet
    }
}

void Dashboard::takeStartupValues() {
    // With generation 0 and nothing read yet this compares 0 with 1 and goes on to read. Should
    // another thread read them meanwhile, lookIfNew finds that out under the lock.
    if (startupTaken_ == link_.generation() + 1) {
        return;
    }
    std::lock_guard<std::mutex> lock(handlerMutex_);
    try {
        lookIfNew(handlerSession_.verified());
    } catch (const Error&) {
        // Not now (no link, another model): the change itself meets the same fault.
    }
}

ParameterSet Dashboard::startupValues(double& when) {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    lookIfNew(handlerSession_.verified());
    // Time and values are copied under one lock, so they belong to the same start-up.
    when = startupTime_;
    return startup_;
}

ParameterSet Dashboard::currentValues() {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    return readParameterSet(handlerSession_.verified());
}

json Dashboard::restart() {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    return restart_;
}

json Dashboard::restore(const json& body, const std::string& tab) {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    Session& session = handlerSession_.verified();
    ParameterSet set;
    std::string origin;
    // A set in the request goes before the lost values. It is turned back into text so that the
    // parser for saved sets checks it.
    if (body.is_object() && body.contains("set")) {
        origin = "the chosen set";
        set = parseParameterSet(body["set"].dump(), origin);
    } else if (lost_) {
        origin = "the values before the restart";
        set = *lost_;
    } else {
        throw ConflictError("no restart has been seen: there are no lost values to put back");
    }
    json outcomes = json::array();
    // A refused parameter gets an entry with its reason beside the others; texts that are empty
    // are left out of the entry.
    for (const LoadOutcome& o : applyParameterSet(session, set, origin)) {
        const char* what = o.what == LoadOutcome::What::Changed     ? "changed"
                           : o.what == LoadOutcome::What::Unchanged ? "unchanged"
                                                                    : "refused";
        json entry{{"name", o.name}, {"outcome", what}};
        if (!o.before.empty()) {
            entry["before"] = o.before;
        }
        if (!o.after.empty()) {
            entry["after"] = o.after;
        }
        if (!o.reason.empty()) {
            entry["reason"] = o.reason;
        }
        outcomes.push_back(entry);
    }
    // Reached only when applying did not throw, so after an exception the lost values are still
    // there for another try. A chosen set clears them too.
    lost_.reset();
    restart_ = nullptr;
    if (restarts_) {
        rebaseRestarts();
    }
    const json answer{{"from", origin}, {"parameters", outcomes}};
    // A null report tells the pages that no restart is open any more.
    hub_.publish("restart", nullptr, true);
    json event = answer;
    event["tab"] = tab;
    hub_.publish("restored", event);
    return answer;
}

json Dashboard::armScope(const json& body, const std::string& tab) {
    const CaptureRequest request = captureRequestFromJson(body, model_);
    {
        // The session is verified before a capture is begun, and the lock is released before
        // arm(), so the scope is not started with it held.
        std::lock_guard<std::mutex> lock(handlerMutex_);
        handlerSession_.verified();
    }
    return scope_.arm(request, runModeFromJson(body), tab);
}

json Dashboard::captureFor(const json& body, const std::string& who) {
    // One request gets one answer, and the re-arming modes have no single capture to answer with.
    if (runModeFromJson(body) != ScopeRunMode::Single) {
        throw RequestError("a capture for a client is a single one; \"run\" is the page's");
    }
    const CaptureRequest request = captureRequestFromJson(body, model_);
    {
        // Released before the call below, which returns when the capture is done: held that long,
        // the lock would stop the monitor and all edits.
        std::lock_guard<std::mutex> lock(handlerMutex_);
        handlerSession_.verified();
    }
    return scope_.captureFor(request, who);
}

json Dashboard::stopScope() {
    return scope_.cancel();
}

json Dashboard::forceScope() {
    return scope_.force();
}

json Dashboard::capture() const {
    return scope_.capture();
}

std::string Dashboard::captureCsv() const {
    return scope_.captureCsv();
}

}  // namespace tolk
