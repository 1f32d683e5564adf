// A tiny model behind the table of tables for the scope's tests and fuzz target: one
// probe block with one input and one output, one inport, one outport and the scope,
// plus a builder for configuration images. All signals are static, as in a firmware,
// so the host memory map sees them as readable.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Scope_Main.h"

namespace scope_test {

constexpr uint16_t kProbeFunctionId = 0x7001;
constexpr uint16_t kProbeParamId = 1;
constexpr uint16_t kScopeParamId = 2;
constexpr uint16_t kInportId = 3;
constexpr uint16_t kOutportId = 4;
// An inport whose row points at memory this build cannot read.
constexpr uint16_t kUnreadableInportId = 5;

// Element 1 is the input (the signal feeding it), element 2 the output.
struct ProbeBlock {
    uint16_t ID;
    const int16_t* in;
    int16_t out;
};

extern ProbeBlock probe;
extern int16_t probeInput;      // feeds probe.in
extern int16_t inportValue;     // the inport's value
extern int16_t exportedSignal;  // the signal the outport exports
extern ScopeMain scope;
// Called from the probe's GetAddress when set: lets a test act in the middle of a
// Save, as the sample interrupt can.
extern void (*probeGetAddressHook)();

// Clears the table of tables, stores the model's tables in it and initialises the
// probe and the scope, the scope on the record buffer the caller owns.
void installModel(uint8_t* scopeBuffer, uint32_t scopeBufferSize);

struct Source {
    uint8_t kind;
    uint32_t reference;
};
Source rawAddress(const void* address);
Source blockElement(uint16_t paramId, uint16_t element);
Source inport(uint16_t id);
Source outport(uint16_t id);

struct Channel {
    Source source;
    uint8_t size;
};

struct Config {
    uint8_t state = ScopeRingCapture;
    uint16_t prescaler = 0;
    std::vector<Channel> channels;
    uint8_t triggerFlags = 0x82;  // wide layout, 2 bytes, unsigned
    Source trigger{};
    uint64_t level = 0;
    int32_t delay = 0;
    uint8_t edge = 1;
    std::optional<uint8_t> start;  // left out when empty
};

// Lays the configuration out as the host sends it: the wide layout carries `size`
// level bytes, the compact one always 4.
std::vector<uint8_t> buildImage(const Config& config);

uint32_t addressOf(const void* p);

}  // namespace scope_test
