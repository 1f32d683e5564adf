/*
 * Runs one scope capture from request to decoded result. runCapture resolves the channel and
 * trigger names into sources, works out the trigger mode and delay, writes the scope's parameter
 * image, and polls its status until it is idle. It then reads the recorded bytes from memory and
 * decodes them with a time for the first record. The request's own checks come before the write,
 * so a rejected request does not disturb the scope.
 */
#include "ScopeRun.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "Error.h"

namespace tolk {

namespace {

struct Resolved {
    ScopeSource source;
    ValueType type;
    std::string name;
};

// Picks how the scope reaches a signal: a port by its outport and id, a block field with an
// element index by that index, and other fields by their address. Each way also yields the size in
// bytes, which the caller adds up to get the record size.
Resolved resolveSource(Session& session, const std::string& name) {
    const Description& model = session.model();
    Named n = model.resolveSignal(name);
    if (n.what == Named::What::Port) {
        const Port& p = *n.port;
        // The scope copies p.size bytes but decoding goes by the type, so the two must agree.
        if (valueSize(p.type, model.pointerSize) != p.size) {
            throw Error("port '" + p.name + "' is " + std::to_string(p.size) +
                        " bytes wide but of type " + valueTypeName(p.type));
        }
        return {ScopeSource::port(p.outport, p.id, static_cast<uint8_t>(p.size)), p.type, n.name};
    }
    const BlockField& f = *n.field;
    if (f.type == ValueType::Pointer) {
        throw Error("'" + name + "' is a pointer; the scope records values");
    }
    const uint8_t size = static_cast<uint8_t>(valueSize(f.type, model.pointerSize));
    if (f.element != 0) {
        return {ScopeSource::element(n.block->parameterId, f.element, size), f.type, n.name};
    }
    // Parameters and state have no element index; the scope takes their address.
    const uint64_t address = session.valueAddress(n);
    if (address > 0xFFFFFFFFull) {
        throw Error("'" + name + "' lies above the 32-bit addresses the scope can take");
    }
    return {ScopeSource::address(static_cast<uint32_t>(address), size), f.type, n.name};
}

// Packs the encoded level into an integer with the first byte lowest: bytes 34 12 in hex give
// 0x1234. Encoding with the trigger's own type keeps the level comparable with the signal.
uint64_t levelBits(ValueType type, const std::string& text) {
    std::vector<uint8_t> bytes = encodeValue(type, text);
    uint64_t bits = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        bits |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    return bits;
}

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

}  // namespace

CaptureResult runCapture(Session& session, const CaptureRequest& request,
                         const ProgressFn& progress) {
    session.requireModel();
    const Description& model = session.model();
    if (request.channels.empty()) {
        throw Error("name at least one channel, e.g. triangleIntegrator.out");
    }
    if (request.channels.size() > 8) {
        throw Error("the scope records at most 8 channels");
    }

    ScopeConfig config;
    config.prescaler = request.prescaler;
    std::vector<CaptureColumn> columns;
    size_t recordSize = 0;
    for (const std::string& name : request.channels) {
        Resolved r = resolveSource(session, name);
        config.channels.push_back(r.source);
        columns.push_back({r.name, r.type});
        recordSize += r.source.size;
    }
    if (recordSize > 255) {
        throw Error("the channels take " + std::to_string(recordSize) +
                    " bytes a record; the scope takes at most 255");
    }

    // Unless the request says otherwise, a trigger without --wait means a ring capture. What
    // counts is whether --wait was given, not its value, so --wait 0 also selects a linear capture
    // after the trigger.
    const bool ring = request.ring.value_or(request.trigger.has_value() && !request.waitRecords);
    if (ring && !request.trigger) {
        throw Error("a ring capture waits for a trigger: name one with --trigger");
    }
    if (ring && request.waitRecords) {
        throw Error(
            "--wait belongs to a linear capture; a ring capture keeps --pre of the "
            "buffer from before the trigger");
    }
    if (request.preTrigger < 0.0 || request.preTrigger > 1.0) {
        throw Error("--pre is a share of the buffer, 0 to 1");
    }

    // Without a trigger the image still names a source; the first channel serves.
    Resolved trigger = request.trigger ? resolveSource(session, *request.trigger)
                                       : Resolved{config.channels[0], columns[0].type, ""};
    config.trigger = trigger.source;
    config.triggerFlags = triggerFlagsFor(trigger.type);
    config.triggerLevel = request.trigger ? levelBits(trigger.type, request.level) : 0;
    config.triggerEdge = request.rising ? 1 : 0;

    // Rounds the buffer down to whole records: with a capacity of 4096 bytes and records of 10,
    // 4090 are used.
    const uint32_t usedLength =
        model.scopeBufferCapacity - model.scopeBufferCapacity % static_cast<uint32_t>(recordSize);
    double firstTime = 0;
    if (!request.trigger) {
        config.state = kScopeLinear;
    } else if (ring) {
        config.state = kScopeRing;
        // The share is floored to whole records before it becomes bytes, so the delay stays on a
        // record boundary. With 409 records of 10 bytes and a share of 0.25, 102.25 becomes 102
        // and the delay 1020.
        const double records = std::floor(request.preTrigger * (usedLength / recordSize));
        config.triggerDelay = static_cast<int32_t>(records) * static_cast<int32_t>(recordSize);
    } else {
        // A negative delay waits that many bytes' worth of record periods, then records
        // linearly; at least one period, since a delay of 0 would mean a ring capture.
        config.state = kScopeRing;
        // The product is taken in 64 bits, so the range check below sees the true value before it
        // is narrowed and negated.
        const uint64_t wait =
            std::max<uint64_t>(1, uint64_t{request.waitRecords.value_or(0)} * recordSize);
        if (wait > 0x7FFFFFFF) {
            throw Error("--wait is too long");
        }
        config.triggerDelay = -static_cast<int32_t>(wait);
        // Counted in record periods after the trigger. Three records of 10 bytes wait 30 bytes and
        // start at 3; without --wait the single byte rounds up to 1.
        firstTime = std::ceil(static_cast<double>(wait) / static_cast<double>(recordSize));
    }

    Client& client = session.client();
    client.writeParameter(model.scopeParameterId, buildScopeImage(config));

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(request.captureTimeoutMs);
    ScopeStatus status;
    for (;;) {
        status = parseScopeStatus(client.readParameter(model.scopeParameterId));
        // Idle is tested before the deadline, so a capture found finished at the last poll is
        // still used.
        if (status.state == kScopeIdle) {
            break;
        }
        if (progress) {
            // Only a linear recording has a count that runs towards a known end; in other states
            // progress gets zeros.
            const bool counting = status.state == kScopeLinear;
            progress("capturing", stateText(status.state), counting ? status.writeIndex : 0,
                     counting ? status.usedLength : 0);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw Error("the capture did not end within " +
                        std::to_string(request.captureTimeoutMs) + " ms (the scope is " +
                        stateText(status.state) +
                        "); check the trigger level and edge, or "
                        "raise --capture-timeout");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    RecordOrder order = orderRecords(status, recordSize, ring);
    std::vector<uint8_t> buffer;
    // With no bytes to fetch the read is skipped and decoding gets an empty buffer.
    if (order.bytesNeeded > 0) {
        buffer =
            client.readMemory(status.buffer, order.bytesNeeded, 1, [&](size_t done, size_t total) {
                if (progress) {
                    progress("uploading", "", done, total);
                }
            });
    }
    if (ring) {
        // Puts the trigger record at time zero: if it is record 102, the first record lies at -102
        // periods. Without a trigger index the first record itself is at zero.
        firstTime = -static_cast<double>(order.triggerIndex.value_or(0));
    }
    CaptureResult result;
    // The prescaler counts the samples skipped between records, hence the added one: 9 at 20000 Hz
    // gives 10 / 20000 = 0.0005 s.
    result.periodSeconds = (static_cast<double>(request.prescaler) + 1.0) / model.sampleRateHz;
    result.capture = decodeCapture(buffer, order, columns, result.periodSeconds, firstTime);
    result.status = status;
    result.ring = ring;
    return result;
}

}  // namespace tolk
