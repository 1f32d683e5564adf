// What the GPIO model shows on a pin: driven, pulled or floating, and a timer output
// that does not drive its alternate-function pin.
#include <gtest/gtest.h>

#include "sim/Gpio.h"
#include "sim/Machine.h"
#include "stm32f0_regs.h"

namespace {

using sim::PinState;

constexpr uint32_t kRccAhbenr = RCC_BASE + 0x14;
constexpr uint32_t kRccApb2enr = RCC_BASE + 0x18;
constexpr uint32_t kGpioA = GPIOA_BASE;
constexpr uint32_t kModer = kGpioA + 0x00;
constexpr uint32_t kOtyper = kGpioA + 0x04;
constexpr uint32_t kPupdr = kGpioA + 0x0C;
constexpr uint32_t kOdr = kGpioA + 0x14;
constexpr uint32_t kAfrh = kGpioA + 0x24;
constexpr uint32_t kTim1 = TIM1_BASE;

class GpioPins : public ::testing::Test {
  protected:
    void SetUp() override { m_.busWrite(kRccAhbenr, 4, m_.busRead(kRccAhbenr, 4) | (1u << 17)); }
    sim::Machine m_{sim::Chip::F051};
};

TEST_F(GpioPins, NothingDrivesOrPulls_FloatsAndReadsZero) {
    // PA1 pull-up, PA2 pull-down, PA3 open-drain output released, PA4 push-pull high,
    // PA5 open-drain output low, PA6 plain input.
    m_.busWrite(kPupdr, 4, 0x24000000u | (1u << 2) | (2u << 4));
    m_.busWrite(kOtyper, 4, (1u << 3) | (1u << 5));
    m_.busWrite(kOdr, 4, (1u << 3) | (1u << 4));
    m_.busWrite(kModer, 4, 0x28000000u | (1u << 6) | (1u << 8) | (1u << 10));
    sim::Gpio& a = m_.gpio('A');
    EXPECT_EQ(a.state(1), PinState::High);
    EXPECT_EQ(a.state(2), PinState::Low);
    EXPECT_EQ(a.state(3), PinState::Floating);
    EXPECT_EQ(a.state(4), PinState::High);
    EXPECT_EQ(a.state(5), PinState::Low);
    EXPECT_EQ(a.state(6), PinState::Floating);
    EXPECT_FALSE(a.level(6));
    // An outside circuit on a floating pin gives it a level.
    a.drive(6, true);
    EXPECT_EQ(a.state(6), PinState::High);
    a.undrive(6);
    EXPECT_EQ(a.state(6), PinState::Floating);
    a.drive(3, false);
    EXPECT_EQ(a.state(3), PinState::Low);
}

// PA8 as TIM1_CH1 (AF2): floating while MOE is clear, driven once it is set, and with
// a pull-up it shows the pull while the timer leaves it.
TEST_F(GpioPins, TimerOutputNotDriven_PinFloatsOrShowsItsPull) {
    m_.busWrite(kRccApb2enr, 4, 1u << 11);
    m_.busWrite(kAfrh, 4, 2u << 0);
    m_.busWrite(kModer, 4, 0x28000000u | (2u << 16));
    m_.busWrite(kTim1 + 0x18, 4, 5u << 4);  // OC1M forced active
    m_.busWrite(kTim1 + 0x20, 4, 1u);       // CC1E
    sim::Gpio& a = m_.gpio('A');
    EXPECT_EQ(a.state(8), PinState::Floating);
    m_.busWrite(kTim1 + 0x44, 4, 1u << 15);  // MOE
    EXPECT_EQ(a.state(8), PinState::High);
    m_.busWrite(kTim1 + 0x44, 4, 0);
    EXPECT_EQ(a.state(8), PinState::Floating);
    m_.busWrite(kPupdr, 4, 0x24000000u | (1u << 16));
    EXPECT_EQ(a.state(8), PinState::High);
    EXPECT_TRUE(a.level(8));
}

}  // namespace
