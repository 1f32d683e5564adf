#include <gtest/gtest.h>

#include "Error.h"
#include "ParameterSet.h"

namespace {

using namespace tolk;

TEST(TolkParameterSet, JsonRoundTrip_KeepsNamesTypesAndRawValues) {
    ParameterSet set{"firmware_f051",
                     0x51A0B0E1,
                     {{"sine.offset", ValueType::FiP16, 8192, 0.25},
                      {"sine.phaseShift", ValueType::Int16, -3, std::nullopt}}};
    const ParameterSet back = parseParameterSet(parameterSetJson(set).dump(), "mem");
    EXPECT_EQ(back.image, "firmware_f051");
    EXPECT_EQ(back.modelIdentifier, 0x51A0B0E1u);
    ASSERT_EQ(back.parameters.size(), 2u);
    EXPECT_EQ(back.parameters[0].name, "sine.offset");
    EXPECT_EQ(back.parameters[0].raw, 8192);
    EXPECT_EQ(back.parameters[1].type, ValueType::Int16);
    EXPECT_EQ(back.parameters[1].raw, -3);
}

TEST(TolkParameterSet, MalformedFiles_AreRefusedNamingTheFile) {
    const char* head = R"({"format": "tolk-parameter-set", "version": 1, "image": "x",
                          "modelIdentifier": 5, "parameters": )";
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"{", "not JSON"},
        {R"({"format": "quarn-model-description"})", "not a parameter set"},
        {R"({"format": "tolk-parameter-set", "version": 2})", "version 2"},
        {std::string(head) + R"([{"name": "a.b", "type": "pointer", "raw": 1}]})",
         "not a value type"},
        {std::string(head) + R"([{"name": "a.b", "type": "FiP16"}]})", "set.json"},
        {std::string(head) + R"({"a.b": 1}})", "set.json"},
    };
    for (const auto& [text, expected] : cases) {
        try {
            parseParameterSet(text, "set.json");
            ADD_FAILURE() << "taken: " << text;
        } catch (const Error& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find(expected), std::string::npos) << m;
            EXPECT_NE(m.find("set.json"), std::string::npos) << m;
        }
    }
}

}  // namespace
