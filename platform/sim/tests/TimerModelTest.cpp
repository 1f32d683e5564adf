// The timer model against the reference manual's counting facts, through the bus of
// chip addresses, one kernel tick per HCLK cycle (8 MHz, no prescaler).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/Machine.h"
#include "sim/Timer.h"
#include "stm32f0_regs.h"

namespace {

constexpr uint32_t kRccApb2enr = RCC_BASE + 0x18;
constexpr uint32_t kTim1 = TIM1_BASE;
constexpr uint32_t kCr1 = kTim1 + 0x00;
constexpr uint32_t kSr = kTim1 + 0x10;
constexpr uint32_t kEgr = kTim1 + 0x14;
constexpr uint32_t kCnt = kTim1 + 0x24;
constexpr uint32_t kArr = kTim1 + 0x2C;
constexpr uint32_t kRcr = kTim1 + 0x30;
constexpr uint32_t kCcmr1 = kTim1 + 0x18;
constexpr uint32_t kCcer = kTim1 + 0x20;
constexpr uint32_t kCr2 = kTim1 + 0x04;
constexpr uint32_t kBdtr = kTim1 + 0x44;
constexpr uint32_t kMoe = 1u << 15;
constexpr uint32_t kOssr = 1u << 11;
constexpr uint32_t kOssi = 1u << 10;
constexpr uint32_t kCc1e = 1u << 0;
constexpr uint32_t kCc1p = 1u << 1;
constexpr uint32_t kCc1ne = 1u << 2;
constexpr uint32_t kCc1np = 1u << 3;
constexpr uint32_t kOis1 = 1u << 8;
constexpr uint32_t kOis1n = 1u << 9;
constexpr uint32_t kCen = 1u << 0;
constexpr uint32_t kCentreAligned1 = 1u << 5;
constexpr uint32_t kArrValue = 100;  // one period: 200 ticks, overflow at 100, 300, ...

struct Update {
    uint64_t tick;  // since the counter started
    uint32_t cnt;   // the counter right after it: ARR at an overflow, 0 at an underflow
};

class Tim1Centre : public ::testing::Test {
  protected:
    void SetUp() override {
        m_.busWrite(kRccApb2enr, 4, 1u << 11);
        m_.busWrite(kCr1, 4, kCentreAligned1);
        m_.busWrite(kArr, 4, kArrValue);
    }
    void start() {
        m_.busWrite(kCr1, 4, kCentreAligned1 | kCen);
        startCycle_ = m_.cycle();
    }
    // Runs tick by tick up to `untilTick` after the start, noting every update event.
    void runTo(uint64_t untilTick) {
        while (m_.cycle() < startCycle_ + untilTick) {
            m_.advanceTo(m_.cycle() + 1);
            if ((m_.busRead(kSr, 4) & 1u) != 0) {
                updates_.push_back({m_.cycle() - startCycle_, m_.busRead(kCnt, 4)});
                m_.busWrite(kSr, 4, ~1u);
            }
        }
    }

