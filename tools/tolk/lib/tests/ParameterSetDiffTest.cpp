#include <gtest/gtest.h>

#include "ParameterSetDiff.h"

namespace {

using namespace tolk;

// One block: a FiP16 frequency in Hz (full scale 400 Hz) and a plain int16.
Description model() {
    return Description::fromText(
        R"({"format": "quarn-model-description", "version": 1, "image": "firmware_f051",
            "processorCode": 849, "modelIdentifier": 1, "pointerSize": 8, "sampleRateHz": 10000,
            "scope": {"parameterId": 20, "bufferCapacity": 3000},
            "blocks": [{"name": "sine", "type": "SinGen_FiP16", "blockFunctionId": 417,
                        "parameterId": 14, "imageLength": 4, "fields": [
              {"name": "ID", "kind": "id", "type": "uint16"},
              {"name": "frequency", "kind": "parameter", "type": "FiP16", "unit": "Hz",
               "scale": 400},
              {"name": "phaseShift", "kind": "parameter", "type": "int16"}]}],
            "inports": [], "outports": []})",
        "sample");
}

ParameterSet set(std::vector<SavedParameter> parameters) {
    return {"firmware_f051", 1, std::move(parameters)};
}

// What counts as a change, and how it reads: the same raw of another type is one (it
// means another value), a parameter only the set has is one with no old value (a load
// would refuse it when the model lacks it), one only the reference has is none (a load
// leaves it alone); a scaled field gives its values in its unit too.
TEST(TolkParameterSetDiff, ChangesAreWhatALoadWouldDo_WithValuesInTheFieldsUnit) {
    const Description m = model();
    const ParameterSet from = set({{"sine.frequency", ValueType::FiP16, 8192, 0.25},
                                   {"sine.phaseShift", ValueType::Int16, 5, std::nullopt},
                                   {"gone.value", ValueType::Int16, 1, std::nullopt}});
    const ParameterSet to = set({{"sine.frequency", ValueType::FiP16, 16384, 0.5},
                                 {"sine.phaseShift", ValueType::Uint16, 5, std::nullopt},
                                 {"nosuch.value", ValueType::Int16, 2, std::nullopt}});
    const nlohmann::ordered_json j = parameterDiffJson(diffParameterSets(m, from, to));
    ASSERT_EQ(j.size(), 3u) << j.dump();
    EXPECT_EQ(j[0].dump(), R"x({"name":"sine.frequency","old":"0.25 (8192)","new":"0.5 (16384)",)x"
                           R"x("unit":"Hz","oldInUnit":"100 Hz","newInUnit":"200 Hz"})x");
    EXPECT_EQ(j[1]["name"], "sine.phaseShift");
    EXPECT_FALSE(j[1].contains("newInUnit"));
    EXPECT_EQ(j[2].dump(), R"({"name":"nosuch.value","old":null,"new":"2","unit":""})");

    EXPECT_TRUE(diffParameterSets(m, to, to).empty());
}

}  // namespace
