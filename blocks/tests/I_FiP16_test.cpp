/*
 * Tests an integrator whose accumulator holds the output value times 32768. An enabled step
 * outputs the old accumulator, shifted down and saturated, and then adds the increment from input,
 * gain and shift. The first enabled step after a disabled one starts from the initial value
 * instead, which the block detects through the enable byte it remembers. The fixture owns the
 * three input signals, so a test changes a signal by assigning to a member, and either forces the
 * state before a step or lets steps follow on from each other.
 */
#include "I_FiP16.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();

class IntegratorTest : public ::testing::Test {
  protected:
    // The pointers are wired before Init because Init already reads the initial value through one
    // of them.
    IntegratorTest() {
        block.in = &in;
        block.initValue = &initValue;
        block.enable = &enable;
        I_FiP16_Init(&block);
    }

    // One step from a given accumulator and previous enable byte.
    void stepFrom(int32_t accumulator, uint8_t enablePrev) {
        block.accumulator = accumulator;
        block.enablePrev = enablePrev;
        I_FiP16_Update(&block);
    }

    FiP16 in = 0;
    FiP16 initValue = 0;
    Bool enable = 1;
    I_FiP16 block{};
};

TEST_F(IntegratorTest, Init_LoadsAccumulatorFromInitialValueAndKeepsParameters) {
    // -32768 * 32768 = -1073741824: Init loads the value unlimited, and the limit comes into play
    // only in a step.
    initValue = -32768;
    block.gain = 164;
    block.gainShift = 15;
    block.out = 99;
    block.enablePrev = 1;
    I_FiP16_Init(&block);
    EXPECT_EQ(block.accumulator, -1073741824);
    EXPECT_EQ(block.out, 0);
    EXPECT_EQ(block.enablePrev, 0);
    EXPECT_EQ(block.gain, 164);
    EXPECT_EQ(block.gainShift, 15);
}

TEST_F(IntegratorTest, Disabled_OutputsZeroAndKeepsAccumulator) {
    in = 1000;
    // With a non-zero input and gain, an accumulator that went on integrating while disabled would
    // show.
    block.gain = 1;
    block.out = 77;
    enable = 0;
    stepFrom(123456, 1);
    EXPECT_EQ(block.out, 0);
    EXPECT_EQ(block.accumulator, 123456);
    EXPECT_EQ(block.enablePrev, 0);
}

TEST_F(IntegratorTest, AnyNonZeroEnableByteEnablesAndIsRemembered) {
    // The byte is remembered as it came, not reduced to 1, so what matters in the next step is
    // whether it is zero.
    for (Bool byte : {Bool{2}, Bool{255}}) {
        enable = byte;
        initValue = 100;
        stepFrom(0, 0);
        EXPECT_EQ(block.out, 100) << +byte;
        EXPECT_EQ(block.enablePrev, byte);
    }
}

// The increment is x * gain shifted left by (15 - gainShift) modulo 256, in 32 bits.
// From an accumulator of 0 in a continuing enabled step it is the new accumulator.
TEST_F(IntegratorTest, Increment_ShiftsProductLeftByFifteenMinusGainShiftWrapping) {
    const struct {
        FiP16 x;
        int16_t gain;
        uint8_t gainShift;
        int32_t increment;
    } cases[] = {
        {1, 1, 0, 32768},
        {1, 1, 15, 1},
        {-1, 1, 15, -1},
        {1, 1, 16, 0},           // count 255
        {1, 1, 239, 0},          // count 32
        {1, 1, 240, kInt32Min},  // count 31
        {1, 1, 255, 65536},      // count 16
        {-32768, -32768, 0, 0},  // 2^30 * 2^15 wraps to 0
        {32767, 164, 15, 5373788},
    };
    for (const auto& c : cases) {
        in = c.x;
        block.gain = c.gain;
        block.gainShift = c.gainShift;
        // A previous enable of 1 makes this a continuing step; with 0 the accumulator would be
        // reloaded from initValue first.
        stepFrom(0, 1);
        EXPECT_EQ(block.accumulator, c.increment)
            << c.x << " * " << c.gain << " shift " << +c.gainShift;
        // The output comes from the accumulator before the addition, which is 0 here whatever the
        // increment.
        EXPECT_EQ(block.out, 0);
    }
}

