// Scripted gdb-multiarch sessions against each image on the emulator's GDB server,
// as a developer would debug it: the sample interrupt's breakpoint, its exception
// frame and backtrace, stepping through the model, memory through the chip's map,
// watchpoints, Ctrl-C, faults, and the monitor commands.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/GdbDriver.h"

namespace {

using gdbtest::EmulatorRun;
using gdbtest::GdbOptions;
using gdbtest::Image;
using gdbtest::runGdb;

const Image kImages[] = {
    {"f051", EMU_F051, F051_IMAGE, F051_DESCRIPTION},
    {"f072", EMU_F072, F072_IMAGE, F072_DESCRIPTION},
};

// The first capture of `pattern` in `text`, or "" (and a failure) when it is not there.
std::string capture(const std::string& text, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern))) {
        ADD_FAILURE() << "no match for /" << pattern << "/ in:\n" << text;
        return {};
    }
    return match.size() > 1 ? match[1].str() : match[0].str();
}

void expectContains(const std::string& text, const std::string& part) {
    EXPECT_NE(text.find(part), std::string::npos) << "no '" << part << "' in:\n" << text;
}

}  // namespace

namespace gdbtest {
void PrintTo(const Image& image, std::ostream* os) {
    *os << image.name;
}
}  // namespace gdbtest

