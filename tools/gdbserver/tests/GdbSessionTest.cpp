// Scripted gdb-multiarch sessions against each image on the emulator's GDB server,
// as a developer would debug it: the sample interrupt's breakpoint, its exception
// frame and backtrace, stepping through the model, memory through the chip's map,
// watchpoints, Ctrl-C, faults, and the monitor commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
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

// Every virtual time "monitor time" printed in a session's output, in order.
std::vector<std::string> monitorTimes(const std::string& out) {
    const std::regex time("time: ([0-9]+) ns");
    std::vector<std::string> times;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), time); it != std::sregex_iterator();
         ++it) {
        times.push_back((*it)[1]);
    }
    return times;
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
        out, std::regex("<signal handler called>\\n#2 +(0x[0-9a-f]+ in )?[A-Za-z_][^ ]* \\(")))
        << out;
    EXPECT_EQ(capture(out, "lr +(0x[0-9a-f]+)"), "0xfffffff9") << "return to thread mode, MSP";
    const std::string stacked = capture(out, "@@ stacked pc: ?(0x[0-9a-f]+)");
    EXPECT_EQ(stacked, capture(out, "@@ frame pc: ?(0x[0-9a-f]+)"))
        << "the frame above the handler resumes where the stacked pc says";
    // The model's step is flattened into one function in SRAM: the block is an
    // inlined frame that GDB stops in and finishes out of.
    EXPECT_TRUE(std::regex_search(
        out, std::regex("Temporary breakpoint 2(\\.[0-9]+)?, SinGen_FiP16_Update")))
        << out;
    expectContains(out, "Quarn_Update_1 () at");
    capture(out, "@@ sine out: ?(-?[0-9]+)");
    const std::string before = capture(out, "@@ cycles before: ?cycles: ([0-9]+)");
    const std::string after = capture(out, "@@ cycles after: ?cycles: ([0-9]+)");
    ASSERT_FALSE(before.empty() || after.empty());
    EXPECT_GT(std::stoull(after), std::stoull(before));
    EXPECT_LT(std::stoull(after) - std::stoull(before), 2000u) << "a line, not a whole step";
    EXPECT_TRUE(std::regex_search(out, std::regex("\\$[0-9]+ = -?[0-9]+\\n"))) << out;
}

TEST_P(GdbSession, Stepping_RunsInterruptsThatComeDueAndStopsAtABreakpointInOne) {
    EmulatorRun emulator(GetParam());
    // 6000 instructions of the main loop take longer than the 100 us between two
    // sample interrupts: at least one runs to its end within the steps.
    const std::string out =
        runGdb(GetParam(), emulator.gdbPort(),
               {"break communicate", "continue", "delete", "next", "next", "next",
                "echo @@ before: ", "monitor time", "stepi 6000", "echo @@ after: ", "monitor time",
                "echo @@ mode: ", "output $xpsr & 0x3f", "echo \\n", "break ADC1_COMP_IRQHandler",
                "stepi 20000", "bt 2"});
    const std::string before = capture(out, "@@ before: ?time: ([0-9]+) ns");
    const std::string after = capture(out, "@@ after: ?time: ([0-9]+) ns");
    ASSERT_FALSE(before.empty() || after.empty());
    EXPECT_GT(std::stoull(after) - std::stoull(before), 100'000u);
    EXPECT_EQ(capture(out, "@@ mode: ?([0-9]+)"), "0") << "still in thread mode";
    // `next` stayed in the main loop's code: no handler's line was shown.
    const size_t from = out.find("Breakpoint 1, communicate");
    ASSERT_NE(from, std::string::npos) << out;
    const std::string stepped = out.substr(from, out.find("@@ before") - from);
    EXPECT_EQ(stepped.find("Handler ()"), std::string::npos) << stepped;
    EXPECT_TRUE(std::regex_search(out, std::regex("Breakpoint 2, (0x[0-9a-f]+ in )?"
                                                  "ADC1_COMP_IRQHandler")))
        << out;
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
                "echo @@ sram: ", "set var *(unsigned *)0x20000100 = 0xfeedc0de",
                "output/x *(unsigned *)0x20000100", "echo \\n", "x/1xw 0x30000000",
                "x/1xw 0x60000000", "set var *(int *)0x08000000 = 0"});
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
    options.atMarker = gdbtest::interruptAfter(1000);
    const std::string out =
        runGdb(GetParam(), emulator.gdbPort(),
               {"echo @@ marker @@\\n", "continue", "monitor time", "monitor cycles",
                "shell sleep 1", "monitor time", "monitor cycles"},
               options);
    expectContains(out, "Program received signal SIGINT, Interrupt.");
    const std::vector<std::string> times = monitorTimes(out);
    ASSERT_EQ(times.size(), 2u) << out;
    EXPECT_EQ(times[0], times[1]) << "no virtual time passes while GDB holds the core";
    EXPECT_GT(std::stoull(times[0]), 0u);
    const std::string cycles = capture(out, "cycles: ([0-9]+)");
    EXPECT_GT(std::stoull(cycles), 0u);
}

}  // namespace

