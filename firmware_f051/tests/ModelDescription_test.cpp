// The description of model A as the host tool reads it.
#include "ModelDescription.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "ModelTestSupport.h"
#include "TestedImage.h"

namespace {

using imagetest::ImageDescription;
// GoogleTest runs a value-parameterised suite only where it is instantiated, so without this
// statement the shared ImageDescription tests would not run for this image.
INSTANTIATE_TEST_SUITE_P(Image, ImageDescription, ::testing::Values(testedImage()),
                         imagetest::ImageName{});

using nlohmann::json;

using modeltest::describe;

// Status starts at -1, so a describe that never sets it fails the check. EXPECT_EQ does not stop
// the helper: after a failure the text is still parsed, and json::parse throws on empty or
// malformed text, which also fails the calling test.
json describeOk(int pointerSize) {
    int status = -1;
    const std::string text = describe(pointerSize, &status);
    EXPECT_EQ(status, 0);
    return json::parse(text);
}

// The result points into doc, so doc must outlive it; never pass a temporary. It is nullptr when
// no block has the name, so check it before dereferencing.
const json* findBlock(const json& doc, const std::string& name) {
    for (const json& b : doc["blocks"]) {
        if (b["name"] == name) {
            return &b;
        }
    }
    return nullptr;
}

// Bytes a field occupies in the block object, as the host would work them out. An input's type
// names the signal it reads, but the object stores a pointer to that signal, so kind is tested
// before type: sine's FiP16 amplitude takes 8 bytes on a 64-bit build, not 2.
size_t hostSize(const json& field) {
    const std::string type = field["type"];
    if (field["kind"] == "input" || type == "pointer") {
        return sizeof(void*);
    }
    if (type == "Bool" || type == "int8" || type == "uint8") {
        return 1;
    }
    if (type == "FiP16" || type == "int16" || type == "uint16") {
        return 2;
    }
    // Any type not named above counts as 4 bytes, so a new narrower or wider type needs its own
    // case or the offsets after it go wrong.
    return 4;
}

// The model and scope are globals shared by all tests in the program, so each test starts from a
// fresh reset and initialisation.
class ModelADescription : public ::testing::Test {
  protected:
    void SetUp() override { modeltest::resetAndInit(); }
};

TEST_F(ModelADescription, Sine_IsDescribedWithElementsAndSources) {
    const json doc = describeOk(8);
    const json* sine = findBlock(doc, "sine");
    ASSERT_NE(sine, nullptr);
    // The whole object is compared, so an extra or missing key fails too. Key order inside an
    // object does not matter, but the order of the fields array does, because the host derives
    // offsets from it. The imageLength of 6 covers the three 2-byte parameters only, not inputs,
    // outputs or state.
    EXPECT_EQ(*sine, json::parse(R"({
        "name": "sine", "type": "SinGen_FiP16", "blockFunctionId": 417, "parameterId": 14,
        "imageLength": 6, "fields": [
          {"name": "ID", "kind": "id", "type": "uint16"},
          {"name": "amplitude", "kind": "input", "type": "FiP16", "element": 1,
           "source": "sineAmplitude.out"},
          {"name": "frequency", "kind": "input", "type": "FiP16", "element": 2,
           "source": "sineFrequency.out"},
          {"name": "out", "kind": "output", "type": "FiP16", "element": 3},
          {"name": "frequencyScale", "kind": "parameter", "type": "int16"},
          {"name": "phaseShift", "kind": "parameter", "type": "int16"},
          {"name": "offset", "kind": "parameter", "type": "FiP16"},
          {"name": "phase", "kind": "state", "type": "uint16"}]})"));
}

TEST_F(ModelADescription, Ports_CarryIdsSizesAndSources) {
    const json doc = describeOk(8);
    // Sizes are those of the signal values, also for outports, although the model holds an outport
    // as a pointer to its source.
    EXPECT_EQ(doc["inports"], json::parse(R"([
        {"name": "button", "id": 16, "size": 1, "type": "Bool"},
        {"name": "temperature", "id": 17, "size": 2, "type": "int16", "unit": "degC"}])"));
    EXPECT_EQ(doc["outports"], json::parse(R"([
        {"name": "ledA", "id": 18, "size": 1, "type": "Bool", "source": "squareBool.out"},
        {"name": "ledB", "id": 19, "size": 1, "type": "Bool", "source": "inports.button"}])"));
}

// What the host does with the description: natural-alignment offsets and element
// indices must lead it to the very addresses the block's GetAddress gives.
TEST_F(ModelADescription, EveryElement_LeadsTheHostToTheRealAddress) {
    // The pointer size given here must equal sizeof(void*) of the test build, because hostSize
    // uses the latter and the offsets are applied to live objects.
    const json doc = describeOk(8);
    for (const json& block : doc["blocks"]) {
        uint16_t row = 0;
        ASSERT_EQ(getBlockParamIndex(parameterIdTable, block["parameterId"], &row), 0);
        auto* object = static_cast<uint8_t*>(parameterIdTable[row].blockObject);
        uint16_t fn = 0;
        ASSERT_EQ(getBlockFunctionIndex(blockFunctionTable, block["blockFunctionId"], &fn), 0);
        size_t offset = 0;
        for (const json& field : block["fields"]) {
            const size_t size = hostSize(field);
            // Rounds up to the next multiple of the field's size. For sine, ID ends at 2, so the
            // 8-byte amplitude moves to (2 + 7) / 8 * 8 = 8; frequency follows at 16, out at 24
            // and phase at 32.
            offset = (offset + size - 1) / size * size;
            if (field.contains("element")) {
                void* expected = blockFunctionTable[fn].GetAddress(object, field["element"]);
                void* actual = object + offset;
                // For an input, GetAddress is expected to give the address of the source signal,
                // so the pointer stored in the object is followed once.
                if (field["kind"] == "input") {
                    actual = *reinterpret_cast<void**>(object + offset);
                }
                EXPECT_EQ(actual, expected) << block["name"] << "." << field["name"];
            }
            // Fields without an element index still take up space, so the offset advances for them
            // too.
            offset += size;
        }
    }
}

TEST_F(ModelADescription, UninitialisedModel_IsInitialisedFirst) {
    // Undoes what SetUp did, so the block ID and accumulator below can only come from an
    // initialisation performed during describe.
    quarnModel = QuarnModel{};
    quarnScope = ScopeMain{};
    const json doc = describeOk(8);
    EXPECT_EQ(findBlock(doc, "triangleIntegrator")->at("blockFunctionId"), 0x0C81);
    // 536870912 is 16384 * 32768, the integrator's start value in its accumulator.
    EXPECT_EQ(quarnModel.triangleIntegrator.accumulator, 536870912);
}

TEST_F(ModelADescription, BadPointerSize_FailsAndWritesNothing) {
    for (int pointerSize : {0, 2, 5, 16}) {
        // Starts at the success value, so the 1 expected below has to be written by describe.
        int status = 0;
        EXPECT_EQ(describe(pointerSize, &status), "");
        EXPECT_EQ(status, 1);
    }
}

// The writer refuses to describe a model whose description table has drifted from
// the code instead of writing a description that lies.
TEST_F(ModelADescription, Drift_IsRefusedWithAReason) {
    // All of sine's fields except index 5, phaseShift.
    const modeldesc::Field sineMissingPhaseShift[] = {
        modeldesc::kSinGen_FiP16.fields[0], modeldesc::kSinGen_FiP16.fields[1],
        modeldesc::kSinGen_FiP16.fields[2], modeldesc::kSinGen_FiP16.fields[3],
        modeldesc::kSinGen_FiP16.fields[4], modeldesc::kSinGen_FiP16.fields[6],
        modeldesc::kSinGen_FiP16.fields[7]};
    // The count of 7 matches the shortened list while the size is still that of the real struct,
    // so only the layout disagrees.
    const modeldesc::BlockType badSine{"SinGen_FiP16", sineMissingPhaseShift, 7,
                                       sizeof(SinGen_FiP16)};
    // Holds the scope's row and the terminator with ID 0, but no row for sine.
    const ParamIdEntry noBlocks[] = {{20, &quarnScope}, {0, nullptr}};
    struct Case {
        const char* what;
        modeldesc::Member member;
        const ParamIdEntry* parameters;
        const char* reason;
    };
    // Each model has a single member and no inports, so the blocks feeding it are not described.
    // That is the fault wanted in the last case, but it is present in the sine cases as well;
    // there the layout or table reason must be reported all the same.
    const Case cases[] = {
        {"field list",
         {"sine", &badSine, &quarnModel.sine},
         parameterIdTable,
         "does not match its layout"},
        {"parameter table",
         {"sine", &modeldesc::kSinGen_FiP16, &quarnModel.sine},
         noBlocks,
         "not in parameterIdTable"},
        {"input source",
         {"squareBool", &modeldesc::kTypeConv_FiP16_Bool, &quarnModel.squareBool},
         parameterIdTable,
         "fed by no known signal"},
    };
    for (const Case& c : cases) {
        const modeldesc::Model model{.image = "test",
                                     .processorCode = 1,
                                     .modelIdentifier = 2,
                                     .sampleRateHz = 10000,
                                     .scope = &quarnScope,
                                     .members = &c.member,
                                     .memberCount = 1,
                                     .inportsName = "inports",
                                     .inports = nullptr,
                                     .inportCount = 0,
                                     .outports = nullptr,
                                     .outportCount = 0,
                                     .parameterTable = c.parameters,
                                     .functionTable = blockFunctionTable,
                                     .inportTable = inportParamIdTable,
                                     .outportTable = outportParamIdTable};
        std::string out;
        std::string error;
        EXPECT_FALSE(modeldesc::describeModel(model, 8, &out, &error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        // A refusal must leave no partial description behind.
        EXPECT_TRUE(out.empty()) << c.what;
    }
}

}  // namespace
