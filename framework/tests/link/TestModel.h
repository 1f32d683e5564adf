// A small model built from the library's blocks, registered in the table of tables
// the way a generated model's initialisation does it.
#pragma once

#include <cstdint>

#include "CommonFcts.h"
#include "Constant_Bool.h"
#include "Constant_FiP16.h"
#include "Gain_FiP16.h"
#include "Negation_FiP16.h"
#include "Scope_Main.h"

namespace link_test {

struct TestBlocks {
    Constant_FiP16 constant;
    Gain_FiP16 gain;  // in = constant.out
    Constant_Bool flag;
    Gain_FiP16 neverInitialised;  // ID stays 0
    Negation_FiP16 negation;      // no parameters
};

// An object whose leading 16 bits are no block function ID.
struct ForeignObject {
    uint16_t ID;
    void* next;
};

struct TestPorts {
    Bool button;
    int16_t temperature;
    uint32_t word;
    uint64_t doubleWord;
    uint8_t odd[3];
};

// The value a mask parameter row stands for, and where its Save copies it.
struct MaskValue {
    int16_t value;
    int16_t copy;
};

extern TestBlocks blocks;
extern ForeignObject foreign;
extern TestPorts ports;
extern MaskValue mask;
extern ScopeMain quarnScope;
// The scope's record buffer, the size of board A's.
extern uint8_t ScopeArray[3000];
// A block object in read-only memory: readable, never writable.
extern const Gain_FiP16 romGain;

constexpr uint16_t kGainParam = 1;
constexpr uint16_t kConstantParam = 2;
constexpr uint16_t kNeverInitialisedParam = 3;
constexpr uint16_t kFlagParam = 4;
constexpr uint16_t kForeignParam = 5;
constexpr uint16_t kNegationParam = 6;
constexpr uint16_t kScopeParam = 20;

constexpr uint16_t kButtonInport = 16;       // 1 byte
constexpr uint16_t kTemperatureInport = 17;  // 2 bytes
constexpr uint16_t kWordInport = 18;         // 4 bytes, size field 0x0104
constexpr uint16_t kDoubleWordInport = 19;   // 8 bytes
constexpr uint16_t kOddInport = 20;          // 3 bytes: not a value size

constexpr uint16_t kFlagOutport = 32;  // flag.out, 1 byte
constexpr uint16_t kGainOutport = 33;  // gain.out, 2 bytes

constexpr uint16_t kMaskParam = 7;          // takes and gives 2 bytes
constexpr uint16_t kRefusingMaskParam = 8;  // refuses both ways

constexpr uint32_t kModelIdentifier = 0x5A3C0F01;
// The processor code the device information reports (board A's).
constexpr uint16_t kProcessorCode = 0x0351;

// Initialises the blocks and the scope and stores the model's tables in the table of
// tables; the save hook table stays null.
void initTestModel();

}  // namespace link_test
