/*
 * Tests the switch through one fixture: start wires the inputs, sets both thresholds and runs
 * Init, then each step feeds one control value and returns the output. The choice made in one step
 * carries into the next, so the order of steps within a test matters.
 */
#include "AutoSwitch_FiP16.h"

#include <gtest/gtest.h>

namespace {

class AutoSwitchTest : public ::testing::Test {
  protected:
    // Values of opposite sign, so an output tells which input was selected.
    static constexpr FiP16 kHigh = 111;
    static constexpr FiP16 kLow = -222;

    // Thresholds are set before Init, which lets the first test check that Init keeps them.
    void start(int16_t thresholdUp, int16_t thresholdDown) {
        block.inHigh = &high;
        block.control = &control;
        block.inLow = &low;
        block.thresholdUp = thresholdUp;
        block.thresholdDown = thresholdDown;
        AutoSwitch_FiP16_Init(&block);
    }

    FiP16 step(FiP16 c) {
        control = c;
        AutoSwitch_FiP16_Update(&block);
        return block.out;
    }

    FiP16 high = kHigh;
    FiP16 control = 0;
    FiP16 low = kLow;
    AutoSwitch_FiP16 block{};
};

TEST_F(AutoSwitchTest, Init_SelectsInLowAndClearsOutput) {
    block.out = 5;
    start(16384, -16384);
    EXPECT_EQ(block.ID, AutoSwitch_FiP16_ID);
    EXPECT_EQ(block.out, 0);
    EXPECT_EQ(block.selected, &low);
    EXPECT_EQ(block.thresholdUp, 16384);
    EXPECT_EQ(step(0), kLow);  // between the thresholds right after Init
}

TEST_F(AutoSwitchTest, Hysteresis_HoldsChoiceBetweenThresholds) {
    start(16384, -16384);
    const struct {
        FiP16 control;
        FiP16 out;
    } sequence[] = {
        {16384, kHigh},   // reaching the upper threshold switches up
        {16383, kHigh},   // between: held
        {-16384, kHigh},  // at the lower threshold: still held
        {-16385, kLow},   // below it switches down
        {-16384, kLow},   // between: held
        {32767, kHigh},  {-32768, kLow},
    };
    for (const auto& s : sequence) {
        EXPECT_EQ(step(s.control), s.out) << "control " << s.control;
    }
}

TEST_F(AutoSwitchTest, EqualThresholds_ActAsComparator) {
    start(0, 0);
    // With no gap between the thresholds nothing is held: 0 reaches the upper one, -1 is below the
    // lower one.
    EXPECT_EQ(step(0), kHigh);
    EXPECT_EQ(step(-1), kLow);
    EXPECT_EQ(step(0), kHigh);
}

TEST_F(AutoSwitchTest, CrossedThresholds_UpperTestWins) {
    start(0, 100);
    // 50 meets both tests, at least 0 and below 100; -1 meets just the lower one.
    EXPECT_EQ(step(50), kHigh);
    EXPECT_EQ(step(-1), kLow);
}

TEST_F(AutoSwitchTest, ComparesSignedAndPassesMinus32768Unchanged) {
    start(-32768, -32768);
    low = -32768;
    high = -32768;
    EXPECT_EQ(step(-32768), -32768);
    // Both inputs hold the same value, so only the pointer shows which one was chosen.
    EXPECT_EQ(block.selected, &high);
}

TEST_F(AutoSwitchTest, Output_FollowsTheSelectedInputsCurrentValue) {
    start(0, 0);
    step(10);
    high = 4321;
    EXPECT_EQ(step(10), 4321);
}

TEST_F(AutoSwitchTest, Save_KeepsSelectionUntilNextStep) {
    start(16384, -16384);
    step(20000);
    const uint8_t image[] = {0xFF, 0x7F, 0xFF, 0x7F};  // both thresholds 32767
    ASSERT_EQ(AutoSwitch_FiP16_Save(&block, image, sizeof image), 0);
    EXPECT_EQ(block.thresholdUp, 32767);
    EXPECT_EQ(block.thresholdDown, 32767);
    EXPECT_EQ(block.selected, &high);
    // 0 is now below 32767, so the step drops the held choice.
    EXPECT_EQ(step(0), kLow);
}

}  // namespace
