/*
 * Checks what becomes of a finished capture: how its channels are grouped into panels, which
 * gnuplot script draws them, and which CSV text is written. All tests use the same small capture
 * of four channels and two records, and nothing is plotted or written to disk, since the script
 * and the CSV are compared as text. The script refers to columns of the CSV by number, so the
 * column order of both must stay the same.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "CaptureCsv.h"
#include "Plot.h"

namespace {

using namespace tolk;

// Two channels have no unit, one has a unit only, and one has a unit and a scale. Each row holds
// one value per column in the same order, made of type, raw number and real value; the integer and
// Bool values have no real one. The second record lies at time 0, the moment of the trigger.
Capture fourChannels() {
    Capture c;
    Quantity degC;
    degC.unit = "degC";
    Quantity hz;
    hz.unit = "Hz";
    hz.scale = 5000;
    c.columns = {{"square", ValueType::FiP16},
                 {"temperature", ValueType::Int16, degC},
                 {"led", ValueType::Bool},
                 {"frequency", ValueType::FiP16, hz}};
    c.times = {-0.0001, 0};
    c.rows = {{{ValueType::FiP16, 0, 0.0},
               {ValueType::Int16, 30, std::nullopt},
               {ValueType::Bool, 0, std::nullopt},
               {ValueType::FiP16, 524, 524 / 32768.0}},
              {{ValueType::FiP16, 32767, 32767 / 32768.0},
               {ValueType::Int16, 31, std::nullopt},
               {ValueType::Bool, 1, std::nullopt},
               {ValueType::FiP16, 524, 524 / 32768.0}}};
    return c;
}

TEST(TolkPlot, ChannelsOfOneQuantityShareAPanel) {
    const auto panels = plotPanels(fourChannels());
    ASSERT_EQ(panels.size(), 3u);
    // Channels without a unit share a panel even when others stand between them, so columns 0 and
    // 2 come together. The unit channels get a panel each.
    EXPECT_EQ(panels[0].columns, (std::vector<size_t>{0, 2}));  // FiP16 and Bool, full scale
    EXPECT_DOUBLE_EQ(*panels[0].max, 1.05);
    EXPECT_EQ(panels[1].label, "degC");
    EXPECT_FALSE(panels[1].min);  // no range given: autoscaled
    EXPECT_EQ(panels[2].label, "Hz");
    EXPECT_EQ(panels[2].columns, (std::vector<size_t>{3}));
}

TEST(TolkPlot, Script_LabelsUnitsMarksTheTriggerAndVariesLines) {
    const Capture c = fourChannels();
    const std::string script = plotScript(c, plotPanels(c), "/tmp/d.csv", "/tmp/p.png", "t", true);
    EXPECT_NE(script.find("set multiplot layout 3,1"), std::string::npos) << script;
    EXPECT_NE(script.find("set ylabel 'degC'"), std::string::npos);
    EXPECT_NE(script.find("set arrow 1 from 0, graph 0 to 0, graph 1"), std::string::npos);
    // Column 1 of the CSV is the time, so capture column 0 is drawn from column 2 and capture
    // column 2 from column 4. Colour and dash follow the position in the capture, 1 and 3 here,
    // which keeps lines in a shared panel apart.
    for (const char* line : {"using 1:2 with lines linecolor 1 dashtype 1",
                             "using 1:4 with lines linecolor 3 dashtype 3"}) {
        EXPECT_NE(script.find(line), std::string::npos) << line;
    }
    // The word must be missing from the whole script, so the title and paths passed here must not
    // contain it either.
    EXPECT_EQ(plotScript(c, plotPanels(c), "d", "p", "t", false).find("trigger"),
              std::string::npos);
}

TEST(TolkCsv, SettingsComment_PrecedesTheHeaderAndScaledValuesAreInTheirUnit) {
    const Capture c = fourChannels();
    CaptureSettings s;
    s.image = "firmware_f051";
    s.ring = true;
    s.trigger = "square";
    s.level = "0.5";
    s.preTrigger = 0.25;
    // The prescaler counts the samples skipped between records: 4 gives a record every 5 samples,
    // which at 10000 Hz is 0.0005 s.
    s.prescaler = 4;
    s.sampleRateHz = 10000;
    s.periodSeconds = 0.0005;
    std::ostringstream out;
    writeCsv(out, c, &s);
    std::istringstream in(out.str());
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    // Four comment lines, the header and two records.
    ASSERT_EQ(lines.size(), 7u) << out.str();
    EXPECT_EQ(lines[0], "# tolk scope capture of firmware_f051, 2 records");
    EXPECT_NE(lines[1].find("temperature (int16, degC)"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("frequency (FiP16, Hz, scaled by 5000)"), std::string::npos);
    EXPECT_NE(lines[2].find("square, rising edge through 0.5; ring capture, 0.25"),
              std::string::npos)
        << lines[2];
    EXPECT_NE(lines[3].find("prescaler: 4, a record every 5 samples at 10000 Hz"),
              std::string::npos);
    EXPECT_EQ(lines[4], "time_s,square,temperature,led,frequency");
    // Values are written with seven significant digits: 32767 / 32768 becomes 0.9999695. The
    // frequency is in its unit, 524 / 32768 * 5000 = 79.95605.
    EXPECT_EQ(lines[6], "0,0.9999695,31,1,79.95605");
}

}  // namespace
