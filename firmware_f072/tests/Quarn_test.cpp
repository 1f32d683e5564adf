// Model B without a board: initialisation, tables, and its signals step by step.
#include "Quarn.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ModelTestSupport.h"
#include "TestedImage.h"

namespace {

// Each test starts from a freshly reset global model. The reference m stays valid because
// resetAndInit assigns into quarnModel and does not replace the object.
class ModelB : public ::testing::Test {
  protected:
    void SetUp() override { modeltest::resetAndInit(); }
    QuarnModel& m = quarnModel;
};

TEST_F(ModelB, Init_SetsIdsOutputsStateAndTables) {
    for (const AutoSwitch_FiP16* s : {&m.triangleSwitch, &m.squareSwitch, &m.frequencySelect}) {
        EXPECT_EQ(s->ID, AutoSwitch_FiP16_ID);
        EXPECT_EQ(s->out, 0);
    }
    // Constants already show their value after Init, before any step, whereas the computed outputs
    // below are still 0.
    for (const Constant_FiP16* c : {&m.slopeUp, &m.integratorStart, &m.sineAmplitude,
                                    &m.baseFrequency, &m.squareLow, &m.squareHigh}) {
        EXPECT_EQ(c->ID, Constant_FiP16_ID);
        EXPECT_EQ(c->out, c->value);
    }
    EXPECT_EQ(m.integratorEnable.ID, Constant_Bool_ID);
    EXPECT_EQ(m.integratorEnable.out, 1);
    EXPECT_EQ(m.triangleIntegrator.ID, I_FiP16_ID);
    EXPECT_EQ(m.triangleDelay.ID, LoopBreaker_FiP16_ID);
    EXPECT_EQ(m.slopeDown.ID, Negation_FiP16_ID);
    EXPECT_EQ(m.doubleFrequency.ID, Gain_FiP16_ID);
    EXPECT_EQ(m.threePhaseSine.ID, Sin3Gen_FiP16_ID);
    EXPECT_EQ(m.sine.ID, SinGen_FiP16_ID);
    EXPECT_EQ(quarnScope.ID, kScopeBlockFunctionId);

    // The accumulator holds the start value with 15 extra fraction bits: 16384 * 32768 =
    // 536870912. Only the accumulator is preset; out stays 0 until the first step, which then
    // gives 16384.
    EXPECT_EQ(m.triangleIntegrator.accumulator, 536870912);
    for (FiP16 out :
         {m.triangleIntegrator.out, m.triangleDelay.out, m.slopeDown.out, m.doubleFrequency.out,
          m.threePhaseSine.outA, m.threePhaseSine.outB, m.threePhaseSine.outC, m.sine.out}) {
        EXPECT_EQ(out, 0);
    }
    // selected points at the out field of the chosen input. It is a starting choice that the first
    // step may change: triangleSwitch starts on slopeUp, yet the slope is -32767 after one step.
    EXPECT_EQ(m.squareSwitch.selected, &m.squareHigh.out);
    EXPECT_EQ(m.frequencySelect.selected, &m.baseFrequency.out);
    EXPECT_EQ(m.triangleSwitch.selected, &m.slopeUp.out);
    EXPECT_EQ(m.inports.button, 0);
    EXPECT_EQ(m.inports.temperature, 0.0f);

    EXPECT_EQ(TableStruct->parameterTable, parameterIdTable);
    EXPECT_EQ(TableStruct->functionTable, blockFunctionTable);
    EXPECT_EQ(TableStruct->inportTable, inportParamIdTable);
    EXPECT_EQ(TableStruct->outportTable, outportParamIdTable);
    EXPECT_EQ(TableStruct->maskTable, maskParamIdTable);
    EXPECT_EQ(TableStruct->scope, &quarnScope);
    EXPECT_EQ(quarnScope.bufferCapacity, 4096u);
}

TEST_F(ModelB, Tables_HoldTheModelsIdsInOrder) {
    // Nine block types and, last, the scope's 0xFFFF. The row after them must have ID 0, the end
    // mark that table searches stop at.
    const uint16_t functionIds[] = {0x003F, 0x0011, 0x01A1, 0x0031, 0x0C81,
                                    0x01B1, 0x13B1, 0x0081, 0x01E1, 0xFFFF};
    for (size_t i = 0; i < std::size(functionIds); ++i) {
        EXPECT_EQ(blockFunctionTable[i].ID, functionIds[i]) << i;
    }
    EXPECT_EQ(blockFunctionTable[std::size(functionIds)].ID, 0);

    // Parameter IDs 1 to 16 are dense, so the row index is the ID minus 1. The addresses matter as
    // much as the IDs: the block services accept only objects listed in this table.
    const void* byId[] = {
        &m.sineAmplitude,   &m.squareSwitch,     &m.frequencySelect, &m.baseFrequency,
        &m.doubleFrequency, &m.squareLow,        &m.squareHigh,      &m.triangleSwitch,
        &m.slopeUp,         &m.integratorEnable, &m.integratorStart, &m.triangleIntegrator,
        &m.triangleDelay,   &m.slopeDown,        &m.threePhaseSine,  &m.sine};
    for (uint16_t id = 1; id <= 16; ++id) {
        EXPECT_EQ(parameterIdTable[id - 1].ID, id);
        EXPECT_EQ(parameterIdTable[id - 1].blockObject, byId[id - 1]);
    }
    // The scope takes 21 because 17 to 20 belong to the inports and outports, which share the same
    // number range.
    EXPECT_EQ(parameterIdTable[16].ID, 21);
    EXPECT_EQ(parameterIdTable[16].blockObject, &quarnScope);
    EXPECT_EQ(parameterIdTable[17].ID, 0);

    EXPECT_EQ(inportParamIdTable[0].ID, 17);
    EXPECT_EQ(inportParamIdTable[0].size, 2);
    EXPECT_EQ(inportParamIdTable[0].address, &m.inports.button);
    EXPECT_EQ(inportParamIdTable[1].ID, 18);
    EXPECT_EQ(inportParamIdTable[1].size, 4);
    EXPECT_EQ(inportParamIdTable[1].address, &m.inports.temperature);
    EXPECT_EQ(inportParamIdTable[2].ID, 0);
    EXPECT_EQ(outportParamIdTable[0].ID, 19);
    EXPECT_EQ(outportParamIdTable[0].size, 2);
    // An inport row holds the address of the value itself, but an outport row holds the address of
    // a pointer to it, hence the extra dereference before comparing with the switch's output.
    EXPECT_EQ(*static_cast<const FiP16* const*>(outportParamIdTable[0].address),
              &m.squareSwitch.out);
    EXPECT_EQ(outportParamIdTable[1].ID, 20);
    EXPECT_EQ(*static_cast<const FiP16* const*>(outportParamIdTable[1].address),
              &m.triangleSwitch.out);
    EXPECT_EQ(outportParamIdTable[2].ID, 0);
    EXPECT_EQ(maskParamIdTable[0].ID, 0);
}

TEST_F(ModelB, FirstStep_MatchesTheWorkedValues) {
    Quarn_Update();
    // The doubled frequency, 2 * 164 = 328, is computed even while the button selects the base
    // frequency of 164.
    EXPECT_EQ(m.doubleFrequency.out, 328);
    EXPECT_EQ(m.frequencySelect.out, 164);
    EXPECT_EQ(m.sine.out, 52);
    EXPECT_EQ(m.sine.phase, 33);
    // The three phases sum to zero: 52 - 14214 + 14162 = 0.
    EXPECT_EQ(m.threePhaseSine.outA, 52);
    EXPECT_EQ(m.threePhaseSine.outB, -14214);
    EXPECT_EQ(m.threePhaseSine.outC, 14162);
    EXPECT_EQ(m.triangleIntegrator.out, 16384);
    EXPECT_EQ(*m.outports.slope, -32767);
    EXPECT_EQ(*m.outports.led, 0);
}

// One button level and what it must cause: the sine's phase advance per step, in 1/65536 of a
// turn, and the first steps at which the LED output goes from 0 to 32767 and back.
struct LedCase {
    FiP16 button;
    uint16_t phaseStep;
    int rise;
    int fall;
};

class ModelBLed : public ModelB, public ::testing::WithParamInterface<LedCase> {};

TEST_P(ModelBLed, Button_SelectsTheSineFrequency) {
    const LedCase c = GetParam();
    m.inports.button = c.button;
    int rise = 0;
    int fall = 0;
    // 2000 steps just cover the slow case's fall at 1986. The fast case rises a second time within
    // them, so rise and fall keep only their first step.
    for (int step = 1; step <= 2000; ++step) {
        const uint16_t phase = m.sine.phase;
        const FiP16 before = *m.outports.led;
        Quarn_Update();
        // The cast keeps the difference right when the 16-bit phase wraps: from 65505 to 2 it is
        // still 33.
        ASSERT_EQ(static_cast<uint16_t>(m.sine.phase - phase), c.phaseStep) << step;
        if (before == 0 && *m.outports.led == 32767 && rise == 0) {
            rise = step;
        }
        if (before == 32767 && *m.outports.led == 0 && fall == 0) {
            fall = step;
        }
    }
    EXPECT_EQ(rise, c.rise);
    EXPECT_EQ(fall, c.fall);
}

// 16383 and 16384 sit on either side of the switching threshold. The LED rises when the phase
// passes half a turn, 32768, and falls when it wraps at 65536: 993 * 33 = 32769 and 1986 * 33 =
// 65538, or 497 * 66 = 32802 and 993 * 66 = 65538.
INSTANTIATE_TEST_SUITE_P(Levels, ModelBLed,
                         ::testing::Values(LedCase{0, 33, 993, 1986}, LedCase{16383, 33, 993, 1986},
                                           LedCase{16384, 66, 497, 993},
                                           LedCase{32767, 66, 497, 993}));

TEST_F(ModelB, Slope_TurnsEvery202StepsWhateverTheButtonDoes) {
    FiP16 lowest = 0;
    FiP16 highest = 0;
    for (int step = 1; step <= 2020; ++step) {
        // The button flips every 150 steps, out of time with the 202-step turns, so an influence
        // on the triangle would shift a turn.
        m.inports.button = (step / 150) % 2 == 0 ? 0 : 0x7FFF;
        const FiP16 before = *m.outports.slope;
        Quarn_Update();
        // Extremes are taken only from the second turn on, since the first ramp starts at the
        // preset 16384 and not at a turning point.
        if (step >= 404) {
            lowest = std::min(lowest, m.triangleIntegrator.out);
            highest = std::max(highest, m.triangleIntegrator.out);
        }
        // Step 1 is left out because the slope then goes from its initial 0 to -32767, which is
        // not a turn.
        const bool turned = step > 1 && *m.outports.slope != before;
        EXPECT_EQ(turned, step % 202 == 0) << "step " << step;
        if (step == 202) {
            EXPECT_EQ(*m.outports.slope, 32767);
        }
    }
    EXPECT_EQ(lowest, -16579);
    EXPECT_EQ(highest, 16547);
}

TEST_F(ModelB, SaveOfDoubleFrequency_ActsFromTheNextStep) {
    m.inports.button = 0x7FFF;
    Quarn_Update();
    ASSERT_EQ(m.doubleFrequency.out, 328);
    // The gain's low byte comes first: 0x4000 = 16384. With shift 12 the factor is 16384 / 4096 =
    // 4, so 164 becomes 656.
    const uint8_t image[] = {0x00, 0x40, 0x0C};  // gain 16384, gainShift 12
    ASSERT_EQ(modeltest::saveParameter(5, image, sizeof(image)), 0);
    // Save changes the parameters only; the output keeps its old value until the block is stepped
    // again.
    EXPECT_EQ(m.doubleFrequency.out, 328);
    const uint16_t phase = m.sine.phase;
    Quarn_Update();
    EXPECT_EQ(m.doubleFrequency.out, 656);
    EXPECT_EQ(static_cast<uint16_t>(m.sine.phase - phase), 131);
}

}  // namespace
