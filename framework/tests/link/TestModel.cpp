/*
 * Defines the objects and ID tables of the model that the link tests talk to. initTestModel()
 * returns the objects to their starting values, connects and initialises the blocks, and stores
 * the table addresses in TableStruct, so it has to run after that record is cleared and before a
 * request needs it. The tables are constant and hold addresses of global objects, so they stay
 * valid when the objects are reset.
 */
#include "TestModel.h"

#include "TableStruct.h"

namespace link_test {

uint8_t ScopeArray[3000];

TestBlocks blocks;
ForeignObject foreign;
TestPorts ports;
MaskValue mask;
ScopeMain quarnScope;
// The ID is written out here because an Init function cannot store it in a constant object.
const Gain_FiP16 romGain{Gain_FiP16_ID, nullptr, 0, 0x0100, 2};

namespace {

// Outport slots, typed as a generated model types them.
const Bool* flagOutSlot = nullptr;
const FiP16* gainOutSlot = nullptr;

// Checks the length before writing, so a refused image changes neither target. The bytes 34 12
// give 0x1234, stored in the mask value and in the copy.
uint8_t saveMask(void* saveTarget, void* maskData, const uint8_t* src, uint16_t length) {
    if (length != 2) {
        return 1;
    }
    auto* m = static_cast<MaskValue*>(maskData);
    m->value = static_cast<int16_t>(src[0] | src[1] << 8);
    *static_cast<int16_t*>(saveTarget) = m->value;
    return 0;
}

uint8_t loadMask(void* maskData, uint8_t* dest, uint16_t* length, uint16_t room) {
    if (room < 2) {
        return 1;
    }
    // Made unsigned before it is split, so a negative value gives its plain bit pattern: -2
    // becomes FE FF.
    const auto bits = static_cast<uint16_t>(static_cast<MaskValue*>(maskData)->value);
    dest[0] = static_cast<uint8_t>(bits);
    dest[1] = static_cast<uint8_t>(bits >> 8);
    *length = 2;
    return 0;
}

uint8_t refuseSave(void*, void*, const uint8_t*, uint16_t) {
    return 1;
}

uint8_t refuseLoad(void*, uint8_t*, uint16_t*, uint16_t) {
    return 1;
}

const BlockFunctionEntry blockFunctionTable[] = {
    Constant_FiP16_FunctionEntry, Gain_FiP16_FunctionEntry, Constant_Bool_FunctionEntry,
    Negation_FiP16_FunctionEntry, kScopeMainFunctionEntry,  kBlockFunctionEndRow,
};

const ParamIdEntry parameterIdTable[] = {
    {kGainParam, &blocks.gain},
    {kConstantParam, &blocks.constant},
    {kNeverInitialisedParam, &blocks.neverInitialised},
    {kFlagParam, &blocks.flag},
    {kForeignParam, &foreign},
    {kNegationParam, &blocks.negation},
    {kScopeParam, &quarnScope},
    {0, nullptr},
};

const IoParamIdEntry inportParamIdTable[] = {
    {kButtonInport, 1, &ports.button},  {kTemperatureInport, 2, &ports.temperature},
    {kWordInport, 0x0104, &ports.word}, {kDoubleWordInport, 8, &ports.doubleWord},
    {kOddInport, 3, &ports.odd},        {0, 0, nullptr},
};

// These rows hold the address of a slot that in turn holds the output's address, so a reader
// follows two pointers. Inport rows point straight at the value.
const IoParamIdEntry outportParamIdTable[] = {
    {kFlagOutport, 1, &flagOutSlot},
    {kGainOutport, 2, &gainOutSlot},
    {0, 0, nullptr},
};

const MaskParamEntry maskParamIdTable[] = {
    {kMaskParam, &mask.copy, &mask, saveMask, loadMask},
    {kRefusingMaskParam, &mask.copy, &mask, refuseSave, refuseLoad},
    {0, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

void initTestModel() {
    blocks = TestBlocks{};
    // 0x7777 stands where a block would have its function ID.
    foreign = ForeignObject{0x7777, nullptr};
    ports = TestPorts{};
    mask = MaskValue{};

    // Inputs are connected after the reset above, which would otherwise clear them again.
    blocks.gain.in = &blocks.constant.out;
    Constant_FiP16_Init(&blocks.constant);
    Gain_FiP16_Init(&blocks.gain);
    Constant_Bool_Init(&blocks.flag);
    blocks.negation.in = &blocks.gain.out;
    Negation_FiP16_Init(&blocks.negation);
    // Must be filled before an outport is read, since the slots start out null.
    flagOutSlot = &blocks.flag.out;
    gainOutSlot = &blocks.gain.out;

    TableStruct->parameterTable = parameterIdTable;
    TableStruct->functionTable = blockFunctionTable;
    TableStruct->inportTable = inportParamIdTable;
    TableStruct->outportTable = outportParamIdTable;
    TableStruct->maskTable = maskParamIdTable;
    Scope_Main_Init(&quarnScope, ScopeArray, sizeof ScopeArray);
}

}  // namespace link_test
