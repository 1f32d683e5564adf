// The description of model B as the host tool reads it.
#include "ModelDescription.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "ModelTestSupport.h"
#include "TestedImage.h"

namespace {

using imagetest::ImageDescription;
// Runs the description tests shared by every image on this one's record; testedImage() supplies
// the tables and names they compare with.
INSTANTIATE_TEST_SUITE_P(Image, ImageDescription, ::testing::Values(testedImage()),
                         imagetest::ImageName{});

using nlohmann::json;

// Status starts at -1, so a describe call that leaves it untouched fails the check. The check is
// an EXPECT because gtest's ASSERT macros cannot return from a non-void function; malformed text
// makes json::parse throw, which also fails the test.
json describeOk(int pointerSize) {
    int status = -1;
    const std::string text = modeltest::describe(pointerSize, &status);
    EXPECT_EQ(status, 0);
    return json::parse(text);
}

// The header is checked for every image (firmware_common/tests/image).
TEST(ModelBDescription, PortsAndGain_AreDescribed) {
    modeltest::resetAndInit();
    const json doc = describeOk(4);
    // An ASSERT, since indexing a const json array past its end is undefined and the test reads
    // blocks 9 and 11.
    ASSERT_EQ(doc["blocks"].size(), 16u);
    EXPECT_EQ(doc["inports"], json::parse(R"([
        {"name": "button", "id": 17, "size": 2, "type": "FiP16"},
        {"name": "temperature", "id": 18, "size": 4, "type": "float32", "unit": "degC"}])"));
    EXPECT_EQ(doc["outports"], json::parse(R"([
        {"name": "led", "id": 19, "size": 2, "type": "FiP16", "source": "squareSwitch.out"},
        {"name": "slope", "id": 20, "size": 2, "type": "FiP16", "source": "triangleSwitch.out"}])"));

    // Position here is not the parameter ID order: index 9 holds parameter ID 3.
    const json& select = doc["blocks"][9];
    EXPECT_EQ(select["name"], "frequencySelect");
    EXPECT_EQ(select["parameterId"], 3);
    EXPECT_EQ(select["fields"][2]["source"], "inports.button");
    EXPECT_EQ(select["fields"][2]["element"], 2);
    EXPECT_EQ(select["fields"][7], json::parse(R"({"name": "selected", "kind": "state",
                                                   "type": "pointer"})"));
    const json& gain = doc["blocks"][11];
    EXPECT_EQ(gain["name"], "doubleFrequency");
    EXPECT_EQ(gain["blockFunctionId"], 17);
    // Two bytes of gain and one of gainShift.
    EXPECT_EQ(gain["imageLength"], 3);
    EXPECT_EQ(gain["fields"][2], json::parse(R"({"name": "out", "kind": "output",
                                                 "type": "FiP16", "element": 2})"));
}

}  // namespace
