// The whole firmware_f051 image on the simulated board: start-up results as the host
// sees them, the pins following the model, the temperature inport.
#include <gtest/gtest.h>

#include <algorithm>

#include "BoardFacts.h"
#include "BoardTestSupport.h"
#include "Quarn.h"
#include "TableStruct.h"
#include "TestedImage.h"
#include "main.h"

namespace {

using imagetest::ImageStartUp;
INSTANTIATE_TEST_SUITE_P(Image, ImageStartUp, ::testing::Values(testedImage()),
                         imagetest::ImageName{});

using boardtest::Host;
using boardtest::le32;

using boardtest::kMs;
using boardtest::runImage;

constexpr int kUsart = kBoard.hostUsart;

sim::BoardOptions options(uint64_t stopAtNs) {
    return boardtest::boardOptions(kBoard, stopAtNs);
}

// ledA (PC9) is high for 630 steps and low for 630: 63 ms each. PC8 exports the
// button, PB0 marks every step, PA8 and PA7 carry the same 10 kHz PWM.
TEST(BoardA, Pins_FollowTheOutportsAndTheButton) {
    for (bool pressed : {false, true}) {
        sim::BoardOptions o = options(200 * kMs);
        o.inputs.push_back({'A', 0, pressed});
        Host host(kUsart, {}, false);
        ASSERT_EQ(runImage(o, host), 0);

        const auto ledARise = host.edges('C', 9, true);
        const auto ledAFall = host.edges('C', 9, false);
        ASSERT_GE(ledARise.size(), 1u);
        ASSERT_GE(ledAFall.size(), 1u);
        ASSERT_GT(ledAFall[0], ledARise[0]);
        EXPECT_NEAR(static_cast<double>(ledAFall[0] - ledARise[0]), 63.0e6, 0.2e6);

        const auto ledB = host.edges('C', 8, true);
        EXPECT_EQ(ledB.size(), pressed ? 1u : 0u) << "pressed " << pressed;

        const auto timing = host.edges('B', 0, true);
        ASSERT_GT(timing.size(), 100u);
        EXPECT_NEAR(static_cast<double>(timing[100] - timing[0]), 10.0e6, 0.01e6);

        const auto pwm = host.edges('A', 8, true);
        const auto pwmN = host.edges('A', 7, true);
        ASSERT_GT(pwm.size(), 110u);
        // From the tenth edge on, clear of the start.
        EXPECT_NEAR(static_cast<double>(pwm[110] - pwm[10]), 10.0e6, 0.01e6);
        ASSERT_EQ(pwm.size(), pwmN.size());
        EXPECT_NEAR(static_cast<double>(pwm[50]), static_cast<double>(pwmN[50]), 100.0);
    }
}

// PA8 and PA7 float until the PWM starts: inputs after reset, then timer outputs with
// MOE clear. TIM1 counts from 0 from the start, and its repetition count was loaded
// before: the first update comes at the first overflow (the top of the count, 50 us
// in). So the first high pulse already ends at the down-count compare (75 us), and
// the ADC trigger, hence every model step, falls in the middle of a high pulse.
TEST(BoardA, PwmStart_OutputsFloatUntilThenFirstPulseAndSamplesInPhase) {
    using sim::PinState;
    Host host(kUsart, {}, false);
    ASSERT_EQ(runImage(options(2 * kMs), host), 0);
    for (int pin : {8, 7}) {
        const auto states = host.states('A', pin);
        ASSERT_GE(states.size(), 4u) << "PA" << pin;
        EXPECT_EQ(states[0].first, PinState::Floating) << "PA" << pin;
        EXPECT_EQ(states[1].first, PinState::High) << "PA" << pin;  // the PWM starts
        EXPECT_EQ(states[2].first, PinState::Low) << "PA" << pin;
        EXPECT_EQ(states[3].first, PinState::High) << "PA" << pin;
        EXPECT_NEAR(static_cast<double>(states[2].second - states[1].second), 75000.0, 500.0)
            << "PA" << pin;
        EXPECT_NEAR(static_cast<double>(states[3].second - states[2].second), 50000.0, 100.0)
            << "PA" << pin;
    }
    std::vector<uint64_t> rise = host.edges('A', 8, true);
    rise.insert(rise.begin(), host.states('A', 8)[1].second);
    const auto fall = host.edges('A', 8, false);
    const auto steps = host.edges('B', 0, true);
    ASSERT_GE(steps.size(), 10u);
    for (uint64_t step : steps) {
        // The last PA8 edge before the step rose.
        size_t r = 0;
        while (r + 1 < rise.size() && rise[r + 1] < step) {
            ++r;
        }
        const bool fellSince = std::any_of(fall.begin(), fall.end(),
                                           [&](uint64_t f) { return f > rise[r] && f < step; });
        EXPECT_TRUE(rise[r] < step && !fellSince) << "step at " << step << " ns";
    }
}

struct TemperatureCase {
    uint16_t reading;
    uint16_t cal1;
    uint16_t cal2;
    int16_t degC;
};

TEST(BoardA, TemperatureInport_HoldsTheConvertedReading) {
    const TemperatureCase cases[] = {{1936, 1760, 1320, 30},
                                     {1900, 1760, 1320, 36},
                                     {0, 1760, 1320, 350},
                                     {4095, 1760, 1320, -326},
                                     {1900, 1760, 1760, 30}};
    for (const TemperatureCase& c : cases) {
        sim::BoardOptions o = options(100 * kMs);
        o.adcReading = c.reading;
        o.tsCal1 = c.cal1;
        o.tsCal2 = c.cal2;
        Host host(kUsart, {boardtest::readInport(kInportTemperatureId)});
        ASSERT_EQ(runImage(o, host), 0);
        ASSERT_EQ(host.decoder.frames.size(), 1u);
        const std::vector<uint8_t>& reply = host.decoder.frames[0].data;
        ASSERT_EQ(reply.size(), 4u);
        EXPECT_EQ(reply[1], 0);
        EXPECT_EQ(static_cast<int16_t>(reply[2] | reply[3] << 8), c.degC) << c.reading;
    }
}

}  // namespace
