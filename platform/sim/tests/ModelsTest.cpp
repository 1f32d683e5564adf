// The peripheral models and the core on their own, without the HAL: through the
// bus of chip addresses (as an instruction-set engine would drive them) and through
// native register cells.
#include <gtest/gtest.h>

#include <string>

#include "platform_backend.h"
#include "sim/Gpio.h"
#include "sim/Iwdg.h"
#include "sim/Machine.h"
#include "sim/TestBoard.h"
#include "sim/Usart.h"

namespace {

constexpr uint32_t kRcc = 0x40021000u;
constexpr uint32_t kRccCr = kRcc + 0x00;
constexpr uint32_t kRccCfgr = kRcc + 0x04;
constexpr uint32_t kRccAhbenr = kRcc + 0x14;
constexpr uint32_t kRccApb2enr = kRcc + 0x18;
constexpr uint32_t kFlashAcr = 0x40022000u;
constexpr uint32_t kUsart1 = 0x40013800u;
constexpr uint32_t kGpioA = 0x48000000u;
constexpr uint32_t kIwdg = 0x40003000u;

void enablePllAt48MHz(sim::Machine& m, bool latency) {
    m.busWrite(kFlashAcr, 4, latency ? 0x11u : 0x10u);
    m.busWrite(kRccCfgr, 4, 10u << 18);  // HSI / 2 x 12
    m.busWrite(kRccCr, 4, m.busRead(kRccCr, 4) | (1u << 24));
    m.busWrite(kRccCfgr, 4, (10u << 18) | 2u);  // SYSCLK from the PLL, not locked yet
}

TEST(RccModel, SwitchToUnlockedPll_TakesEffectWhenItLocks) {
    sim::Machine m(sim::Chip::F051);
    enablePllAt48MHz(m, true);
    EXPECT_EQ((m.busRead(kRccCfgr, 4) >> 2) & 3u, 0u);  // still HSI
    EXPECT_EQ(m.clocks().hclk, 8000000u);
    m.advanceTo(m.cycle() + 8000);  // 1 ms at 8 MHz: the PLL has locked
    EXPECT_NE(m.busRead(kRccCr, 4) & (1u << 25), 0u);
    EXPECT_EQ((m.busRead(kRccCfgr, 4) >> 2) & 3u, 2u);
    EXPECT_EQ(m.clocks().hclk, 48000000u);
    // Time runs on at the new rate: 48 cycles per microsecond.
    const uint64_t ns = m.nowNs();
    m.advanceTo(m.cycle() + 48000);
    EXPECT_EQ(m.nowNs() - ns, 1'000'000u);
    EXPECT_FALSE(m.flashLatencyViolated());
}

TEST(RccModel, FortyEightMHzWithoutWaitState_IsFlagged) {
    sim::Machine m(sim::Chip::F051);
    enablePllAt48MHz(m, false);
    m.advanceTo(m.cycle() + 8000);
    EXPECT_EQ(m.clocks().hclk, 48000000u);
    EXPECT_TRUE(m.flashLatencyViolated());
}

TEST(RccModel, PllNeverLocks_StaysOnHsi) {
    sim::Machine m(sim::Chip::F051);
    sim::BoardOptions options;
    options.pllNeverLocks = true;
    sim::applyBoardOptions(m, options);
    enablePllAt48MHz(m, true);
    m.advanceTo(m.cycle() + 8'000'000);  // one second
    EXPECT_EQ(m.busRead(kRccCr, 4) & (1u << 25), 0u);
    EXPECT_EQ(m.clocks().hclk, 8000000u);
}

TEST(BusModel, ClockGatedPeripheral_ReadsZeroAndIgnoresWrites) {
    sim::Machine m(sim::Chip::F051);
    m.busWrite(kUsart1 + 0x0C, 4, 417);
    EXPECT_EQ(m.busRead(kUsart1 + 0x0C, 4), 0u);
    m.busWrite(kRccApb2enr, 4, 1u << 14);
    EXPECT_EQ(m.busRead(kUsart1 + 0x0C, 4), 0u);             // the earlier write was lost
    EXPECT_EQ(m.busRead(kUsart1 + 0x1C, 4) & 0xC0u, 0xC0u);  // TXE and TC after reset
}

TEST(UsartModel, UnreadBytes_OverrunKeepsTheFirstAndIcrClearsIt) {
    sim::Machine m(sim::Chip::F051);
    m.busWrite(kRccApb2enr, 4, 1u << 14);
    m.busWrite(kUsart1 + 0x0C, 4, 69);     // 115200 baud from 8 MHz
    m.busWrite(kUsart1 + 0x00, 4, 0x0Du);  // UE, RE, TE
    for (uint8_t byte : {0x11, 0x22, 0x33}) {
        m.usart(1).hostSend(byte);
    }
    m.rescheduleAll();
    const uint64_t frame = m.usart(1).frameNs();
    EXPECT_NEAR(static_cast<double>(frame), 10 * 69 * 125.0, 1.0);  // ten bit times
    m.advanceTo(m.cycleAtNs(m.nowNs() + 3 * frame + 1000));
    const uint32_t isr = m.busRead(kUsart1 + 0x1C, 4);
    EXPECT_NE(isr & (1u << 5), 0u);  // RXNE
    EXPECT_NE(isr & (1u << 3), 0u);  // ORE
    m.busWrite(kUsart1 + 0x20, 4, 0x0Fu);
    EXPECT_EQ(m.busRead(kUsart1 + 0x1C, 4) & 0x0Fu, 0u);
    EXPECT_EQ(m.busRead(kUsart1 + 0x24, 4), 0x11u);
    EXPECT_EQ(m.busRead(kUsart1 + 0x1C, 4) & (1u << 5), 0u);  // reading RDR cleared RXNE
}

TEST(GpioModel, PinsFollowModeOutputDataPullsAndTheOutside) {
    sim::Machine m(sim::Chip::F051);
    m.busWrite(kRccAhbenr, 4, m.busRead(kRccAhbenr, 4) | (1u << 17));
    m.busWrite(kGpioA + 0x0C, 4, 0x24000000u | (1u << 2));               // PA1 pull-up
    m.busWrite(kGpioA + 0x00, 4, 0x28000000u | (1u << 10) | (3u << 6));  // PA5 out, PA3 analog
    m.gpio('A').drive(3, true);
    m.busWrite(kGpioA + 0x18, 4, (1u << 5) | (1u << 21));  // set and reset PA5: set wins
    EXPECT_TRUE(m.gpio('A').level(5));
    EXPECT_TRUE(m.gpio('A').level(1));   // undriven input with pull-up
    EXPECT_FALSE(m.gpio('A').level(0));  // floating input reads 0
    const uint32_t idr = m.busRead(kGpioA + 0x10, 4);
    EXPECT_EQ(idr & ((1u << 1) | (1u << 3) | (1u << 5)), (1u << 1) | (1u << 5));  // analog: 0
    m.busWrite(kGpioA + 0x28, 4, 1u << 5);                                        // BRR
    EXPECT_FALSE(m.gpio('A').level(5));
    // A byte write reaches its lane only: ODR bits 8..15.
    m.busWrite(kGpioA + 0x15, 1, 0xFFu);
    EXPECT_EQ(m.busRead(kGpioA + 0x14, 4), 0xFF00u);
}

TEST(IwdgModel, RefreshBeforeTheWindowOpens_Resets) {
    sim::TestBoard board;
    sim::Machine& m = board.machine();
    m.busWrite(kIwdg + 0x00, 4, 0xCCCCu);
    m.busWrite(kIwdg + 0x00, 4, 0x5555u);
    m.busWrite(kIwdg + 0x08, 4, 100);
    m.busWrite(kIwdg + 0x10, 4, 50);  // window: refresh only at a count <= 50
    board.runForNs(1'000'000);
    m.busWrite(kIwdg + 0x00, 4, 0xAAAAu);  // count near 100: too early
    ASSERT_EQ(board.resets().size(), 1u);
    EXPECT_EQ(board.resets()[0].cause, sim::ResetCause::Watchdog);
}

struct WatchdogCells {
    Reg32 kr, pr, rlr, sr, winr;
};

struct RefreshCase {
    const char* name;
    bool lowerTheClock;  // back from 48 MHz to HSI while being refreshed
};

class IwdgRefreshed : public ::testing::TestWithParam<RefreshCase> {};

// A main loop refreshes on every pass; once it stops, the reset comes one period
// (4096 ticks of LSI / 4) after the last refresh, whatever HCLK did in between.
TEST_P(IwdgRefreshed, ThenLeft_ResetsOnePeriodAfterTheLastRefresh) {
    sim::TestBoard board;
    sim::Machine& m = board.machine();
    enablePllAt48MHz(m, true);
    board.runForNs(1'000'000);
    ASSERT_EQ(board.hclkHz(), 48000000u);
    auto* iwdg = platformPeripheral<WatchdogCells>(kIwdg);
    iwdg->kr = 0xCCCCu;
    for (int pass = 0; pass < 300; ++pass) {
        board.runForNs(1'000'000);
        iwdg->kr = 0xAAAAu;
        if (pass == 150 && GetParam().lowerTheClock) {
            m.busWrite(kRccCfgr, 4, 10u << 18);  // SYSCLK from HSI again
            ASSERT_EQ(board.hclkHz(), 8000000u);
        }
    }
    const uint64_t lastRefreshNs = board.timeNs();
    board.runForNs(600'000'000);
    ASSERT_EQ(board.resets().size(), 1u);
    EXPECT_EQ(board.resets()[0].cause, sim::ResetCause::Watchdog);
    // Within one cycle of the exact expiry.
    EXPECT_NEAR(static_cast<double>(board.resets()[0].timeNs - lastRefreshNs), 409.6e6, 200.0);
}

INSTANTIATE_TEST_SUITE_P(Clocks, IwdgRefreshed,
                         ::testing::Values(RefreshCase{"SteadyClock", false},
                                           RefreshCase{"ClockLoweredMeanwhile", true}),
                         [](const auto& p) { return std::string(p.param.name); });

// A hung main loop: from the hang time the refreshes of the loop go unheard, so the
// reset comes one period after the last refresh before it, and only once; the
// restarted firmware's refreshes count again. The F072 set-up: LSI / 4, reload
// 100, 101 ticks of 100 us.
TEST(IwdgHang, RefreshesIgnoredFromTheHang_ResetOnePeriodLaterThenKeptAlive) {
    constexpr uint64_t kHangNs = 20'000'000;
    constexpr double kPeriodNs = 101 * 100'000.0;
    sim::BoardOptions options;
    options.chip = sim::Chip::F072;
    options.hangAtNs = kHangNs;
    sim::TestBoard board(options);
    auto* iwdg = platformPeripheral<WatchdogCells>(kIwdg);
    auto start = [&] {
        iwdg->kr = 0xCCCCu;
        iwdg->kr = 0x5555u;
        iwdg->pr = 0;
        iwdg->rlr = 100;
        iwdg->kr = 0xAAAAu;
    };
    start();
    uint64_t lastHeardNs = 0;
    while (board.resets().empty() && board.timeNs() < kHangNs + 50'000'000) {
        board.runForNs(1'000'000);
        if (board.resets().empty()) {
            iwdg->kr = 0xAAAAu;
            if (board.timeNs() < kHangNs) {
                lastHeardNs = board.timeNs();  // the cycle the write was made in
            }
        }
    }
    ASSERT_EQ(board.resets().size(), 1u);
    EXPECT_EQ(board.resets()[0].cause, sim::ResetCause::Watchdog);
    EXPECT_GT(board.resets()[0].timeNs, kHangNs);
    EXPECT_NEAR(static_cast<double>(board.resets()[0].timeNs - lastHeardNs), kPeriodNs, 200.0);

    start();
    for (int pass = 0; pass < 100; ++pass) {
        board.runForNs(1'000'000);
        iwdg->kr = 0xAAAAu;
    }
    EXPECT_EQ(board.resets().size(), 1u);
    EXPECT_TRUE(board.machine().iwdg().running());
}

// Register words of the system control space through native cells, as firmware
// code reaches them.
struct SystemControlSpace {
    Reg32 words[0x400];
};
SystemControlSpace* scs() {
    return platformPeripheral<SystemControlSpace>(0xE000E000u);
}

constexpr int kSysTick = -1;
constexpr int kAdc = 12;

struct PreemptionCase {
    const char* name;
    uint32_t sysTickPriority;
    uint32_t adcPriority;
    const char* order;
};

class CorePreemption : public ::testing::TestWithParam<PreemptionCase> {};

// SysTick's handler pends the ADC interrupt: it runs nested only when its priority
// number is lower.
TEST_P(CorePreemption, PendedFromAHandler_RunsNestedOnlyWithHigherPriority) {
    const PreemptionCase& c = GetParam();
    sim::TestBoard board;
    std::string order;
    board.setHandler(kSysTick, [&] {
        order += "S<";
        scs()->words[0x200 / 4] = 1u << kAdc;  // ISPR
        order += "S>";
        scs()->words[0x010 / 4] = 5;  // one tick is enough: TICKINT off
    });
    board.setHandler(kAdc, [&] { order += "A"; });
    scs()->words[0x40C / 4] = c.adcPriority << 6;       // IPR3, IRQ 12 in the low byte
    scs()->words[0xD20 / 4] = c.sysTickPriority << 30;  // SHPR3
    scs()->words[0x100 / 4] = 1u << kAdc;               // ISER
    scs()->words[0x014 / 4] = 7999;
    scs()->words[0x018 / 4] = 0;
    scs()->words[0x010 / 4] = 7;  // HCLK, interrupt, enable
    board.runForNs(2'000'000);
    EXPECT_EQ(order, c.order);
}

INSTANTIATE_TEST_SUITE_P(Priorities, CorePreemption,
                         ::testing::Values(PreemptionCase{"AdcHigher", 3, 0, "S<AS>"},
                                           PreemptionCase{"Equal", 0, 0, "S<S>A"},
                                           PreemptionCase{"AdcLower", 0, 3, "S<S>A"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CorePrimask, MaskedTick_IsTakenOnceWhenUnmasked) {
    sim::TestBoard board;
    int ticks = 0;
    board.setHandler(kSysTick, [&] { ++ticks; });
    scs()->words[0x014 / 4] = 7999;
    scs()->words[0x018 / 4] = 0;
    platformDisableIrq();
    scs()->words[0x010 / 4] = 7;
    board.runForNs(3'500'000);
    EXPECT_EQ(ticks, 0);
    platformEnableIrq();  // the pending tick is taken inside this call
    EXPECT_EQ(ticks, 1);
}

}  // namespace
