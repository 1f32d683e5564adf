#include "hal_calc.h"

#include <gtest/gtest.h>

namespace {

struct BrrCase {
    uint32_t kernelHz;
    uint32_t baud;
    bool overSampling8;
    uint32_t brr;
};

TEST(HalUartBrr, DividerRoundsToNearestAndPacksTheOversampling8Fraction) {
    const BrrCase cases[] = {
        {48000000u, 115200u, false, 417u},   // 416.67: the host link on both boards
        {8000000u, 115200u, false, 69u},     // 69.44: same UART before the PLL switch
        {48000000u, 9600u, false, 5000u},    // exact
        {48000000u, 115200u, true, 0x340u},  // 833.3 -> 0x341: fraction 1 >> 1 in BRR[2:0]
        {48000000u, 1000000u, true, 0x60u},  // 96 exactly
        {8000000u, 500000u, false, 16u},     // smallest divider the USART takes
    };
    for (const BrrCase& c : cases) {
        EXPECT_EQ(hal_calc::uartBrr(c.kernelHz, c.baud, c.overSampling8), c.brr)
            << c.kernelHz << " Hz / " << c.baud << " baud";
    }
}

TEST(HalUartBrr, BaudRateTheClockCannotDivideTo_GivesZero) {
    EXPECT_EQ(hal_calc::uartBrr(48000000u, 0u, false), 0u);        // no baud rate
    EXPECT_EQ(hal_calc::uartBrr(48000000u, 4000000u, false), 0u);  // divider 12 < 16
    EXPECT_EQ(hal_calc::uartBrr(48000000u, 300u, false), 0u);      // 160000 > 0xFFFF
    EXPECT_EQ(hal_calc::uartBrr(0u, 115200u, false), 0u);          // no kernel clock
}

TEST(HalSysTickReload, OneMillisecondFromTheCoreClock) {
    EXPECT_EQ(hal_calc::sysTickReload(8000000u, 1000u), 7999u);    // reset clock
    EXPECT_EQ(hal_calc::sysTickReload(48000000u, 1000u), 47999u);  // after the PLL switch
}

TEST(HalSysTickReload, PeriodOutsideThe24BitCounter_GivesZero) {
    EXPECT_EQ(hal_calc::sysTickReload(48000000u, 1u), 0u);         // 48e6 - 1 > 0xFFFFFF
    EXPECT_EQ(hal_calc::sysTickReload(16777216u, 1u), 16777215u);  // the largest that fits
    EXPECT_EQ(hal_calc::sysTickReload(1000u, 1000u), 0u);          // one cycle a tick
    EXPECT_EQ(hal_calc::sysTickReload(8000000u, 0u), 0u);
}

TEST(HalClockDividers, PrescalerFieldsDecodeAsTheClockTreeDivides) {
    EXPECT_EQ(hal_calc::ahbDivider(0x0u), 1u);
    EXPECT_EQ(hal_calc::ahbDivider(0x7u), 1u);  // top bit clear: not divided
    EXPECT_EQ(hal_calc::ahbDivider(0x8u), 2u);
    EXPECT_EQ(hal_calc::ahbDivider(0xBu), 16u);
    EXPECT_EQ(hal_calc::ahbDivider(0xCu), 64u);  // there is no divide-by-32
    EXPECT_EQ(hal_calc::ahbDivider(0xFu), 512u);
    EXPECT_EQ(hal_calc::apbDivider(0x3u), 1u);
    EXPECT_EQ(hal_calc::apbDivider(0x4u), 2u);
    EXPECT_EQ(hal_calc::apbDivider(0x7u), 16u);
}

TEST(HalPllOutput, BothBoardSetupsReach48MHz) {
    EXPECT_EQ(hal_calc::pllOutput(4000000u, 10u), 48000000u);  // HSI/2 x 12 (board A)
    EXPECT_EQ(hal_calc::pllOutput(8000000u, 4u), 48000000u);   // HSI/PREDIV1 x 6 (board B)
    EXPECT_EQ(hal_calc::pllOutput(4000000u, 15u), 64000000u);  // fields 14 and 15 both x16
}

TEST(HalPollBudget, OutlastsTheTimeOutAtTheCheapestPoll) {
    // 2 ms (+1 tick) at 48 MHz with polls of at least 4 cycles.
    EXPECT_EQ(hal_calc::pollBudget(48000000u, 2u, 4u), 36000u);
    // The longest time-out still yields a finite bound without overflow.
    EXPECT_EQ(hal_calc::pollBudget(48000000u, 0xFFFFFFFFu, 4u), 0x100000000ull * 12000u);
}

}  // namespace
