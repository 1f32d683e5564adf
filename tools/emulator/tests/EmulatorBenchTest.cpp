// The benchmark's machine-readable output, as scripts that check budgets read it: a
// short run of the F051 image with every figure present and plausible.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Subprocess.h"

namespace {

using nlohmann::json;

TEST(EmulatorBench, JsonOutput_CarriesEveryFigureOfBothScenarios) {
    const std::string out = tools::runProgram(
        {BENCH_EXE, "--json", "--samples", "300", EMU_F051_PATH, F051_IMAGE}, 120000);
    const json doc = json::parse(out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << out;
    EXPECT_EQ(doc["samplesPerScenario"], 300);
    ASSERT_EQ(doc["images"].size(), 1u);
    const json& image = doc["images"][0];
    EXPECT_EQ(image["image"], "firmware_f051");
    EXPECT_EQ(image["handler"], "ADC1_COMP_IRQHandler");
    EXPECT_EQ(image["cpuScale"], 4800);
    EXPECT_GT(image["stack"]["worstCaseBytes"].get<int>(), 0);
    EXPECT_GT(image["stack"]["availableBytes"].get<int>(), image["stack"]["worstCaseBytes"]);
    for (const char* name : {"idle", "scope"}) {
        SCOPED_TRACE(name);
        const json& s = image["scenarios"][name];
        const json& cycles = s["sampleInterruptCycles"];
        EXPECT_GE(cycles["count"].get<int>(), 300);
        EXPECT_LE(cycles["min"], cycles["median"]);
        EXPECT_LE(cycles["median"], cycles["max"]);
        EXPECT_LT(cycles["max"].get<double>(), 4800.0);
        EXPECT_GT(s["cpuLoad"]["median"].get<double>(), 0.0);
        EXPECT_LT(s["cpuLoad"]["median"], cycles["median"]);  // the load counts part of it
        EXPECT_GT(s["timingPinHighNs"]["median"].get<double>(), 0.0);
        EXPECT_GT(s["speedTimesRealTime"].get<double>(), 0.0);
    }
    // Recording 8 channels costs the sample interrupt more than an idle scope.
    EXPECT_GT(image["scenarios"]["scope"]["sampleInterruptCycles"]["median"],
              image["scenarios"]["idle"]["sampleInterruptCycles"]["median"]);
}

}  // namespace