TEST_P(GdbSession, Watchpoints_FourAtOnceOnRamAndARegister_StopWithTheirKind) {
    EmulatorRun emulator(GetParam());
    // Set at the start of the sample interrupt, which then clears TIM17's counter
    // (a register), reads and writes the sine's phase, writes its output, and reads
    // the scope's state, in this order.
    const std::string out =
        runGdb(GetParam(), emulator.gdbPort(),
               {"break ADC1_COMP_IRQHandler", "continue", "delete", "watch *(unsigned *)0x40014824",
                "awatch quarnModel.sine.phase", "watch quarnModel.sine.out",
                "rwatch quarnScope.state", "info watchpoints", "continue", "continue", "continue",
                "continue", "continue", "continue"});
    for (const char* set : {"Hardware watchpoint 2: *(unsigned *)0x40014824",
                            "Hardware access (read/write) watchpoint 3: quarnModel.sine.phase",
                            "Hardware watchpoint 4: quarnModel.sine.out",
                            "Hardware read watchpoint 5: quarnScope.state"}) {
        expectContains(out, set);
    }
    EXPECT_EQ(out.find("Could not insert"), std::string::npos) << out;
    // Every one of them stopped the image, with what GDB shows for its kind (the
    // counter, cleared, has counted on over the few instructions up to the stop).
    EXPECT_TRUE(std::regex_search(
        out, std::regex("\\n\\nHardware watchpoint 2: \\*\\(unsigned \\*\\)0x40014824\\n\\nOld "
                        "value = [0-9]+\\nNew value = [0-9]{1,2}\\n")))
        << out;
    EXPECT_TRUE(std::regex_search(
        out, std::regex(
                 "\\n\\nHardware access \\(read/write\\) watchpoint 3: quarnModel.sine.phase\\n\\n"
                 "(Value|Old value) = ")))
        << out;
    EXPECT_TRUE(std::regex_search(
        out, std::regex("\\n\\nHardware watchpoint 4: quarnModel.sine.out\\n\\nOld value = ")))
        << out;
    EXPECT_TRUE(std::regex_search(
        out, std::regex("\\n\\nHardware read watchpoint 5: quarnScope.state\\n\\nValue = ")))
        << out;
    EXPECT_EQ(out.find("SIGSEGV"), std::string::npos) << out;
}

TEST_P(GdbSession, HardwareBreakpoint_StopsWithoutWritingFlash) {
    EmulatorRun emulator(GetParam());
    const std::string out = runGdb(
        GetParam(), emulator.gdbPort(),
        {"echo @@ before: ", "output/x *(unsigned short *)&communicate", "echo \\n",
         "hbreak communicate", "continue",
         "echo @@ during: ", "output/x *(unsigned short *)&communicate", "echo \\n", "delete",
         // And one in the model's step, which runs from SRAM.
         "break SinGen_FiP16_Update", "continue", "bt 2"});
    expectContains(out, "Hardware assisted breakpoint 1");
    EXPECT_TRUE(std::regex_search(out, std::regex("Breakpoint 1, (0x[0-9a-f]+ in )?communicate")))
        << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("Breakpoint 2(\\.[0-9]+)?, SinGen_FiP16_Update")))
        << out;
    // The code GDB reads back is the image's own, breakpoints or not.
    EXPECT_EQ(capture(out, "@@ before: ?(0x[0-9a-f]+)"), capture(out, "@@ during: ?(0x[0-9a-f]+)"));
}

