// The whole firmware_f072 image on the simulated board: start-up results as the host
// sees them, the button and the LED, the float temperature inport, and long replies
// under the 10 ms watchdog.
#include <gtest/gtest.h>

#include <cstring>

#include "BoardFacts.h"
#include "BoardTestSupport.h"
#include "Quarn.h"
#include "TableStruct.h"
#include "TestedImage.h"
#include "main.h"

namespace {

using imagetest::ImageStartUp;
// Runs the shared, value-parameterised start-up tests once, for the record testedImage() returns.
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

// PC13 low means pressed: button 0x7FFF doubles the sine frequency, so the LED on PA5
// stays high for 496 steps instead of 993.
TEST(BoardB, Button_SetsTheInportAndTheLedFollowsTheModel) {
    struct Case {
        bool pc13;
        uint16_t button;
        double highNs;
    };
    // At 100 us a step, 993 steps last 99.3 ms and 496 steps 49.6 ms.
    for (const Case& c : {Case{true, 0x0000, 99.3e6}, Case{false, 0x7FFF, 49.6e6}}) {
        // Long enough for a full low and a full high phase at the slower frequency, about 199 ms
        // together.
        sim::BoardOptions o = options(400 * kMs);
        o.inputs.push_back({'C', 13, c.pc13});
        Host host(kUsart, {boardtest::readInport(kInportButtonId)}, false);
        ASSERT_EQ(runImage(o, host), 0);
        ASSERT_EQ(host.decoder.frames.size(), 1u);
        // The value follows two leading bytes, low byte first.
        EXPECT_EQ(host.decoder.frames[0].data,
                  (std::vector<uint8_t>{19, 0, uint8_t(c.button), uint8_t(c.button >> 8)}));
        const auto rise = host.edges('A', 5, true);
        const auto fall = host.edges('A', 5, false);
        ASSERT_GE(rise.size(), 1u);
        ASSERT_GE(fall.size(), 1u);
        // The first fall has to come after the first rise, or the difference below would not be
        // the width of a high phase.
        ASSERT_GT(fall[0], rise[0]);
        // The tolerance of 0.2 ms is two model steps.
        EXPECT_NEAR(static_cast<double>(fall[0] - rise[0]), c.highNs, 0.2e6) << c.pc13;
        EXPECT_TRUE(host.watchdogResets.empty());
    }
}

// Compares bit patterns, not numbers, so an inport filled with an integer 30 would fail.
TEST(BoardB, TemperatureInport_HoldsTheFloatBits) {
    struct Case {
        uint16_t reading;
        uint16_t cal1;
        uint16_t cal2;
        float degC;
    };
    // With a span of -440, reading 1761 gives 80 / -440, which truncates to 0 and leaves 30;
    // reading 0 gives 320 + 30 = 350. The last case has equal words and takes the fixed 30.
    const Case cases[] = {{1760, 1760, 1320, 30.0f},
                          {1716, 1760, 1320, 38.0f},
                          {1761, 1760, 1320, 30.0f},
                          {0, 1760, 1320, 350.0f},
                          {1716, 1760, 1760, 30.0f}};
    for (const Case& c : cases) {
        sim::BoardOptions o = options(100 * kMs);
        o.adcReading = c.reading;
        o.tsCal1 = c.cal1;
        o.tsCal2 = c.cal2;
        Host host(kUsart, {boardtest::readInport(kInportTemperatureId)});
        ASSERT_EQ(runImage(o, host), 0);
        ASSERT_EQ(host.decoder.frames.size(), 1u);
        const std::vector<uint8_t>& reply = host.decoder.frames[0].data;
        ASSERT_EQ(reply.size(), 6u);
        uint32_t expected = 0;
        std::memcpy(&expected, &c.degC, sizeof(expected));
        EXPECT_EQ(le32(reply, 2), expected) << c.reading;
    }
    // Pins the encoding itself: 30 is 1.875 * 2^4, so a single holds exponent 131 and the word
    // 0x41F00000.
    float thirty = 30.0f;
    uint32_t bits = 0;
    std::memcpy(&bits, &thirty, sizeof(bits));
    EXPECT_EQ(bits, 0x41F00000u);
}

}  // namespace