namespace {

class GdbSession : public ::testing::TestWithParam<Image> {};

INSTANTIATE_TEST_SUITE_P(Images, GdbSession, ::testing::ValuesIn(kImages),
                         [](const auto& image) { return std::string(image.param.name); });

TEST_P(GdbSession, Attach_HoldsTheImageAtItsResetVectorWithTheMProfileRegisters) {
    EmulatorRun emulator(GetParam());
    const std::string out =
        runGdb(GetParam(), emulator.gdbPort(),
               {"info registers", "info registers msp psp primask control",
                "print $pc == (*(unsigned *)4 & ~1)", "print $sp == *(unsigned *)0"});
    expectContains(out, "Reset_Handler");
    for (const char* name :
         {"r0", "r12", "sp", "lr", "pc", "xpsr", "msp", "psp", "primask", "control"}) {
        EXPECT_TRUE(std::regex_search(out, std::regex(std::string("\\n") + name + " +0x")))
            << name << " missing in:\n"
            << out;
    }
    // The pc is the reset vector (its Thumb bit dropped), the sp the initial one.
    expectContains(out, "$1 = true");
    expectContains(out, "$2 = true");
    EXPECT_EQ(capture(out, "xpsr +(0x[0-9a-f]+)"), "0x1000000") << "Thumb state, thread mode";
}

TEST_P(GdbSession, SampleInterrupt_BreaksWithItsFrameAndBacktraceToTheMainLoop) {
    EmulatorRun emulator(GetParam());
    const std::string out =
        runGdb(GetParam(), emulator.gdbPort(),
               {"break ADC1_COMP_IRQHandler", "continue", "bt", "info registers lr",
                "echo @@ stacked pc: ", "output/x *(unsigned *)($sp + 24)", "echo \\n", "frame 2",
                "echo @@ frame pc: ", "output/x $pc", "echo \\n",
                // Through the model: out of the sine block, over the next block, and the
                // signals by their names.
                "frame 0", "delete", "tbreak SinGen_FiP16_Update", "continue", "finish",
                "echo @@ sine out: ", "output quarnModel.sine.out", "echo \\n", "next",
                "echo @@ cycles before: ", "monitor cycles", "next",
                "echo @@ cycles after: ", "monitor cycles", "print quarnModel.squareSwitch.out"});
    expectContains(out, "Breakpoint 1, ADC1_COMP_IRQHandler");
    // GDB unwinds through the exception frame to the interrupted main loop.
    expectContains(out, "<signal handler called>");
    // The frame under it is the interrupted thread-mode code, not an unknown one.
    EXPECT_TRUE(std::regex_search(
        out, std::regex("<signal handler called>\\n#2 +(0x[0-9a-f]+ in )?[A-Za-z_]+ \\(")))
        << out;
    EXPECT_EQ(capture(out, "lr +(0x[0-9a-f]+)"), "0xfffffff9") << "return to thread mode, MSP";
    const std::string stacked = capture(out, "@@ stacked pc: ?(0x[0-9a-f]+)");
    EXPECT_EQ(stacked, capture(out, "@@ frame pc: ?(0x[0-9a-f]+)"))
        << "the frame above the handler resumes where the stacked pc says";
    expectContains(out, "Temporary breakpoint 2, SinGen_FiP16_Update");
    expectContains(out, "Quarn_Update_1 () at");
    capture(out, "@@ sine out: ?(-?[0-9]+)");
    // Back from the sine at the square's switch, then over blocks one line at a time.
    const size_t switchLine = out.find("AutoSwitch_FiP16_Update(&m.squareSwitch);");
    ASSERT_NE(switchLine, std::string::npos) << out;
    const std::string before = capture(out, "@@ cycles before: ?cycles: ([0-9]+)");
    const std::string after = capture(out, "@@ cycles after: ?cycles: ([0-9]+)");
    ASSERT_FALSE(before.empty() || after.empty());
    EXPECT_GT(std::stoull(after), std::stoull(before));
    EXPECT_LT(std::stoull(after) - std::stoull(before), 2000u) << "one block, not a whole step";
    EXPECT_TRUE(std::regex_search(out, std::regex("\\$[0-9]+ = -?[0-9]+\\n"))) << out;
}

TEST_P(GdbSession, Memory_ReadsThroughTheChipsMapAndRefusesWhatIsNotThere) {
    EmulatorRun emulator(GetParam());
    const std::string out =
        runGdb(GetParam(), emulator.gdbPort(),
               {"break main", "continue",
                // Flash at its address and its alias at 0 hold the same vector table.
                "echo @@ flash: ", "output/x *(unsigned *)0x08000004", "echo \\n",
                "echo @@ alias: ", "output/x *(unsigned *)0x00000004", "echo \\n",
                // RCC_CR: a register block through its model (HSI on and ready).
                "echo @@ rcc: ", "output/x *(unsigned *)0x40021000 & 3", "echo \\n",
                "x/1xw 0x30000000", "x/1xw 0x60000000", "set var *(int *)0x08000000 = 0",
                "echo @@ sram: ", "set var *(unsigned *)0x20000100 = 0xfeedc0de",
                "output/x *(unsigned *)0x20000100", "echo \\n"});
    const std::string flash = capture(out, "@@ flash: ?(0x[0-9a-f]+)");
    EXPECT_EQ(flash, capture(out, "@@ alias: ?(0x[0-9a-f]+)"));
    EXPECT_EQ(capture(out, "@@ rcc: ?(0x[0-9a-f]+)"), "0x3");
    expectContains(out, "Cannot access memory at address 0x30000000");
    expectContains(out, "Cannot access memory at address 0x60000000");
    expectContains(out, "Cannot access memory at address 0x8000000");
    EXPECT_EQ(capture(out, "@@ sram: ?(0x[0-9a-f]+)"), "0xfeedc0de");
}

TEST_P(GdbSession, CtrlC_HaltsTheRunningImageAndVirtualTimeStandsWhileHeld) {
    EmulatorRun emulator(GetParam());
    GdbOptions options;
    options.interruptAfterMs = 1000;
    const std::string out =
        runGdb(GetParam(), emulator.gdbPort(),
               {"echo @@ interrupt next @@\\n", "continue", "monitor time", "monitor cycles",
                "shell sleep 1", "monitor time", "monitor cycles"},
               options);
    expectContains(out, "Program received signal SIGINT, Interrupt.");
    const std::regex time("time: ([0-9]+) ns");
    std::vector<std::string> times;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), time); it != std::sregex_iterator();
         ++it) {
        times.push_back((*it)[1]);
    }
    ASSERT_EQ(times.size(), 2u) << out;
    EXPECT_EQ(times[0], times[1]) << "no virtual time passes while GDB holds the core";
    EXPECT_GT(std::stoull(times[0]), 0u);
    const std::string cycles = capture(out, "cycles: ([0-9]+)");
    EXPECT_GT(std::stoull(cycles), 0u);
}

}  // namespace