    sim::Machine m_{sim::Chip::F051};
    uint64_t startCycle_ = 0;
    std::vector<Update> updates_;
};

// The firmware's order: RCR = 1 and UG while the counter stands still, then CEN.
TEST_F(Tim1Centre, OddRepetitionWrittenBeforeTheStart_UpdatesOnEveryOverflow) {
    m_.busWrite(kRcr, 4, 1);
    m_.busWrite(kEgr, 4, 1);
    m_.busWrite(kSr, 4, 0);
    start();
    runTo(1000);
    ASSERT_EQ(updates_.size(), 5u);
    for (size_t i = 0; i < updates_.size(); ++i) {
        EXPECT_EQ(updates_[i].tick, 100u + 200u * i) << i;
        EXPECT_EQ(updates_[i].cnt, kArrValue) << i;
    }
}

// Started with a repetition count of 0 (an update at every overflow and underflow),
// RCR = 1 written while the counter runs down: the underflow that loads it sets the
// phase, and every update from then on is an underflow.
TEST_F(Tim1Centre, OddRepetitionWrittenAfterTheStart_UpdatesOnEveryUnderflow) {
    m_.busWrite(kEgr, 4, 1);
    m_.busWrite(kSr, 4, 0);
    start();
    runTo(150);
    m_.busWrite(kRcr, 4, 1);
    runTo(1000);
    ASSERT_EQ(updates_.size(), 6u);
    EXPECT_EQ(updates_[0].tick, 100u);  // the overflow, still with a count of 0
    EXPECT_EQ(updates_[0].cnt, kArrValue);
    for (size_t i = 1; i < updates_.size(); ++i) {
        EXPECT_EQ(updates_[i].tick, 200u * i) << i;
        EXPECT_EQ(updates_[i].cnt, 0u) << i;
    }
}

// UG with UDIS set: the counter and the prescaler start again, but there is no
// update event: no UIF, and the preloaded prescaler and auto-reload stay unloaded.
TEST(Tim1Up, UgWhileUpdatesDisabled_RestartsTheCounterWithoutAnUpdate) {
    sim::Machine m(sim::Chip::F051);
    constexpr uint32_t kUdis = 1u << 1;
    constexpr uint32_t kArpe = 1u << 7;
    constexpr uint32_t kPsc = kTim1 + 0x28;
    m.busWrite(kRccApb2enr, 4, 1u << 11);
    m.busWrite(kCr1, 4, kArpe);
    m.busWrite(kArr, 4, 1000);
    m.busWrite(kEgr, 4, 1);  // loads ARR 1000, PSC 0
    m.busWrite(kSr, 4, 0);
    m.busWrite(kCr1, 4, kArpe | kCen);
    m.advanceTo(m.cycle() + 50);
    ASSERT_EQ(m.busRead(kCnt, 4), 50u);
    m.busWrite(kPsc, 4, 1);   // preloaded: would halve the count rate
    m.busWrite(kArr, 4, 20);  // preloaded (ARPE): would wrap at 20
    m.busWrite(kCr1, 4, kArpe | kUdis | kCen);
    m.busWrite(kEgr, 4, 1);
    EXPECT_EQ(m.busRead(kCnt, 4), 0u);
    EXPECT_EQ(m.busRead(kSr, 4) & 1u, 0u);
    // Still one count per tick, up to the old ARR.
    m.advanceTo(m.cycle() + 100);
    EXPECT_EQ(m.busRead(kCnt, 4), 100u);
    EXPECT_EQ(m.busRead(kSr, 4) & 1u, 0u);
}

// Channel 1 forced active (OC1REF high): what CH1 and CH1N do to their pins for each
// setting of the output control, as the reference manual's table for channels with
// complementary outputs gives it (dead time 0).
struct OutputCase {
    const char* name;
    uint32_t bdtr;
    uint32_t ccer;
    uint32_t cr2;
    sim::PinState main;
    sim::PinState complementary;
};

class Tim1OutputControl : public ::testing::TestWithParam<OutputCase> {};

TEST_P(Tim1OutputControl, DrivesOrLeavesThePins) {
    using sim::PinState;
    const OutputCase& c = GetParam();
    sim::Machine m(sim::Chip::F051);
    m.busWrite(kRccApb2enr, 4, 1u << 11);
    m.busWrite(kCcmr1, 4, 5u << 4);  // OC1M = forced active
    m.busWrite(kCr2, 4, c.cr2);
    m.busWrite(kCcer, 4, c.ccer);
    m.busWrite(kBdtr, 4, c.bdtr);
    EXPECT_EQ(m.tim1().output(1, false), c.main);
    EXPECT_EQ(m.tim1().output(1, true), c.complementary);
}

constexpr auto kLow = sim::PinState::Low;
constexpr auto kHigh = sim::PinState::High;
constexpr auto kFloat = sim::PinState::Floating;

INSTANTIATE_TEST_SUITE_P(
    Table, Tim1OutputControl,
    ::testing::Values(
        // MOE clear, OSSI clear: neither output is driven, whatever is enabled.
        OutputCase{"MoeOff_BothFloat", 0, kCc1e | kCc1ne, kOis1 | kOis1n, kFloat, kFloat},
        // MOE clear, OSSI set: with an output enabled both are held at their idle levels.
        OutputCase{"MoeOffOssi_IdleLevels", kOssi, kCc1e, kOis1, kHigh, kLow},
        OutputCase{"MoeOffOssiNothingEnabled_BothFloat", kOssi, 0, kOis1, kFloat, kFloat},
        // MOE set: enabled outputs follow OC1REF (the complementary one inverted).
        OutputCase{"Run_Both", kMoe, kCc1e | kCc1ne, 0, kHigh, kLow},
        OutputCase{"Run_BothWithPolarity", kMoe, kCc1e | kCc1p | kCc1ne | kCc1np, 0, kLow, kHigh},
        // MOE set, OSSR clear: a disabled output floats.
        OutputCase{"RunMainOnly_ComplementaryFloats", kMoe, kCc1e, 0, kHigh, kFloat},
        OutputCase{"RunComplementaryOnly_MainFloats", kMoe, kCc1ne, 0, kFloat, kHigh},
        // MOE set, OSSR set: a disabled output beside a running one sits at its
        // inactive level; with neither enabled, both float.
        OutputCase{"RunOssrMainOnly_ComplementaryInactive", kMoe | kOssr, kCc1e | kCc1np, 0, kHigh,
                   kHigh},
        OutputCase{"RunOssrComplementaryOnly_MainInactive", kMoe | kOssr, kCc1ne, 0, kLow, kHigh},
        OutputCase{"RunOssrNothingEnabled_BothFloat", kMoe | kOssr, 0, 0, kFloat, kFloat}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