struct StepCase {
    const char* what;
    uint8_t enablePrev;
    FiP16 initValue;
    FiP16 x;  // with gain 1 and gainShift 15 the increment is x itself
    int32_t accumulatorBefore;
    FiP16 out;
    int32_t accumulatorAfter;
};

// The limit is 32767 * 32768 = 1073709056. In these rows the new accumulator is pulled back only
// if the old one, shifted down by 15, was outside -32767..32767 and the sum is still beyond the
// limit. From 1073741824 a fall of 100 is not enough and the limit is stored; from -1073709057 a
// rise of 100 gives -1073708957, back inside, and is kept.
TEST_F(IntegratorTest, Step_OutputsOldAccumulatorAndLimitsOnlyAfterTheFact) {
    const StepCase cases[] = {
        {"first step outputs the initial value", 0, 16384, 0, 999, 16384, 536870912},
        {"first step with -32768", 0, -32768, 0, 999, -32767, -1073709056},
        {"first step with -32768 and a rise", 0, -32768, 100, 999, -32767, -1073709056},
        {"inside range: no limit", 1, 0, 100, 1073709056, 32767, 1073709156},
        {"just below 2^30: h 32767, no limit", 1, 0, 100, 1073741823, 32767, 1073741923},
        {"at 2^30 rising: pulled back", 1, 0, 100, 1073741824, 32767, 1073709056},
        {"at 2^30 falling: pulled back", 1, 0, -100, 1073741824, 32767, 1073709056},
        {"below range falling: pulled back", 1, 0, -100, -1073709057, -32767, -1073709056},
        {"below range rising: kept", 1, 0, 100, -1073709057, -32767, -1073708957},
        {"at lower limit: no limit", 1, 0, -100, -1073709056, -32767, -1073709156},
        {"floor of the old accumulator", 1, 0, 0, -1, -1, -1},
    };
    block.gain = 1;
    block.gainShift = 15;
    for (const auto& c : cases) {
        initValue = c.initValue;
        in = c.x;
        stepFrom(c.accumulatorBefore, c.enablePrev);
        EXPECT_EQ(block.out, c.out) << c.what;
        EXPECT_EQ(block.accumulator, c.accumulatorAfter) << c.what;
    }
}

TEST_F(IntegratorTest, FirstEnabledStep_AddsIncrementToInitialValue) {
    initValue = 16384;
    in = 32767;
    block.gain = 164;
    block.gainShift = 15;
    stepFrom(0, 0);
    EXPECT_EQ(block.out, 16384);
    // 16384 * 32768 = 536870912, plus 32767 * 164 = 5373788.
    EXPECT_EQ(block.accumulator, 542244700);
}

TEST_F(IntegratorTest, Steps_IntegrateForwardEulerAndReloadOnReEnable) {
    // Set after the fixture's Init, yet the first output is 10, because the first enabled step
    // reloads the initial value.
    initValue = 10;
    in = 3;
    block.gain = 1;
    block.gainShift = 0;  // +3 raw units per step
    const FiP16 expected[] = {10, 13, 16, 19};
    for (FiP16 out : expected) {
        // Calls Update directly, as stepFrom would overwrite the state that has to carry over
        // between steps.
        I_FiP16_Update(&block);
        EXPECT_EQ(block.out, out);
    }
    enable = 0;
    I_FiP16_Update(&block);
    EXPECT_EQ(block.out, 0);
    enable = 1;
    // Takes effect because the disabled step in between cleared the remembered enable; the old
    // accumulator is dropped.
    initValue = -5;
    I_FiP16_Update(&block);
    EXPECT_EQ(block.out, -5);
    I_FiP16_Update(&block);
    EXPECT_EQ(block.out, -2);
}

TEST_F(IntegratorTest, Save_LeavesAccumulatorAndEnableMemory) {
    block.accumulator = 4242;
    block.enablePrev = 7;
    // Gain 0x1234 with the low byte first, then the shift.
    const uint8_t image[] = {0x34, 0x12, 0x05};
    ASSERT_EQ(I_FiP16_Save(&block, image, sizeof image), 0);
    EXPECT_EQ(block.gain, 0x1234);
    EXPECT_EQ(block.gainShift, 5);
    EXPECT_EQ(block.accumulator, 4242);
    EXPECT_EQ(block.enablePrev, 7);
}

}  // namespace
