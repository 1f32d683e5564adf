// The description writer on a small model of its own (a constant feeding a gain, one
// inport, one outport, the scope): the IDs, element indices and sources it derives
// from the model's tables, and the inconsistencies it refuses to describe.
#include "ModelDescription.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "Constant_FiP16.h"
#include "Gain_FiP16.h"
#include "Scope_Main.h"

namespace {

using modeldesc::Member;
using modeldesc::Model;
using modeldesc::Port;
using modeldesc::Type;

// The inport record, reduced to one value. Its address is also used as a wrong object in one of
// the faults below.
struct Inports {
    int16_t level;
};

// A complete model whose tables point at its own members. A copy would still point into the
// original, so each test builds its own and uses it in place.
struct SmallModel {
    Constant_FiP16 setpoint{};
    Gain_FiP16 gain{};
    Inports inports{};
    const FiP16* exported = nullptr;  // the outport's slot
    ScopeMain scope{};
    uint8_t scopeBuffer[64]{};

    // The end row closes the table; a fault below moves it forward to hide the entries behind it.
    BlockFunctionEntry functions[4] = {Constant_FiP16_FunctionEntry, Gain_FiP16_FunctionEntry,
                                       kScopeMainFunctionEntry, kBlockFunctionEndRow};
    // The IDs 1, 2 and 7 leave a gap, so the expected scope ID of 7 can only come from the row and
    // not from counting. The row with ID 0 ends the table.
    ParamIdEntry parameters[4] = {{1, &setpoint}, {2, &gain}, {7, &scope}, {0, nullptr}};
    IoParamIdEntry inportRows[2] = {{3, sizeof(int16_t), &inports.level}, {0, 0, nullptr}};
    IoParamIdEntry outportRows[2] = {{4, sizeof(FiP16), &exported}, {0, 0, nullptr}};
    Member members[2] = {{"setpoint", &modeldesc::kConstant_FiP16, &setpoint},
                         {"gain", &modeldesc::kGain_FiP16, &gain}};
    // Scale and range keep their defaults of 1.0 and null, so of the three quantity keys only
    // "unit" is written.
    Port inportList[1] = {{"level", Type::Int16, &inports.level, "V"}};
    Port outportList[1] = {{"scaled", Type::FiP16, &exported, nullptr}};

    SmallModel() {
        // The wiring that the sources are derived from: these two addresses must be those of
        // listed outputs for "setpoint.out" and "gain.out" to be found.
        gain.in = &setpoint.out;
        exported = &gain.out;
        Constant_FiP16_Init(&setpoint);
        Gain_FiP16_Init(&gain);
        // Without this the scope would not carry the function ID that describeModel demands, and
        // every description would be refused.
        Scope_Main_Init(&scope, scopeBuffer, sizeof scopeBuffer);
    }

