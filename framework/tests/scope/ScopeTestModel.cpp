/*
 * Backs the scope tests with static signals, a probe block and lookup tables that end in a
 * terminating row. installModel puts the tables into TableStruct and resets the signals, so it has
 * to run before a configuration is saved. The source helpers pack a kind and a 32-bit reference,
 * which buildImage serialises with the remaining settings into the byte image that Scope_Main_Save
 * takes.
 */
#include "ScopeTestModel.h"

#include "TableStruct.h"

namespace scope_test {

ProbeBlock probe;
int16_t probeInput;
int16_t inportValue;
int16_t exportedSignal;
ScopeMain scope;
void (*probeGetAddressHook)();

namespace {

// An outport row points at this slot, which holds the signal's address, whereas an inport row
// points straight at the value.
const int16_t* outportSlot = &exportedSignal;

void Probe_Update(ProbeBlock* block) {
    block->out = *block->in;
}

void Probe_Init(ProbeBlock* block) {
    block->ID = kProbeFunctionId;
    block->out = 0;
}

void* Probe_GetAddress(ProbeBlock* block, uint16_t element) {
    // The hook runs before the element is examined, so it fires even for a request that ends in
    // null.
    if (probeGetAddressHook != nullptr) {
        probeGetAddressHook();
    }
    if (element == 1) {
        return const_cast<int16_t*>(block->in);
    }
    if (element == 2) {
        return &block->out;
    }
    return nullptr;
}

const BlockFunctionEntry functionTable[] = {
    makeBlockFunctionEntry<kProbeFunctionId, Probe_Update, Probe_Init, Common_Load, Common_Save,
                           Probe_GetAddress>(),
    kScopeMainFunctionEntry,
    kBlockFunctionEndRow,
};

const ParamIdEntry parameterTable[] = {
    {kProbeParamId, &probe},
    {kScopeParamId, &scope},
    {0, nullptr},
};

const IoParamIdEntry inportTable[] = {
    {kInportId, 2, &inportValue},
    {kUnreadableInportId, 2, reinterpret_cast<void*>(uintptr_t{0x10})},
    {0, 0, nullptr},
};

const IoParamIdEntry outportTable[] = {
    {kOutportId, 2, &outportSlot},
    {0, 0, nullptr},
};

const MaskParamEntry maskTable[] = {
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Appends the low bytes of value, least significant first: 0x1234 in 2 bytes becomes 34 12. At
// most 8 bytes, since a shift by 64 is undefined.
void put(std::vector<uint8_t>& out, uint64_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void put(std::vector<uint8_t>& out, const Source& source) {
    out.push_back(source.kind);
    put(out, source.reference, 4);
}

}  // namespace

void installModel(uint8_t* scopeBuffer, uint32_t scopeBufferSize) {
    // Clearing comes first, as it would wipe table pointers stored earlier.
    initTableStruct();
    TableStruct->parameterTable = parameterTable;
    TableStruct->functionTable = functionTable;
    TableStruct->inportTable = inportTable;
    TableStruct->outportTable = outportTable;
    TableStruct->maskTable = maskTable;
    probeInput = 0;
    inportValue = 0;
    exportedSignal = 0;
    probeGetAddressHook = nullptr;
    probe = ProbeBlock{0, &probeInput, 0};
    Probe_Init(&probe);
    Scope_Main_Init(&scope, scopeBuffer, scopeBufferSize);
}

uint32_t addressOf(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

Source rawAddress(const void* address) {
    return {0, addressOf(address)};
}

Source blockElement(uint16_t paramId, uint16_t element) {
    // Element in the low half, parameter ID in the high half: block 1, element 2 gives 0x00010002.
    return {1, static_cast<uint32_t>(element) | (static_cast<uint32_t>(paramId) << 16)};
}

Source inport(uint16_t id) {
    return {2, static_cast<uint32_t>(id) << 16};
}

Source outport(uint16_t id) {
    return {3, static_cast<uint32_t>(id) << 16};
}

std::vector<uint8_t> buildImage(const Config& config) {
    std::vector<uint8_t> out;
    out.push_back(config.state);
    out.push_back(static_cast<uint8_t>(config.channels.size()));
    put(out, config.prescaler, 2);
    for (const Channel& channel : config.channels) {
        put(out, channel.source);
        out.push_back(channel.size);
    }
    out.push_back(config.triggerFlags);
    put(out, config.trigger);
    const bool wide = (config.triggerFlags & kScopeTriggerWideLayout) != 0;
    // The level's length follows the flags, so 0x82 writes two bytes and shifts every later field
    // accordingly.
    put(out, config.level, wide ? (config.triggerFlags & kScopeTriggerSizeMask) : 4);
    // A negative delay travels as two's complement: -12 becomes F4 FF FF FF.
    put(out, static_cast<uint32_t>(config.delay), 4);
    out.push_back(config.edge);
    if (config.start) {
        out.push_back(*config.start);
    }
    return out;
}

}  // namespace scope_test