TEST_P(GdbSession, InjectedFault_HaltsAtTheHardFaultWithItsCauseAndTheFaultingFrame) {
    EmulatorRun emulator(GetParam(), {"--inject-fault", "20ms"});
    const std::string out =
        runGdb(GetParam(), emulator.gdbPort(),
               {"continue", "bt", "info registers lr", "monitor time", "continue", "monitor time"});
    expectContains(out, "hard fault at 0x");
    expectContains(out, "unaligned or refused access");
    expectContains(out, "Program received signal SIGSEGV");
    EXPECT_TRUE(std::regex_search(out, std::regex("#0 +(0x[0-9a-f]+ in )?HardFault_Handler")))
        << out;
    expectContains(out, "<signal handler called>");
    // Below the handler's frame: the faulting instruction, at the address reported.
    std::string at = capture(out, "hard fault at 0x0*([0-9A-F]+)");
    std::transform(at.begin(), at.end(), at.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_TRUE(
        std::regex_search(out, std::regex("<signal handler called>\\n#2 +0x0*" + at + " in ")))
        << out;
    // The image's handler only spins: next, the watchdog is about to reset it.
    expectContains(out, "watchdog: the independent watchdog expires at");
    expectContains(out, "Program received signal SIGTRAP");
    // Held before the reset, which comes when the image is resumed (at the detach),
    // at the moment it was due: the halt moved no time.
    const std::string due = capture(out, "watchdog expires at ([0-9.]+) ms");
    const std::string messages = emulator.messages();
    EXPECT_EQ(capture(messages, "watchdog reset at ([0-9.]+) ms"), due) << messages;
}

TEST_P(GdbSession, FaultInTheHardFaultHandler_HaltsAtTheLockupWithItsCause) {
    EmulatorRun emulator(GetParam(), {"--inject-fault", "20ms"});
    // The handler made to fetch from nowhere: the core locks up, as the chip's would.
    const std::string out = runGdb(
        GetParam(), emulator.gdbPort(),
        {"continue", "set var $pc = 0x30000000", "continue", "info registers pc", "continue"});
    expectContains(out, "lockup: fault in the hard fault handler at 0x30000000");
    expectContains(out, "instruction fetch from an unmapped address");
    EXPECT_TRUE(std::regex_search(out, std::regex("pc +0x30000000"))) << out;
    // Locked up, only the watchdog ends it: held before that reset too.
    expectContains(out, "watchdog: the independent watchdog expires at");
}

TEST_P(GdbSession, MonitorReset_RestartsTheImageHeldAtItsResetVector) {
    EmulatorRun emulator(GetParam());
    const std::string out =
        runGdb(GetParam(), emulator.gdbPort(),
               {"break Quarn_Update", "continue", "monitor reset",
                // GDB keeps the registers it read: they are stale after the reset.
                "maintenance flush register-cache", "info registers pc", "monitor cycles",
                "continue", "monitor help", "monitor bogus"});
    expectContains(out, "reset: the image restarts");
    EXPECT_TRUE(std::regex_search(out, std::regex("pc +0x[0-9a-f]+ +0x[0-9a-f]+ <Reset_Handler")))
        << out;
    EXPECT_EQ(capture(out, "cycles: ([0-9]+)"), "0") << "the cycle counter starts again";
    // The breakpoint came through the reset.
    EXPECT_TRUE(
        std::regex_search(out, std::regex("Breakpoint 1, (0x[0-9a-f]+ in )?Quarn_Update [^]*"
                                          "Breakpoint 1, (0x[0-9a-f]+ in )?Quarn_Update")))
        << out;
    expectContains(out, "monitor cycles");
    expectContains(out, "unknown monitor command 'bogus'");
    expectContains(emulator.messages(), "reset pin at");
}

TEST_P(GdbSession, ParameterSetInRam_IsWhatTheHostLinkReads) {
    EmulatorRun emulator(GetParam());
    runGdb(GetParam(), emulator.gdbPort(),
           {"break Quarn_Update", "continue", "set var quarnModel.sineAmplitude.value = 0x1234",
            "detach"});
    const std::string read = gdbtest::runTolk(GetParam(), emulator.serialPort(),
                                              {"param", "get", "sineAmplitude"}, 30000);
    expectContains(read, "(4660)");
}

TEST_P(GdbSession, HeldTenSeconds_HostBytesWaitAndTheWatchdogDoesNotFire) {
    EmulatorRun emulator(GetParam(), {"--speed", "realtime"});
    // The host's request goes out while GDB holds the core at the start of a model
    // step, long past the watchdog's period; the reply comes once it runs again.
    std::unique_ptr<tools::Subprocess> tolk;
    GdbOptions options;
    options.timeoutMs = 90000;
    options.atMarker = [&](tools::Subprocess&) {
        tolk = std::make_unique<tools::Subprocess>(std::vector<std::string>{
            TOLK_EXE, "--port", "tcp:127.0.0.1:" + std::to_string(emulator.serialPort()), "--model",
            GetParam().description, "--timeout", "60000", "param", "get", "sineAmplitude"});
        tolk->closeStdin();
    };
    const std::string out =
        runGdb(GetParam(), emulator.gdbPort(),
               {"break Quarn_Update", "continue", "delete", "monitor time", "echo @@ marker @@\\n",
                "shell sleep 10", "monitor time", "detach"},
               options);
    ASSERT_TRUE(tolk) << out;
    std::string tolkOut;
    std::string tolkErr;
    while (tolk->readOutput(tolkOut, tolkErr, 1000)) {
    }
    EXPECT_EQ(tolk->finish(), "exited with status 0") << tolkErr;
    expectContains(tolkOut, "sineAmplitude");
    const std::vector<std::string> times = monitorTimes(out);
    ASSERT_EQ(times.size(), 2u) << out;
    EXPECT_EQ(times[0], times[1]);
    EXPECT_EQ(emulator.messages().find("watchdog"), std::string::npos) << emulator.messages();
}
