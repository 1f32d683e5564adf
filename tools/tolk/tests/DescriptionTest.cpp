/*
 * Tests how a JSON model description is parsed, laid out in memory and searched by name. Each test
 * builds its input as text and passes it to Description::fromText, then either queries the
 * resulting object or expects an Error. The valid cases share one sample model, whose pointer size
 * and image length can be varied to move field offsets or to make the description inconsistent.
 */
#include <gtest/gtest.h>

#include <string>

#include "Description.h"
#include "Error.h"

namespace {

using namespace tolk;

// The default imageLength of 6 matches the three parameter fields at two bytes each
// (frequencyScale, phaseShift, offset), so adding or resizing a parameter means changing it too.
// The sources a.out, f.out and x.out name no block in this sample, and the tests still expect it
// to load.
std::string sample(int pointerSize, int imageLength = 6) {
    return R"({"format": "quarn-model-description", "version": 1, "image": "firmware_f051",
      "processorCode": 849, "modelIdentifier": 3735928559, "pointerSize": )" +
           std::to_string(pointerSize) + R"(, "sampleRateHz": 10000,
      "scope": {"parameterId": 20, "bufferCapacity": 3000},
      "blocks": [
        {"name": "sine", "type": "SinGen_FiP16", "blockFunctionId": 417, "parameterId": 14,
         "imageLength": )" +
           std::to_string(imageLength) + R"(,
         "fields": [
           {"name": "ID", "kind": "id", "type": "uint16"},
           {"name": "amplitude", "kind": "input", "type": "FiP16", "element": 1, "source": "a.out"},
           {"name": "frequency", "kind": "input", "type": "FiP16", "element": 2, "source": "f.out"},
           {"name": "out", "kind": "output", "type": "FiP16", "element": 3},
           {"name": "frequencyScale", "kind": "parameter", "type": "int16"},
           {"name": "phaseShift", "kind": "parameter", "type": "int16"},
           {"name": "offset", "kind": "parameter", "type": "FiP16"},
           {"name": "phase", "kind": "state", "type": "uint16"}]}],
      "inports": [{"name": "button", "id": 16, "size": 1, "type": "Bool"},
                  {"name": "temperature", "id": 17, "size": 2, "type": "int16", "unit": "degC"}],
      "outports": [{"name": "ledA", "id": 18, "size": 1, "type": "Bool", "source": "x.out"}]})";
}

TEST(TolkDescription, FieldOffsets_FollowPointerSize) {
    for (int p : {4, 8}) {
        Description d = Description::fromText(sample(p), "sample");
        // This value exceeds 2147483647, so it would not survive being read as a signed 32-bit
        // integer.
        EXPECT_EQ(d.modelIdentifier, 3735928559u);
        const Block* sine = d.findBlock("sine");
        ASSERT_NE(sine, nullptr);
        std::vector<size_t> offsets;
        for (const BlockField& f : sine->fields) {
            offsets.push_back(f.offset);
        }
        // Inputs occupy one pointer each, while the other fields are two bytes wide. The ID at 0
        // is padded up to the first pointer: with q = 8 the offsets are 0, 8, 16, 24, 26, 28, 30,
        // 32, and with q = 4 they are 0, 4, 8, 12, 14, 16, 18, 20.
        const size_t q = static_cast<size_t>(p);
        EXPECT_EQ(offsets, (std::vector<size_t>{0, q, 2 * q, 3 * q, 3 * q + 2, 3 * q + 4, 3 * q + 6,
                                                3 * q + 8}))
            << "pointer size " << p;
        ASSERT_EQ(sine->parameters().size(), 3u);
        EXPECT_EQ(sine->parameters()[1]->name, "phaseShift");
    }
}

TEST(TolkDescription, ResolvesBlocksFieldsAndPorts) {
    Description d = Description::fromText(sample(8), "sample");
    EXPECT_EQ(d.resolve("sine").what, Named::What::Block);
    EXPECT_EQ(d.resolve("sine.phaseShift").field->name, "phaseShift");
    EXPECT_EQ(d.resolvePort("temperature").id, 17);
    EXPECT_TRUE(d.resolvePort("ledA").outport);
    // A port resolves both by its bare name and with its group as prefix.
    EXPECT_EQ(d.resolvePort("outports.ledA").id, 18);
    EXPECT_EQ(d.resolveSignal("inports.button").port->id, 16);
}

TEST(TolkDescription, UnknownName_SuggestsClosest) {
    Description d = Description::fromText(sample(8), "sample");
    try {
        d.resolve("sine.phaseShit");
        // Reached only if resolve returns normally; without it, a missing exception would let the
        // test pass.
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("did you mean: sine.phaseShift"), std::string::npos)
            << e.what();
    }
    try {
        d.resolvePort("temprature");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("temperature"), std::string::npos) << e.what();
    }
}

TEST(TolkDescription, WrongKindOfName_IsRefusedWithWhatFits) {
    Description d = Description::fromText(sample(8), "sample");
    // An output field is not a parameter, though its block and name exist.
    EXPECT_THROW(d.resolveParameter("sine.out"), Error);
    EXPECT_THROW(d.resolveParameter("temperature"), Error);
    EXPECT_THROW(d.resolvePort("sine"), Error);
    EXPECT_THROW(d.resolveSignal("sine"), Error);
}

TEST(TolkDescription, InconsistentFile_IsRefused) {
    // Four bytes cannot hold the 3 * 2 = 6 bytes of parameters.
    EXPECT_THROW(Description::fromText(sample(8, 4), "sample"), Error);  // image length
    EXPECT_THROW(Description::fromText(sample(2), "sample"), Error);     // pointer size
    // Malformed JSON must also surface as Error, not as another exception type.
    EXPECT_THROW(Description::fromText("{", "sample"), Error);
    EXPECT_THROW(Description::fromText(R"({"format": "other"})", "sample"), Error);
}

}  // namespace
