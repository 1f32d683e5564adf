/*
 * Checks how the simulator's command line is turned into options, and what its usage text
 * mentions. The tests go through parse(), which supplies one fixed set of chip defaults, so
 * expected values can be compared with those constants. Accepted and rejected arguments are listed
 * in tables, and a loop parses each entry afresh, so no case depends on another.
 */
#include "simulator/Options.h"

#include <gtest/gtest.h>

namespace {

using simulator::Options;
using simulator::ParseResult;
using simulator::SerialKind;
using simulator::Speed;
using Outcome = ParseResult::Outcome;

// The last three numbers are the defaults that the first test expects back for the ADC reading and
// the two calibration values, in that order. The usage test searches for the same numbers, so a
// change here must be repeated in both.
const simulator::ChipDefaults kChip{
    "firmware_f051_sim", "PA0", "high", "PA0, PA8", 1936, 1760, 1320};

ParseResult parse(std::vector<std::string> args) {
    return simulator::parseCommandLine(args, kChip);
}

// An empty argument list must still be a valid run. The times to stop and to hang are 0 here, a
// value the command line itself refuses for both, so 0 can only mean that the option was not
// given.
TEST(SimulatorOptions, NoArguments_GiveTheDefaults) {
    ParseResult r = parse({});
    ASSERT_EQ(r.outcome, Outcome::Run);
    EXPECT_EQ(r.options.serial, SerialKind::Pty);
    EXPECT_EQ(r.options.speed, Speed::Realtime);
    EXPECT_FALSE(r.options.buttonPressed);
    EXPECT_EQ(r.options.adcReading, 1936);
    EXPECT_EQ(r.options.tsCal1, 1760);
    EXPECT_EQ(r.options.tsCal2, 1320);
    EXPECT_TRUE(r.options.vcdPath.empty());
    EXPECT_EQ(r.options.stopAfterNs, 0u);
    EXPECT_EQ(r.options.hangAfterNs, 0u);
}

// Each check looks only at the fields its arguments should have set. A plain function pointer is
// enough because the lambdas capture nothing.
struct GoodCase {
    std::vector<std::string> args;
    void (*check)(const Options&);
};

// The table covers both spellings, with the value as a separate argument and after an equals sign,
// and the ends of the ranges. A repeated option takes its last value, as the button case shows. A
// time without a unit counts as milliseconds, so 20 becomes 20000000 ns, while 250us becomes
// 250000 ns.
TEST(SimulatorOptions, GoodValues_AreTaken) {
    const GoodCase cases[] = {
        {{"--serial", "stdio"}, [](const Options& o) { EXPECT_EQ(o.serial, SerialKind::Stdio); }},
        {{"--serial=pty"}, [](const Options& o) { EXPECT_EQ(o.serial, SerialKind::Pty); }},
        {{"--serial", "tcp:1"},
         [](const Options& o) {
             EXPECT_EQ(o.serial, SerialKind::Tcp);
             EXPECT_EQ(o.tcpPort, 1);
         }},
        {{"--serial", "tcp:65535"}, [](const Options& o) { EXPECT_EQ(o.tcpPort, 65535); }},
        {{"--serial", "tcp:0"},
         [](const Options& o) {
             EXPECT_EQ(o.serial, SerialKind::Tcp);
             // Port 0 is a valid choice, not a missing one: the endpoint then lets the system pick
             // a free port.
             EXPECT_EQ(o.tcpPort, 0);
         }},
        {{"--speed", "max"}, [](const Options& o) { EXPECT_EQ(o.speed, Speed::Max); }},
        {{"--speed=realtime"}, [](const Options& o) { EXPECT_EQ(o.speed, Speed::Realtime); }},
        {{"--button", "pressed"}, [](const Options& o) { EXPECT_TRUE(o.buttonPressed); }},
        {{"--button", "pressed", "--button", "released"},
         [](const Options& o) { EXPECT_FALSE(o.buttonPressed); }},
        {{"--adc", "0"}, [](const Options& o) { EXPECT_EQ(o.adcReading, 0); }},
        {{"--adc", "4095"}, [](const Options& o) { EXPECT_EQ(o.adcReading, 4095); }},
        {{"--adc=0xFFF"}, [](const Options& o) { EXPECT_EQ(o.adcReading, 4095); }},
        {{"--ts-cal1", "65535", "--ts-cal2", "0"},
         [](const Options& o) {
             // The two calibration values are set at opposite ends of their range, so swapping
             // them would show.
             EXPECT_EQ(o.tsCal1, 65535);
             EXPECT_EQ(o.tsCal2, 0);
         }},
        {{"--vcd", "out.vcd"}, [](const Options& o) { EXPECT_EQ(o.vcdPath, "out.vcd"); }},
        {{"--stop-after", "20"}, [](const Options& o) { EXPECT_EQ(o.stopAfterNs, 20000000u); }},
        {{"--stop-after", "250us"}, [](const Options& o) { EXPECT_EQ(o.stopAfterNs, 250000u); }},
        {{"--stop-after=2s"}, [](const Options& o) { EXPECT_EQ(o.stopAfterNs, 2000000000u); }},
        {{"--stop-after", "7ns"}, [](const Options& o) { EXPECT_EQ(o.stopAfterNs, 7u); }},
        {{"--hang-after", "20"}, [](const Options& o) { EXPECT_EQ(o.hangAfterNs, 20000000u); }},
        {{"--hang-after=500us"}, [](const Options& o) { EXPECT_EQ(o.hangAfterNs, 500000u); }},
        {{"--hang-after", "1ns", "--stop-after", "1s"},
         [](const Options& o) {
             // Both times are given together with different values, so that neither can overwrite
             // the other unnoticed.
             EXPECT_EQ(o.hangAfterNs, 1u);
             EXPECT_EQ(o.stopAfterNs, 1000000000u);
         }},
    };
    for (const GoodCase& c : cases) {
        ParseResult r = parse(c.args);
        // The trace names the arguments in a failure report. An entry may hold a single argument,
        // so the second is read only after the size check.
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        // A failed outcome ends the whole test here, since the options of a rejected command line
        // are not worth checking.
        ASSERT_EQ(r.outcome, Outcome::Run) << r.error;
        c.check(r.options);
    }
}

TEST(SimulatorOptions, BadValues_AreRejectedWithAMessageNamingThem) {
    struct BadCase {
        std::vector<std::string> args;
        const char* mentioned;  // the message must contain this
    };
    // Numbers must be used up to the last character, so a trailing space, a bare 0x and 80x all
    // fail. 4096 and 65536 are one past their upper limits. In the last hang time the digits fit
    // into 64 bits, but multiplying by 1000000000 for nanoseconds does not.
    const BadCase cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"extra"}, "extra"},
        {{"-x"}, "-x"},
        {{"--serial"}, "--serial"},
        {{"--serial", "uart"}, "uart"},
        {{"--serial", "tcp:"}, "tcp:"},
        {{"--serial", "tcp:65536"}, "0..65535"},
        {{"--serial", "tcp:-5"}, "0..65535"},
        {{"--serial", "tcp:80x"}, "0..65535"},
        {{"--serial", "tcp:99999999999999999999999"}, "0..65535"},
        {{"--speed", "fast"}, "fast"},
        {{"--button", "yes"}, "yes"},
        {{"--adc", "4096"}, "4096"},
        {{"--adc", "abc"}, "abc"},
        {{"--adc", "-1"}, "-1"},
        {{"--adc", "12 "}, "12 "},
        {{"--adc", ""}, "0..4095"},
        {{"--adc", "0x"}, "0x"},
        {{"--adc"}, "--adc"},
        {{"--ts-cal1", "65536"}, "--ts-cal1"},
        {{"--ts-cal2", "1.5"}, "--ts-cal2"},
        {{"--vcd", ""}, "--vcd"},
        {{"--stop-after", "0"}, "--stop-after"},
        {{"--stop-after", "5min"}, "5min"},
        {{"--stop-after", "ms"}, "ms"},
        {{"--hang-after"}, "--hang-after"},
        {{"--hang-after", "0"}, "--hang-after"},
        {{"--hang-after", "0ms"}, "0ms"},
        {{"--hang-after", "-5ms"}, "-5ms"},
        {{"--hang-after", "2h"}, "2h"},
        {{"--hang-after", "99999999999999s"}, "99999999999999s"},
        {{"--help=1"}, "--help"},
        {{"--describe=yes"}, "--describe"},
    };
    for (const BadCase& c : cases) {
        ParseResult r = parse(c.args);
        // The quotes make an empty value or a trailing space visible in the report.
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " '" + c.args[1] + "'" : ""));
        EXPECT_EQ(r.outcome, Outcome::Error);
        // Only a fragment of the message is required, so its wording can change as long as it
        // still names the argument or the range.
        EXPECT_NE(r.error.find(c.mentioned), std::string::npos) << r.error;
    }
}

TEST(SimulatorOptions, HelpAndDescribe_AreRecognised) {
    EXPECT_EQ(parse({"--help"}).outcome, Outcome::Help);
    EXPECT_EQ(parse({"-h"}).outcome, Outcome::Help);
    EXPECT_EQ(parse({"--describe"}).outcome, Outcome::Describe);
    // A bad value next to --describe is still reported.
    EXPECT_EQ(parse({"--describe", "--adc", "5000"}).outcome, Outcome::Error);
}

TEST(SimulatorOptions, Usage_NamesEveryOptionAndTheDefaults) {
    std::string usage = simulator::usageText(kChip);
    // This is a plain substring search, so neither the order nor the layout of the usage text
    // matters.
    for (const char* word :
         {"--serial", "--speed", "--button", "--adc", "--ts-cal1", "--ts-cal2", "--vcd",
          "--describe", "--help", "--stop-after", "--hang-after", "PA0", "1936", "1760", "1320"}) {
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    }
}

}  // namespace
