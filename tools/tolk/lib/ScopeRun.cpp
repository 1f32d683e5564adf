/*
 * Runs one scope capture from request to decoded rows. A request is first checked on its own and,
 * in the overload that takes a description, against the model's signals. runCapture then resolves
 * names to scope sources, builds the configuration image, writes it to the target and polls the
 * status until the scope is Idle. After that it orders the records, uploads the buffer and decodes
 * it. An exception while the scope still runs puts the scope back to Idle before it goes on to the
 * caller.
 */
#include "ScopeRun.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "Error.h"
#include "Interrupt.h"

namespace tolk {

namespace {

// What a signal name turns into: the source goes into the configuration image, while type, name
// and quantity describe the column for decoding and display.
struct Resolved {
    ScopeSource source;
    ValueType type;
    std::string name;
    Quantity quantity;
};

// The type of a signal the scope can record, from the description alone.
ValueType describedType(const Description& model, const std::string& name) {
    // Needs no session, so a bad name or a pointer can be refused before the target is involved.
    // The pointer test repeats the one in resolveSource; keep the two alike.
    const Named n = model.resolveSignal(name);
    if (n.what == Named::What::Port) {
        return n.port->type;
    }
    if (n.field->type == ValueType::Pointer) {
        throw Error("'" + name + "' is a pointer; the scope records values");
    }
    return n.field->type;
}

// Picks one of three ways to name the signal to the scope: a port by its ID, a block field with an
// element index by parameter ID and index, and another field by its address, which the session
// supplies.
Resolved resolveSource(Session& session, const std::string& name) {
    const Description& model = session.model();
    Named n = model.resolveSignal(name);
    if (n.what == Named::What::Port) {
        const Port& p = *n.port;
        // The scope lays out a record by the size sent in the image, while decodeCapture steps
        // through it by the type's size. If the two differed, the channels after this one would be
        // read from the wrong bytes.
        if (valueSize(p.type, model.pointerSize) != p.size) {
            throw Error("port '" + p.name + "' is " + std::to_string(p.size) +
                        " bytes wide but of type " + valueTypeName(p.type));
        }
        return {ScopeSource::port(p.outport, p.id, static_cast<uint8_t>(p.size)), p.type, n.name,
                p.quantity};
    }
    const BlockField& f = *n.field;
    if (f.type == ValueType::Pointer) {
        throw Error("'" + name + "' is a pointer; the scope records values");
    }
    const uint8_t size = static_cast<uint8_t>(valueSize(f.type, model.pointerSize));
    if (f.element != 0) {
        return {ScopeSource::element(n.block->parameterId, f.element, size), f.type, n.name,
                f.quantity};
    }
    // Parameters and state have no element index; the scope takes their address.
    const uint64_t address = session.valueAddress(n);
    // The image has four bytes for a reference, so a higher address would be cut to a different
    // one.
    if (address > 0xFFFFFFFFull) {
        throw Error("'" + name + "' lies above the 32-bit addresses the scope can take");
    }
    return {ScopeSource::address(static_cast<uint32_t>(address), size), f.type, n.name, f.quantity};
}

// The level's bits in the trigger source's type; `note` says what was taken when the
// text is not exactly a value of the type.
uint64_t levelBits(ValueType type, const std::string& text, std::string& note) {
    EncodedValue level = encodeValueReported(type, text);
    note = level.note;
    const std::vector<uint8_t>& bytes = level.bytes;
    uint64_t bits = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The first byte becomes the lowest, matching how buildScopeImage writes the level out
        // again. Nothing is sign-extended: the bytes 0xFE, 0xFF of a 16-bit -2 become 0xFFFE, with
        // zeros above.
        bits |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    return bits;
}

// A level no edge of the type's values can cross: the scope fires a rising edge when
// the previous value lies below the level, a falling one when it lies above, so a
// rising edge through the type's least value (a Bool's 0) or a falling one through
// its greatest (a Bool's 1) would keep the scope waiting for ever.
void checkLevelCanFire(ValueType type, uint64_t bits, bool rising, const std::string& source,
                       const std::string& level) {
    if (type == ValueType::Float32) {
        return;  // below and above every finite level lie other floats
    }
    uint8_t bytes[8];
    for (size_t i = 0; i < sizeof(bytes); ++i) {
        bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    // Decoding the bits again gives the level its sign back, so the comparison with the limits
    // holds for signed types: 0xFFFE of a signed 16-bit type counts as -2, not as 65534.
    const int64_t raw = decodeValue(type, bytes, 4).raw;
    const ValueLimits limits = valueLimits(type);
    const bool isBool = type == ValueType::Bool;
    if (rising && raw <= limits.rawMin) {
        throw Error("a rising edge through " + level + " never fires: " + source + " (" +
                    valueTypeName(type) + ") is never below it" +
                    (isBool ? "; a Bool rises through 1" : ""));
    }
    if (!rising && raw >= limits.rawMax) {
        throw Error("a falling edge through " + level + " never fires: " + source + " (" +
                    valueTypeName(type) + ") is never above it" +
                    (isBool ? "; a Bool falls through 0" : ""));
    }
}

// Wording for the progress display and the timeout message. A state without a text of its own
// still shows its number.
std::string stateText(uint8_t state) {
    switch (state) {
        case 1:
            return "waiting for the trigger";
        case 2:
            return "recording";
        case 7:
            return "recording after the trigger";
        case 8:
            return "waiting after the trigger";
        default:
            return "state " + std::to_string(state);
    }
}

// Puts the scope back to Idle after an abandoned capture. The target may be the
// reason the capture was abandoned, so a failure here is not reported over the
// one that led to it.
void stopScope(Client& client, const Description& model, ScopeConfig config) {
    // The configuration is a copy, so the caller's stays as it was. The channels are kept although
    // nothing will be recorded, because buildScopeImage refuses a configuration without any.
    config.state = ScopeIdle;
    try {
        client.writeParameter(model.scopeParameterId, buildScopeImage(config));
    } catch (const Error&) {
    }
}

}  // namespace

// The names are given by position, so their order must follow the members of CaptureOptionNames.
// They appear in the usage errors, which lets another front end pass its own wording to
// checkCaptureRequest.
const CaptureOptionNames kCommandLineCaptureOptions = {
    "--trigger",      "--level",           "--edge",      "--pre", "--wait",
    "--trigger-wait", "--capture-timeout", "--mode ring", "--auto"};

// Goes through the same encoding and edge test as runCapture, so a level is judged alike in both
// places. The note about rounding or the like is dropped, as runCapture produces it again for the
// result.
void checkTriggerLevel(ValueType type, const std::string& level, bool rising,
                       const std::string& source) {
    std::string note;
    checkLevelCanFire(type, levelBits(type, level, note), rising, source, level);
}

// A Bool cannot rise through 0, since no value lies below it, so its rising edge defaults to 1.
// Its falling edge goes through 0.
std::string defaultTriggerLevel(ValueType type, bool rising) {
    return type == ValueType::Bool && rising ? "1" : "0";
}

// Applies the rules that need nothing but the request. The order matters: options that need a
// trigger are refused first, so the later tests can speak of ring and linear captures with a
// trigger.
void checkCaptureRequest(const CaptureRequest& r, const CaptureOptionNames& names) {
    using std::string;
    if (r.channels.empty()) {
        throw UsageError("name at least one channel, e.g. triangleIntegrator.out");
    }
    if (r.channels.size() > 8) {
        throw UsageError("the scope records at most 8 channels");
    }
    if (!r.trigger) {
        // The first match is the one named in the error. Mostly it counts that an option was
        // given, not its value, so a falling edge is refused too; `ring` is the exception, because
        // asking for a linear capture without a trigger is fine.
        const char* needsTrigger = r.level                  ? names.level
                                   : r.rising               ? names.edge
                                   : r.waitRecords          ? names.wait
                                   : r.triggerWaitMs        ? names.triggerWait
                                   : r.preTrigger           ? names.pre
                                   : r.ring.value_or(false) ? names.ringMode
                                   : r.autoForceMs          ? names.autoForce
                                                            : nullptr;
        if (needsTrigger != nullptr) {
            throw UsageError(string(needsTrigger) + " has no effect without " + names.trigger +
                             ": an untriggered capture records one buffer at once");
        }
    }
    // Left open, the mode is ring for a trigger without a wait and linear otherwise. runCapture
    // derives it with the same expression, and the two must stay in step.
    const bool ring = r.ring.value_or(r.trigger.has_value() && !r.waitRecords);
    if (ring && r.waitRecords) {
        throw UsageError(string(names.wait) +
                         " belongs to a linear capture; a ring capture keeps " + names.pre +
                         " of the buffer from before the trigger");
    }
    if (!ring && r.trigger && r.preTrigger) {
        throw UsageError(string(names.pre) +
                         " belongs to a ring capture; a linear capture after a trigger starts "
                         "at the trigger or " +
                         names.wait + " record periods after it");
    }
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well.
    if (r.preTrigger && !(*r.preTrigger >= 0.0 && *r.preTrigger <= 1.0)) {
        throw UsageError(string(names.pre) + " is a share of the buffer, 0 to 1");
    }
    // The upper limit is one hour. Zero is allowed here and for the automatic start below, while
    // the capture timeout must be at least 1 ms.
    if (r.triggerWaitMs && (*r.triggerWaitMs < 0 || *r.triggerWaitMs > 3600000)) {
        throw UsageError(string(names.triggerWait) + " is 0 to 3600000 ms");
    }
    if (r.autoForceMs && (*r.autoForceMs < 0 || *r.autoForceMs > 3600000)) {
        throw UsageError(string(names.autoForce) + " is 0 to 3600000 ms");
    }
    if (r.captureTimeoutMs && (*r.captureTimeoutMs < 1 || *r.captureTimeoutMs > 3600000)) {
        throw UsageError(string(names.captureTimeout) + " is 1 to 3600000 ms");
    }
}

void checkCaptureRequest(const Description& model, const CaptureRequest& r,
                         const CaptureOptionNames& names) {
    checkCaptureRequest(r, names);
    for (const std::string& name : r.channels) {
        // Called for its exceptions: an unknown name or a pointer ends the check, and the type
        // itself is not needed.
        describedType(model, name);
    }
    if (r.trigger) {
        // Edge and level get the same defaults as in runCapture, so a default that could not fire
        // for this type is reported here too.
        const ValueType type = describedType(model, *r.trigger);
        const bool rising = r.rising.value_or(true);
        checkTriggerLevel(type, r.level.value_or(defaultTriggerLevel(type, rising)), rising,
                          *r.trigger);
    }
}

// A timeout in the request replaces the whole estimate, the wait for the trigger included.
// Otherwise 1000 records with prescaler 9 at 10000 Hz take 1000 * 10 * 1000 / 10000 = 1000 ms, and
// without a trigger the result is 1000 * 1.25 + 1000 = 2250 ms.
int captureTimeoutMs(const CaptureRequest& r, size_t records, uint32_t sampleRateHz) {
    if (r.captureTimeoutMs) {
        return *r.captureTimeoutMs;
    }
    const double periods =
        static_cast<double>(records) + static_cast<double>(r.waitRecords.value_or(0));
    const double recordingMs = periods * (static_cast<double>(r.prescaler) + 1.0) * 1000.0 /
                               static_cast<double>(sampleRateHz == 0 ? 1 : sampleRateHz);
    const double triggerMs = r.trigger ? r.triggerWaitMs.value_or(kDefaultTriggerWaitMs) : 0;
    const double total = recordingMs * 1.25 + triggerMs + 1000.0;
    // Limited before the cast, because converting a double beyond int's range is undefined.
    // 2000000000 still fits a 32-bit int.
    return total > 2e9 ? 2000000000 : static_cast<int>(std::ceil(total));
}

// Blocks until the data is decoded or an exception ends the run. The two callbacks are asked
// between status reads, and stopRequested also during the upload; empty callbacks are allowed and
// skipped.
CaptureResult runCapture(Session& session, const CaptureRequest& request,
                         const ProgressFn& progress, const std::function<bool()>& stopRequested,
                         const std::function<bool()>& forceRequested) {
    checkCaptureRequest(request);
    session.requireModel();
    const Description& model = session.model();

    ScopeConfig config;
    config.prescaler = request.prescaler;
    std::vector<CaptureColumn> columns;
    size_t recordSize = 0;
    for (const std::string& name : request.channels) {
        Resolved r = resolveSource(session, name);
        config.channels.push_back(r.source);
        columns.push_back({r.name, r.type, r.quantity});
        recordSize += r.source.size;
    }
    if (recordSize > 255) {
        throw Error("the channels take " + std::to_string(recordSize) +
                    " bytes a record; the scope takes at most 255");
    }
    // With this test passed at least one whole record fits, so usedLength and the record count
    // below are not zero.
    if (recordSize > model.scopeBufferCapacity) {
        throw Error("a record of " + std::to_string(recordSize) + " bytes does not fit the " +
                    std::to_string(model.scopeBufferCapacity) + "-byte scope buffer");
    }

    // Not const: a forced capture switches to the linear reading of the buffer further down.
    bool ring = request.ring.value_or(request.trigger.has_value() && !request.waitRecords);

    // Without a trigger the image still names a source; the first channel serves.
    Resolved trigger = request.trigger ? resolveSource(session, *request.trigger)
                                       : Resolved{config.channels[0], columns[0].type, "", {}};
    config.trigger = trigger.source;
    config.triggerFlags = triggerFlagsFor(trigger.type);
    const bool rising = request.rising.value_or(true);
    const std::string level = request.level.value_or(defaultTriggerLevel(trigger.type, rising));
    std::string levelNote;
    // Without a trigger the level stays 0 and is not tested, since no edge has to fire.
    if (request.trigger) {
        config.triggerLevel = levelBits(trigger.type, level, levelNote);
        checkLevelCanFire(trigger.type, config.triggerLevel, rising, trigger.name, level);
    }
    config.triggerEdge = rising ? 1 : 0;

    // Rounded down to whole records: a 1000-byte buffer with 6-byte records uses 996 bytes, which
    // is 166 records.
    const uint32_t usedLength =
        model.scopeBufferCapacity - model.scopeBufferCapacity % static_cast<uint32_t>(recordSize);
    const size_t records = usedLength / recordSize;
    const double recordMs = (static_cast<double>(request.prescaler) + 1.0) * 1000.0 /
                            static_cast<double>(model.sampleRateHz == 0 ? 1 : model.sampleRateHz);
    double firstTime = 0;
    // How long after the configuration the scope can first take a trigger event: a
    // ring capture records its share from before the trigger first.
    double readyMs = 0;
    if (!request.trigger) {
        config.state = ScopeLinearCapture;
    } else if (ring) {
        config.state = ScopeRingCapture;
        // Rounded down so that the delay covers whole records: 0.25 of 166 records is 41.5, so 41
        // records or 246 bytes are kept, and readyMs is 41 record periods.
        const double pre =
            std::floor(request.preTrigger.value_or(0.25) * static_cast<double>(records));
        config.triggerDelay = static_cast<int32_t>(pre) * static_cast<int32_t>(recordSize);
        readyMs = pre * recordMs;
    } else {
        // A negative delay waits that many bytes' worth of record periods, then records
        // linearly; at least one period, since a delay of 0 would mean a ring capture.
        config.state = ScopeRingCapture;
        // Multiplied in 64 bits so that the range test below sees the true product. Waiting 10
        // records of 6 bytes gives 60, a delay of -60 and a firstTime of 10; no wait gives 1,
        // which rounds up to one period.
        const uint64_t wait =
            std::max<uint64_t>(1, uint64_t{request.waitRecords.value_or(0)} * recordSize);
        if (wait > 0x7FFFFFFF) {
            throw Error("--wait is too long");
        }
        config.triggerDelay = -static_cast<int32_t>(wait);
        firstTime = std::ceil(static_cast<double>(wait) / static_cast<double>(recordSize));
    }
    const int timeoutMs = captureTimeoutMs(request, records, model.sampleRateHz);
    // Built before anything is sent, so a configuration that buildScopeImage refuses leaves the
    // target's scope untouched.
    const std::vector<uint8_t> image = buildScopeImage(config);
    // The last chance to stop without having changed the scope; from the write below on, a stop
    // has to end the capture as well.
    if (stopRequested && stopRequested()) {
        throw InterruptedError();
    }

    Client& client = session.client();
    client.writeParameter(model.scopeParameterId, image);
    // Stays true until the scope reports Idle and tells the handler at the end whether there is a
    // capture to stop.
    bool running = true;
    try {
        using Clock = std::chrono::steady_clock;
        const auto configured = Clock::now();
        auto deadline = configured + std::chrono::milliseconds(timeoutMs);
        // The automatic start counts from the moment a trigger could first be taken. With 41
        // records of 1 ms before the trigger and autoForceMs 500, it comes 541 ms after the
        // configuration.
        const auto autoForceAt =
            configured + std::chrono::milliseconds(static_cast<int64_t>(std::ceil(readyMs))) +
            std::chrono::milliseconds(request.autoForceMs.value_or(0));
        bool forced = false;
        ScopeStatus status;
        for (;;) {
            status = parseScopeStatus(client.readParameter(model.scopeParameterId));
            // Tested before stop, force and deadline, so a capture that has just finished is still
            // uploaded even if its time has run out.
            if (status.state == ScopeIdle) {
                break;
            }
            if (stopRequested && stopRequested()) {
                throw InterruptedError();
            }
            // Forcing is offered just while the scope is in the state it was configured with and
            // has not been forced before. Once the trigger has moved it on, the capture is left to
            // finish.
            const bool waiting = request.trigger && !forced && status.state == ScopeRingCapture;
            if (waiting && ((forceRequested && forceRequested()) ||
                            (request.autoForceMs && Clock::now() >= autoForceAt))) {
                // The scope's immediate capture of one buffer, from the same channels.
                config.state = ScopeLinearCapture;
                // The trigger settings stay in the configuration, as the result still reports the
                // level that was asked for.
                client.writeParameter(model.scopeParameterId, buildScopeImage(config));
                forced = true;
                // From here on the buffer is read as a linear capture that starts at time 0; the
                // trigger no longer marks a record.
                ring = false;
                firstTime = 0;
                // Carries just what the timeout depends on. Having no trigger and no wait, it
                // yields the time for one buffer, counted from now, unless the request sets a
                // timeout itself.
                CaptureRequest untriggered;
                untriggered.prescaler = request.prescaler;
                untriggered.captureTimeoutMs = request.captureTimeoutMs;
                deadline = Clock::now() + std::chrono::milliseconds(captureTimeoutMs(
                                              untriggered, records, model.sampleRateHz));
                continue;
            }
            if (progress) {
                // The write index measures progress just in a linear capture. In the other states
                // 0 of 0 is passed, so the display has the state text to show but no share.
                const bool counting = status.state == ScopeLinearCapture;
                progress("capturing", stateText(status.state), counting ? status.writeIndex : 0,
                         counting ? status.usedLength : 0);
            }
            if (Clock::now() >= deadline) {
                // The time named runs from the first configuration, so after a forced start it
                // includes the wait before it.
                throw Error("the capture did not end within " +
                            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               deadline - configured)
                                               .count()) +
                            " ms (the scope is " + stateText(status.state) + ")" +
                            (waiting ? "; no trigger came: check the trigger level and edge, or "
                                       "raise --trigger-wait"
                                     : "; the target records slower than its sample rate says, "
                                       "or the link is slow: raise --capture-timeout"));
            }
            // Gives the link and the processor a rest between status reads; it also sets how
            // quickly a stop or force request is noticed.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The scope has ended by itself, so a failure or stop during the upload must not send it
        // another configuration.
        running = false;

        // Refuses sizes beyond the description's capacity before the status decides how many bytes
        // are uploaded.
        RecordOrder order = orderRecords(status, recordSize, ring, model.scopeBufferCapacity);
        std::vector<uint8_t> buffer;
        // A linear capture without a whole record has nothing to fetch; the result then has
        // columns but no rows.
        if (order.bytesNeeded > 0) {
            // The upload has the link to itself: a poller of another thread (a
            // dashboard's watch) waits rather than halving its rate.
            const Client::Priority upload(client);
            if (progress) {
                progress("uploading", "", 0, order.bytesNeeded);
            }
            buffer = client.readMemory(status.buffer, order.bytesNeeded, 1,
                                       [&](size_t done, size_t total) {
                                           if (stopRequested && stopRequested()) {
                                               // Thrown from within the upload's progress callback,
                                               // so a long transfer can be broken off without
                                               // waiting for its end.
                                               throw InterruptedError();
                                           }
                                           if (progress) {
                                               progress("uploading", "", done, total);
                                           }
                                       });
        }
        // Puts the trigger record at time 0: if it is record 41, the first record gets -41
        // periods. If the status names no trigger record, the times start at 0.
        if (ring) {
            firstTime = -static_cast<double>(order.triggerIndex.value_or(0));
        }
        CaptureResult result;
        result.periodSeconds = (static_cast<double>(request.prescaler) + 1.0) / model.sampleRateHz;
        result.capture = decodeCapture(buffer, order, columns, result.periodSeconds, firstTime);
        result.status = status;
        result.ring = ring;
        result.forced = forced;
        CaptureSettings& settings = result.settings;
        settings.image = model.image;
        settings.ring = ring;
        settings.forced = forced;
        if (request.trigger) {
            settings.trigger = trigger.name;
            uint8_t bytes[8];
            // Spreads the level's bits into bytes, lowest first, so decodeValue can return it as a
            // value of the trigger's type.
            for (size_t i = 0; i < sizeof(bytes); ++i) {
                bytes[i] = static_cast<uint8_t>(config.triggerLevel >> (8 * i));
            }
            result.triggerLevel = decodeValue(trigger.type, bytes, model.pointerSize);
            result.triggerQuantity = trigger.quantity;
        }
        // Text, note and edge are filled in for an untriggered capture too; there the empty
        // trigger name shows that they played no part.
        settings.level = level;
        settings.levelNote = levelNote;
        settings.rising = rising;
        // The share really used, after rounding to whole records: 246 of 996 bytes is about 0.247,
        // not the 0.25 asked for. A linear or forced capture reports 0.
        settings.preTrigger =
            ring ? static_cast<double>(config.triggerDelay) / static_cast<double>(usedLength) : 0;
        settings.waitRecords = request.waitRecords.value_or(0);
        settings.prescaler = request.prescaler;
        settings.sampleRateHz = model.sampleRateHz;
        settings.periodSeconds = result.periodSeconds;
        return result;
    } catch (...) {
        // Stops the scope just while a capture may still be running, then passes the original
        // exception on unchanged.
        if (running) {
            stopScope(client, model, config);
        }
        throw;
    }
}

}  // namespace tolk
