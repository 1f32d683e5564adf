// The RCC model's register facts: bits that two registers share and fields that are
// locked while the PLL runs.
#include <gtest/gtest.h>

#include "sim/Machine.h"
#include "stm32f0_regs.h"

namespace {

constexpr uint32_t kRcc = RCC_BASE;
constexpr uint32_t kRccCr = kRcc + 0x00;
constexpr uint32_t kRccCfgr = kRcc + 0x04;
constexpr uint32_t kRccCfgr2 = kRcc + 0x2C;
constexpr uint32_t kPllXtpre = 1u << 17;
constexpr uint32_t kPllOn = 1u << 24;

class RccModelChips : public ::testing::TestWithParam<sim::Chip> {};

TEST_P(RccModelChips, PllXtpre_IsPredivBitZeroSeenFromCfgr) {
    sim::Machine m(GetParam());
    for (uint32_t prediv = 0; prediv < 16; ++prediv) {
        m.busWrite(kRccCfgr2, 4, prediv);
        EXPECT_EQ((m.busRead(kRccCfgr, 4) & kPllXtpre) != 0, (prediv & 1u) != 0) << prediv;
    }
    // Writing CFGR sets and clears the divider's low bit, and nothing else of it.
    m.busWrite(kRccCfgr2, 4, 0xEu);
    m.busWrite(kRccCfgr, 4, kPllXtpre);
    EXPECT_EQ(m.busRead(kRccCfgr2, 4), 0xFu);
    m.busWrite(kRccCfgr, 4, 0);
    EXPECT_EQ(m.busRead(kRccCfgr2, 4), 0xEu);
}

TEST_P(RccModelChips, PllRunning_MultiplierAndDividerKeepTheirValues) {
    sim::Machine m(GetParam());
    m.busWrite(kRccCfgr2, 4, 0x3u);
    m.busWrite(kRccCfgr, 4, (10u << 18) | kPllXtpre);  // x12
    m.busWrite(kRccCr, 4, m.busRead(kRccCr, 4) | kPllOn);
    // Every PLLMUL bit, the PLLXTPRE alias and CFGR2 stay as they were while PLLON is set.
    m.busWrite(kRccCfgr, 4, 2u << 18);
    m.busWrite(kRccCfgr2, 4, 0);
    EXPECT_EQ((m.busRead(kRccCfgr, 4) >> 18) & 0xFu, 10u);
    EXPECT_NE(m.busRead(kRccCfgr, 4) & kPllXtpre, 0u);
    EXPECT_EQ(m.busRead(kRccCfgr2, 4), 0x3u);
    // Off again, they take new values.
    m.busWrite(kRccCr, 4, m.busRead(kRccCr, 4) & ~kPllOn);
    m.busWrite(kRccCfgr, 4, 2u << 18);
    EXPECT_EQ((m.busRead(kRccCfgr, 4) >> 18) & 0xFu, 2u);
    EXPECT_EQ(m.busRead(kRccCfgr2, 4), 0x2u);
}

INSTANTIATE_TEST_SUITE_P(Chips, RccModelChips, ::testing::Values(sim::Chip::F051, sim::Chip::F072),
                         [](const auto& p) {
                             return p.param == sim::Chip::F051 ? "F051" : "F072";
                         });

}  // namespace
