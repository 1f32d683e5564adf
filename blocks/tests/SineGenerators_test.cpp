/*
 * Tests the one-output and the three-output sine generator against exact values. A step first
 * advances the 16-bit phase by the rounded product of frequency and frequencyScale, then looks up
 * the sine at the new phase, scales it by the amplitude, adds the offset and saturates. The phase
 * runs on from step to step, with 65536 as one full turn. The tests therefore set it by hand after
 * Init, which clears it, and check that Save leaves it alone.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "Sin3Gen_FiP16.h"
#include "SinGen_FiP16.h"

namespace {

// One step: the phase before it, the signals and parameters, and the phase and output expected
// after it.
struct SinGenCase {
    const char* what;
    FiP16 amplitude;
    FiP16 frequency;
    int16_t frequencyScale;
    int16_t phaseShift;
    int16_t offset;
    uint16_t phaseBefore;
    uint16_t phaseAfter;
    FiP16 out;
};

// The increment is frequency * frequencyScale / 32768, rounded: 262 * 6554 = 1717148 gives 52.4,
// so 52. The sine there is 163, and at amplitude 0x4000, a half, that is 81.5, rounded up to 82.
// Increments 33 and 66 come from 32.8 and 65.6, which plain truncation would turn into 32 and 65.
TEST(SinGenUpdate, AdvancesPhaseThenOutputsScaledSineSaturated) {
    const SinGenCase cases[] = {
        {"quarter turn", 32767, 0, 0, 0, 0, 16384, 16384, 32766},
        {"amplitude -32768", -32768, 0, 0, 0, 0, 16384, 16384, -32767},
        {"offset pushes above range", 32767, 0, 0, 0, 32767, 16384, 16384, 32767},
        {"offset -32768 never gives -32768", 32767, 0, 0, 0, -32768, 49152, 49152, -32767},
        {"output at the new phase", 0x4000, 262, 6554, 0, 0, 0, 52, 82},
        {"negative frequency turns backwards", 0x4000, -262, 6554, 0, 0, 0, 65484, -82},
        {"phase shift gives the cosine", 32767, 0, 0, 0x4000, 0, 0, 0, 32766},
        {"phase shift taken as 16-bit pattern", 32767, 0, 0, -16384, 0, 0, 0, -32766},
        {"frequency -32768 with scale -32768", 0, -32768, -32768, 0, 0, 0, 32768, 0},
        {"increment 33", 0, 164, 6554, 0, 0, 0, 33, 0},
        {"increment 66", 0, 328, 6554, 0, 0, 0, 66, 0},
        {"phase wraps", 0, 262, 6554, 0, 0, 65500, 16, 0},
    };
    for (const auto& c : cases) {
        FiP16 amplitude = c.amplitude;
        FiP16 frequency = c.frequency;
        SinGen_FiP16 block{};
        block.amplitude = &amplitude;
        block.frequency = &frequency;
        block.frequencyScale = c.frequencyScale;
        block.phaseShift = c.phaseShift;
        block.offset = c.offset;
        SinGen_FiP16_Init(&block);
        // Has to follow Init, which would set the phase back to 0.
        block.phase = c.phaseBefore;
        SinGen_FiP16_Update(&block);
        EXPECT_EQ(block.phase, c.phaseAfter) << c.what;
        EXPECT_EQ(block.out, c.out) << c.what;
    }
}

TEST(SinGenInit, ResetsOutputAndPhaseButKeepsParameters) {
    FiP16 amplitude = 1000;
    SinGen_FiP16 block{};
    block.amplitude = &amplitude;
    // One variable serves as both signals, as the test makes no step and only needs valid
    // pointers.
    block.frequency = &amplitude;
    block.out = 5;
    block.phase = 1234;
    block.frequencyScale = 7;
    block.phaseShift = 8;
    block.offset = 9;
    SinGen_FiP16_Init(&block);
    EXPECT_EQ(block.out, 0);
    EXPECT_EQ(block.phase, 0);
    EXPECT_EQ(block.frequencyScale, 7);
    EXPECT_EQ(block.phaseShift, 8);
    EXPECT_EQ(block.offset, 9);
}

TEST(SinGenSave, KeepsThePhaseRunning) {
    FiP16 amplitude = 0x4000;
    FiP16 frequency = 262;
    SinGen_FiP16 block{};
    block.amplitude = &amplitude;
    block.frequency = &frequency;
    block.frequencyScale = 6554;
    SinGen_FiP16_Init(&block);
    SinGen_FiP16_Update(&block);
    // Low byte first, 0x9A, 0x19 is 0x199A = 6554, the scale already in use; the zeros match the
    // other parameters.
    const uint8_t image[] = {0x9A, 0x19, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(SinGen_FiP16_Save(&block, image, sizeof image), 0);
    // A phase reset by Save would make the sine jump whenever a parameter is changed during
    // operation.
    EXPECT_EQ(block.phase, 52);
    EXPECT_EQ(block.out, 82);
}

// As SinGenCase, but without a phase shift and with three outputs that share one phase.
struct Sin3GenCase {
    const char* what;
    FiP16 amplitude;
    FiP16 frequency;
    int16_t frequencyScale;
    int16_t offset;
    uint16_t phaseBefore;
    uint16_t phaseAfter;
    FiP16 outA;
    FiP16 outB;
    FiP16 outC;
};

// outB lags outA by a third of a turn and outC leads it by as much: at phase 0 they sit near
// -0.866 and +0.866 of the amplitude. Saturation acts on one output at a time: with offset 32767
// only outA is limited, while outB and outC stay at 16385.
TEST(Sin3GenUpdate, OutputsThreeSinesAThirdOfATurnApart) {
    const Sin3GenCase cases[] = {
        {"phase 0", 32767, 0, 0, 0, 0, 0, 0, -28375, 28374},
        {"one step from 0", 0x4000, 262, 6554, 0, 0, 52, 82, -14229, 14147},
        {"outA saturates with offset", 32767, 0, 0, 32767, 16384, 16384, 32767, 16385, 16385},
        {"outA never -32768", -32768, 0, 0, -32768, 16384, 16384, -32767, -16386, -16386},
    };
    for (const auto& c : cases) {
        FiP16 amplitude = c.amplitude;
        FiP16 frequency = c.frequency;
        Sin3Gen_FiP16 block{};
        block.amplitude = &amplitude;
        block.frequency = &frequency;
        block.frequencyScale = c.frequencyScale;
        block.offset = c.offset;
        Sin3Gen_FiP16_Init(&block);
        block.phase = c.phaseBefore;
        Sin3Gen_FiP16_Update(&block);
        EXPECT_EQ(block.phase, c.phaseAfter) << c.what;
        EXPECT_EQ(block.outA, c.outA) << c.what;
        EXPECT_EQ(block.outB, c.outB) << c.what;
        EXPECT_EQ(block.outC, c.outC) << c.what;
    }
}

TEST(Sin3GenInit, ResetsOutputsAndPhaseButKeepsParameters) {
    FiP16 signal = 1000;
    Sin3Gen_FiP16 block{};
    block.amplitude = &signal;
    block.frequency = &signal;
    // Distinct non-zero values, so a field that Init misses or clears by mistake can be told from
    // the others.
    block.outA = 1;
    block.outB = 2;
    block.outC = 3;
    block.phase = 4;
    block.frequencyScale = 5;
    block.offset = 6;
    Sin3Gen_FiP16_Init(&block);
    EXPECT_EQ(block.outA, 0);
    EXPECT_EQ(block.outB, 0);
    EXPECT_EQ(block.outC, 0);
    EXPECT_EQ(block.phase, 0);
    EXPECT_EQ(block.frequencyScale, 5);
    EXPECT_EQ(block.offset, 6);
}

TEST(Sin3GenSave, RefusesTheSinGenImageLength) {
    Sin3Gen_FiP16 block{};
    block.frequencyScale = 5;
    // Six bytes fit the three 16-bit parameters of SinGen, but this block has only two. Save
    // returns 1 and the old scale stays, so a refused image is not applied in part.
    const uint8_t image[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(Sin3Gen_FiP16_Save(&block, image, sizeof image), 1);
    EXPECT_EQ(block.frequencyScale, 5);
}

}  // namespace
