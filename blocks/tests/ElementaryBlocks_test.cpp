/*
 * Steps small signal blocks on their own and checks their exact integer results. A block reads its
 * input through a pointer, so a test wires the pointer to a local variable or to another block's
 * output, calls Init, then Update, and looks at the block's out. Save takes a byte image into the
 * block's parameters; a constant then shows the new value at once, while a gain shows it only
 * after the next Update.
 */
#include <gtest/gtest.h>

#include "Constant_Bool.h"
#include "Constant_FiP16.h"
#include "Gain_FiP16.h"
#include "LoopBreaker_FiP16.h"
#include "Negation_FiP16.h"
#include "TypeConv_FiP16_Bool.h"

namespace {

TEST(NegationUpdate, NegatesAndTurnsMinus32768IntoPlus32767) {
    // The positive range ends at 32767, so +32768 does not exist and -32768 has to land on 32767.
    const FiP16 cases[][2] = {{-32768, 32767}, {32767, -32767}, {0, 0}, {-1, 1}, {1, -1}};
    for (const auto& [x, out] : cases) {
        FiP16 in = x;
        Negation_FiP16 block{};
        block.in = &in;
        Negation_FiP16_Init(&block);
        Negation_FiP16_Update(&block);
        EXPECT_EQ(block.out, out) << x;
    }
}

TEST(TypeConvUpdate, AnyNonZeroInputGivesOne) {
    const struct {
        FiP16 x;
        // -32768 is 0x8000, whose low byte is zero: a conversion that merely cut the input down to
        // a byte would give 0 here.
        Bool out;
    } cases[] = {{-32768, 1}, {0, 0}, {1, 1}, {-1, 1}, {32767, 1}};
    for (const auto& c : cases) {
        FiP16 in = c.x;
        TypeConv_FiP16_Bool block{};
        block.in = &in;
        TypeConv_FiP16_Bool_Init(&block);
        TypeConv_FiP16_Bool_Update(&block);
        EXPECT_EQ(block.out, c.out) << c.x;
    }
}

TEST(LoopBreakerUpdate, PassesInputOnUnchanged) {
    FiP16 in = -32768;
    LoopBreaker_FiP16 block{};
    block.in = &in;
    // A non-zero start value makes the reset by Init visible.
    block.out = 9;
    LoopBreaker_FiP16_Init(&block);
    EXPECT_EQ(block.out, 0);
    LoopBreaker_FiP16_Update(&block);
    EXPECT_EQ(block.out, -32768);
}

// Stepped before its source, the loop breaker hands on the source's previous output:
// a negation fed back through it toggles the sign once per step.
TEST(LoopBreakerUpdate, SteppedBeforeItsSource_DelaysByOneStep) {
    LoopBreaker_FiP16 breaker{};
    Negation_FiP16 negation{};
    breaker.in = &negation.out;
    negation.in = &breaker.out;
    Negation_FiP16_Init(&negation);
    LoopBreaker_FiP16_Init(&breaker);
    // Assigned after both Init calls, so that neither can overwrite it.
    negation.out = 5;  // as if a previous step had produced it
    const FiP16 expected[] = {-5, 5, -5};
    for (FiP16 out : expected) {
        // The breaker has to go first: it picks up 5 and the negation turns it into -5, then it
        // picks up -5 and the negation gives 5. In the opposite order the negation would work on
        // the breaker's older output.
        LoopBreaker_FiP16_Update(&breaker);
        Negation_FiP16_Update(&negation);
        EXPECT_EQ(negation.out, out);
    }
}

// The product is shifted right by gainShift and only then limited to -32767..32767. For example
// 164 * 16384 = 2686976, and shifted by 13 that is 328; -32768 with the same gain gives -65536,
// which is limited to -32767.
TEST(GainUpdate, MultipliesFloorsTheShiftAndSaturates) {
    const struct {
        FiP16 x;
        int16_t gain;
        uint8_t gainShift;
        FiP16 out;
    } cases[] = {
        {-32768, -32768, 0, 32767},  // product 2^30, saturated
        {-32768, 32767, 15, -32767},
        {-1, 1, 1, -1},   // floor, not truncation towards zero
        {-5, 3, 40, -1},  // a count of 32 or more leaves the sign
        {5, 3, 40, 0},
        {-5, 3, 255, -1},
        {164, 0x4000, 13, 328},  // doubling
        {-32768, 0x4000, 13, -32767},
        {100, -7, 0, -700},
        {-32768, 1, 0, -32767},  // -32768 passed at gain 1 still saturates
    };
    for (const auto& c : cases) {
        FiP16 in = c.x;
        Gain_FiP16 block{};
        block.in = &in;
        block.gain = c.gain;
        block.gainShift = c.gainShift;
        Gain_FiP16_Init(&block);
        Gain_FiP16_Update(&block);
        EXPECT_EQ(block.out, c.out) << c.x << " * " << c.gain << " >> " << +c.gainShift;
    }
}

TEST(GainInitAndSave, LeaveOutputUntilNextStep) {
    FiP16 in = 1000;
    Gain_FiP16 block{};
    block.in = &in;
    block.gain = 3;
    block.gainShift = 1;
    Gain_FiP16_Init(&block);
    EXPECT_EQ(block.out, 0);
    EXPECT_EQ(block.gain, 3);
    EXPECT_EQ(block.gainShift, 1);
    Gain_FiP16_Update(&block);
    // Low byte first, the gain is 0x4000 = 16384, followed by the shift 13: a factor of 2 in place
    // of 3 / 2.
    const uint8_t image[] = {0x00, 0x40, 0x0D};
    ASSERT_EQ(Gain_FiP16_Save(&block, image, sizeof image), 0);
    // Still 1000 * 3 >> 1 from the step before Save; the new factor appears with the next Update.
    EXPECT_EQ(block.out, 1500);
    Gain_FiP16_Update(&block);
    EXPECT_EQ(block.out, 2000);
}

TEST(ConstantFiP16, InitAndSaveSetOutputWithoutSaturating) {
    Constant_FiP16 block{};
    block.value = 1234;
    Constant_FiP16_Init(&block);
    EXPECT_EQ(block.out, 1234);
    // 0x8000 read low byte first is -32768, a value the stepped blocks would limit to -32767 but a
    // constant passes on as it is.
    const uint8_t image[] = {0x00, 0x80};
    ASSERT_EQ(Constant_FiP16_Save(&block, image, sizeof image), 0);
    EXPECT_EQ(block.value, -32768);
    EXPECT_EQ(block.out, -32768);
}

TEST(ConstantBool, SaveStoresAnyNonZeroByteAsOneInValueAndOutput) {
    const struct {
        uint8_t byte;
        uint8_t stored;
    } cases[] = {{0x80, 1}, {0x00, 0}, {0x01, 1}, {0xFF, 1}};
    for (const auto& c : cases) {
        Constant_Bool block{};
        // Starts from the opposite of the expected value, so the check fails if Save leaves the
        // old one in place.
        block.value = static_cast<uint8_t>(1 - c.stored);
        Constant_Bool_Init(&block);
        ASSERT_EQ(Constant_Bool_Save(&block, &c.byte, 1), 0);
        EXPECT_EQ(block.value, c.stored) << +c.byte;
        EXPECT_EQ(block.out, c.stored) << +c.byte;
        EXPECT_EQ(block.ID, Constant_Bool_ID);  // the pair store stays off the ID
        // 0xAA is neither 0 nor 1, so a Load that wrote nothing would be noticed.
        uint8_t image = 0xAA;
        uint16_t length = 0;
        ASSERT_EQ(Constant_Bool_Load(&block, &image, &length, 1), 0);
        EXPECT_EQ(image, c.stored);
    }
}

TEST(ConstantBool, InitCopiesValueToOutput) {
    Constant_Bool block{};
    block.value = 1;
    Constant_Bool_Init(&block);
    EXPECT_EQ(block.out, 1);
    EXPECT_EQ(block.value, 1);
}

}  // namespace
