// Value and number parsing of the command line: encodeValue for every type, the
// address and count parser, and the capture options with the time-out they lead to.
// Input: byte 0 the value type (modulo the number of types); bytes 1 to 24 the
// capture options (the --pre share as the bits of a double, --wait, --trigger-wait,
// --capture-timeout, --prescaler, flags); the rest is the text to parse.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Error.h"
#include "FuzzCheck.h"
#include "ScopeRun.h"
#include "Values.h"

using tolk_fuzz::check;

namespace {

constexpr tolk::ValueType kTypes[] = {
    tolk::ValueType::FiP16,   tolk::ValueType::Bool,   tolk::ValueType::Int8,
    tolk::ValueType::Uint8,   tolk::ValueType::Int16,  tolk::ValueType::Uint16,
    tolk::ValueType::Int32,   tolk::ValueType::Uint32, tolk::ValueType::Float32,
    tolk::ValueType::Pointer,
};

template <typename T>
T take(const uint8_t* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

void parseValue(tolk::ValueType type, const std::string& text) {
    try {
        const tolk::EncodedValue v = tolk::encodeValueReported(type, text);
        check(v.bytes.size() == tolk::valueSize(type, 4));
        // What is stored reads back from the bytes, and its raw form encodes to them.
        const tolk::Value back = tolk::decodeValue(type, v.bytes.data(), 4);
        check(back.raw == v.stored.raw);
        check(tolk::encodeValue(type, "raw:" + std::to_string(back.raw)) == v.bytes);
        tolk::formatValue(back);
        tolk::csvCell(back);
    } catch (const tolk::Error&) {
    }
}

void parseNumber(const std::string& text) {
    try {
        const uint64_t v = tolk::parseUnsignedNumber(text, "n");
        const bool hex = text.size() > 2 && (text[1] == 'x' || text[1] == 'X');
        // Only digits were taken; the decimal form reads back as the same number.
        check(hex || std::to_string(v).size() <= text.size());
        check(tolk::parseUnsignedNumber(std::to_string(v), "n") == v);
    } catch (const tolk::Error&) {
    }
}

void captureOptions(const uint8_t* o) {
    tolk::CaptureRequest r;
    r.channels = {"a"};
    const uint8_t flags = o[20];
    if (flags & 1) {
        r.trigger = "a";
    }
    if (flags & 2) {
        r.preTrigger = take<double>(o);
    }
    if (flags & 4) {
        r.waitRecords = take<uint32_t>(o + 8);
    }
    if (flags & 8) {
        r.triggerWaitMs = take<int32_t>(o + 12);
    }
    if (flags & 16) {
        r.captureTimeoutMs = take<int32_t>(o + 16);
    }
    if (flags & 32) {
        r.ring = (flags & 64) != 0;
    }
    r.prescaler = take<uint16_t>(o + 21);
    const size_t records = take<uint8_t>(o + 23) * size_t{4112};  // up to the largest buffer
    try {
        tolk::checkCaptureRequest(r);
    } catch (const tolk::Error&) {
        return;
    }
    check(!r.preTrigger || (*r.preTrigger >= 0.0 && *r.preTrigger <= 1.0));
    for (uint32_t rate : {1u, 10000u, 100000000u}) {
        const int ms = tolk::captureTimeoutMs(r, records, rate);
        check(ms > 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kOptions = 24;
    if (size < 1 + kOptions) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data + 1 + kOptions), size - 1 - kOptions);
    parseValue(kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])], text);
    parseNumber(text);
    captureOptions(data + 1);
    return 0;
}