    // The Model holds pointers into this object, so it is valid only as long as the object lives,
    // and later changes to the rows or objects show through it.
    Model model() {
        return Model{
            .image = "small",
            .processorCode = 0x0351,
            .modelIdentifier = 0xCAFE0001u,
            .sampleRateHz = 10000,
            .scope = &scope,
            .members = members,
            .memberCount = 2,
            .inportsName = "inports",
            .inports = inportList,
            .inportCount = 1,
            .outports = outportList,
            .outportCount = 1,
            .parameterTable = parameters,
            .functionTable = functions,
            .inportTable = inportRows,
            .outportTable = outportRows,
        };
    }
};

TEST(ModelDescription, SmallModel_IdsElementsAndSourcesComeFromItsTables) {
    SmallModel small;
    std::string out;
    std::string error;
    // An assertion and not an expectation, because a refused model leaves an empty text that the
    // parser below could not read.
    ASSERT_TRUE(modeldesc::describeModel(small.model(), 4, &out, &error)) << error;
    const nlohmann::json doc = nlohmann::json::parse(out);
    EXPECT_EQ(doc["image"], "small");
    EXPECT_EQ(doc["processorCode"], 0x0351);
    EXPECT_EQ(doc["modelIdentifier"], 0xCAFE0001u);
    EXPECT_EQ(doc["pointerSize"], 4);
    EXPECT_EQ(doc["scope"]["parameterId"], 7);
    EXPECT_EQ(doc["scope"]["bufferCapacity"], small.scope.bufferCapacity);

    ASSERT_EQ(doc["blocks"].size(), 2u);
    // Blocks keep the order of the member list, so index 1 is the gain.
    const nlohmann::json& gain = doc["blocks"][1];
    EXPECT_EQ(gain["name"], "gain");
    EXPECT_EQ(gain["type"], "Gain_FiP16");
    EXPECT_EQ(gain["blockFunctionId"], Gain_FiP16_ID);
    EXPECT_EQ(gain["parameterId"], 2);
    EXPECT_EQ(gain["imageLength"], Gain_FiP16_ImageLength);
    // Inputs are numbered before outputs, as the block's GetAddress answers.
    const nlohmann::json& in = gain["fields"][1];
    // Position 0 of the field list is the ID, which puts the input at 1 and the output at 2.
    EXPECT_EQ(in["name"], "in");
    EXPECT_EQ(in["element"], 1);
    EXPECT_EQ(in["source"], "setpoint.out");
    EXPECT_EQ(gain["fields"][2]["name"], "out");
    EXPECT_EQ(gain["fields"][2]["element"], 2);

    EXPECT_EQ(doc["inports"][0]["name"], "level");
    EXPECT_EQ(doc["outports"][0]["source"], "gain.out");

    // The PC's pointer size changes only what depends on it.
    std::string pc;
    ASSERT_TRUE(modeldesc::describeModel(small.model(), 8, &pc, &error)) << error;
    EXPECT_EQ(nlohmann::json::parse(pc)["pointerSize"], 8);
}

// One way to break a sound SmallModel. The function gets both the objects with their tables and
// the Model that points at them, so it can change either.
struct Fault {
    const char* name;
    std::function<void(SmallModel&, Model&)> spoil;
    const char* message;  // part of the error
};

// GoogleTest finds this by argument lookup and prints the name in place of the raw bytes.
void PrintTo(const Fault& fault, std::ostream* os) {
    *os << fault.name;
}

class Inconsistent : public ::testing::TestWithParam<Fault> {};

TEST_P(Inconsistent, IsRefusedWithItsReasonAndNoOutput) {
    SmallModel small;
    Model model = small.model();
    // The Model was taken before the damage, yet sees it, because the faults change rows and
    // objects it refers to by pointer.
    GetParam().spoil(small, model);
    std::string out = "stale";
    std::string error;
    EXPECT_FALSE(modeldesc::describeModel(model, 4, &out, &error));
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
    // Accepts an emptied or an untouched string; what must not appear is a partial document.
    EXPECT_TRUE(out.empty() || out == "stale") << out;
}

// Each fault breaks one link that describeModel follows and expects the text of that check. The
// closing lambda makes the fault's name part of the test name, so names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    ModelDescription, Inconsistent,
    ::testing::Values(Fault{"MemberWithoutParameterId",
                            [](SmallModel& s, Model&) { s.parameters[1].blockObject = &s.inports; },
                            "member 'gain': not in parameterIdTable"},
                      Fault{"FunctionIdNotInTable",
                            [](SmallModel& s, Model&) { s.functions[1] = kBlockFunctionEndRow; },
                            "is not in blockFunctionTable"},
                      Fault{"InputFedFromNowhere",
                            [](SmallModel& s, Model&) {
                                // Static, because describeModel reads the pointer after this
                                // lambda has returned; a plain local would be gone by then.
                                static const FiP16 elsewhere = 0;
                                s.gain.in = &elsewhere;
                            },
                            "input 'in' is fed by no known signal"},
                      Fault{"InportNotInTable",
                            [](SmallModel& s, Model&) {
                                // A row with ID 0 is the end mark, so the inport table now reads
                                // as empty.
                                s.inportRows[0] = {0, 0, nullptr};
                            },
                            "inport 'level' is not in inportParamIdTable"},
                      Fault{"OutportExportsUnknownSignal",
                            [](SmallModel& s, Model&) {
                                static const FiP16 elsewhere = 0;
                                // The slot still has its row in the outport table; only the signal
                                // it points to is unknown.
                                s.exported = &elsewhere;
                            },
                            "outport 'scaled'"},
                      Fault{"ScopeNotInitialised", [](SmallModel& s, Model&) { s.scope.ID = 0; },
                            "the scope has no parameter ID or is not initialised"}),
    [](const ::testing::TestParamInfo<Fault>& p) { return std::string(p.param.name); });

// The size is refused before any table is read, so the sound model plays no part in the result.
TEST(ModelDescription, PointerSizeOtherThan4Or8_IsRefused) {
    SmallModel small;
    std::string out;
    std::string error;
    EXPECT_FALSE(modeldesc::describeModel(small.model(), 2, &out, &error));
    EXPECT_EQ(error, "pointer size must be 4 or 8, not 2");
}

// On Linux, writes to /dev/full fail for lack of space. A short document may fit the stream's
// buffer, in which case the error first shows in the flush.
TEST(ModelDescription, WriteFailure_IsReportedNotSwallowed) {
    SmallModel small;
    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(modeldesc::printModelDescription(full, small.model(), 4), 1);
    std::fclose(full);
}

}  // namespace
