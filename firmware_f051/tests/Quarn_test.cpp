// Model A without a board: initialisation, tables, and its signals step by step.
#include "Quarn.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ModelTestSupport.h"
#include "TestedImage.h"

namespace {

class ModelA : public ::testing::Test {
  protected:
    void SetUp() override { modeltest::resetAndInit(); }
    // Refers to the global itself; resetAndInit assigns into that object, so the reference and the
    // block addresses stay valid.
    QuarnModel& m = quarnModel;
};

TEST_F(ModelA, Init_SetsIdsOutputsStateAndTables) {
    EXPECT_EQ(m.triangleSwitch.ID, AutoSwitch_FiP16_ID);
    EXPECT_EQ(m.squareSwitch.ID, AutoSwitch_FiP16_ID);
    for (const Constant_FiP16* c : {&m.slopeUp, &m.integratorStart, &m.sineAmplitude,
                                    &m.sineFrequency, &m.squareLow, &m.squareHigh}) {
        EXPECT_EQ(c->ID, Constant_FiP16_ID);
        // Constants already show their value after Init, before any step.
        EXPECT_EQ(c->out, c->value);
    }
    EXPECT_EQ(m.integratorEnable.ID, Constant_Bool_ID);
    EXPECT_EQ(m.integratorEnable.out, 1);
    EXPECT_EQ(m.triangleIntegrator.ID, I_FiP16_ID);
    EXPECT_EQ(m.triangleDelay.ID, LoopBreaker_FiP16_ID);
    EXPECT_EQ(m.slopeDown.ID, Negation_FiP16_ID);
    EXPECT_EQ(m.threePhaseSine.ID, Sin3Gen_FiP16_ID);
    EXPECT_EQ(m.sine.ID, SinGen_FiP16_ID);
    EXPECT_EQ(m.squareBool.ID, TypeConv_FiP16_Bool_ID);
    EXPECT_EQ(quarnScope.ID, kScopeBlockFunctionId);

    // The accumulator holds the start value 16384 scaled by 32768, while the integrator's out
    // stays 0 until the first update.
    EXPECT_EQ(m.triangleIntegrator.accumulator, 536870912);
    for (FiP16 out : {m.triangleSwitch.out, m.squareSwitch.out, m.triangleIntegrator.out,
                      m.triangleDelay.out, m.slopeDown.out, m.threePhaseSine.outA,
                      m.threePhaseSine.outB, m.threePhaseSine.outC, m.sine.out}) {
        EXPECT_EQ(out, 0);
    }
    EXPECT_EQ(m.squareBool.out, 0);
    // Both switches must point at a source before the first step.
    EXPECT_EQ(m.triangleSwitch.selected, &m.slopeUp.out);
    EXPECT_EQ(m.squareSwitch.selected, &m.squareHigh.out);

    EXPECT_EQ(TableStruct->parameterTable, parameterIdTable);
    EXPECT_EQ(TableStruct->functionTable, blockFunctionTable);
    EXPECT_EQ(TableStruct->inportTable, inportParamIdTable);
    EXPECT_EQ(TableStruct->outportTable, outportParamIdTable);
    EXPECT_EQ(TableStruct->maskTable, maskParamIdTable);
    EXPECT_EQ(TableStruct->scope, &quarnScope);
    EXPECT_EQ(quarnScope.buffer, ScopeArray);
    EXPECT_EQ(quarnScope.bufferCapacity, 3000u);
}

TEST_F(ModelA, Tables_HoldTheModelsIdsInOrder) {
    // The expected row order of the function table; the row after the last one listed must be the
    // terminator, with ID 0 and a null Save.
    const uint16_t functionIds[] = {0x003F, 0x01A1, 0x00B8, 0x0031, 0x0C81,
                                    0x01B1, 0x13B1, 0x0081, 0x01E1, 0xFFFF};
    for (size_t i = 0; i < std::size(functionIds); ++i) {
        EXPECT_EQ(blockFunctionTable[i].ID, functionIds[i]) << i;
        EXPECT_NE(blockFunctionTable[i].Load, nullptr);
    }
    EXPECT_EQ(blockFunctionTable[std::size(functionIds)].ID, 0);
    EXPECT_EQ(blockFunctionTable[std::size(functionIds)].Save, nullptr);

    // Block objects in Init order 1..15, then the scope, each found by its own ID.
    const void* byId[] = {&m.sineAmplitude,   &m.squareSwitch,
                          &m.sineFrequency,   &m.squareLow,
                          &m.squareHigh,      &m.triangleSwitch,
                          &m.slopeUp,         &m.integratorEnable,
                          &m.integratorStart, &m.triangleIntegrator,
                          &m.triangleDelay,   &m.slopeDown,
                          &m.threePhaseSine,  &m.sine,
                          &m.squareBool};
    // IDs 1 to 15 sit in rows 0 to 14 without gaps, so the row is the ID minus one.
    for (uint16_t id = 1; id <= 15; ++id) {
        EXPECT_EQ(parameterIdTable[id - 1].ID, id);
        EXPECT_EQ(parameterIdTable[id - 1].blockObject, byId[id - 1]);
    }
    // The scope's ID jumps to 20 because 16 to 19 belong to the inports and outports checked
    // below.
    EXPECT_EQ(parameterIdTable[15].ID, 20);
    EXPECT_EQ(parameterIdTable[15].blockObject, &quarnScope);
    EXPECT_EQ(parameterIdTable[16].ID, 0);
    EXPECT_EQ(parameterIdTable[16].blockObject, nullptr);

    EXPECT_EQ(inportParamIdTable[0].ID, 16);
    EXPECT_EQ(inportParamIdTable[0].size, 1);
    EXPECT_EQ(inportParamIdTable[0].address, &m.inports.button);
    EXPECT_EQ(inportParamIdTable[1].ID, 17);
    EXPECT_EQ(inportParamIdTable[1].size, 2);
    EXPECT_EQ(inportParamIdTable[1].address, &m.inports.temperature);
    EXPECT_EQ(inportParamIdTable[2].ID, 0);
    EXPECT_EQ(outportParamIdTable[0].ID, 18);
    EXPECT_EQ(outportParamIdTable[0].size, 1);
    // An inport's address is that of the value itself, but an outport's is that of the pointer to
    // its source, while its size is still that of the Bool.
    EXPECT_EQ(outportParamIdTable[0].address, &m.outports.ledA);
    EXPECT_EQ(outportParamIdTable[1].ID, 19);
    EXPECT_EQ(outportParamIdTable[1].address, &m.outports.ledB);
    EXPECT_EQ(outportParamIdTable[2].ID, 0);
    EXPECT_EQ(maskParamIdTable[0].ID, 0);
    // One dereference of the table's address yields the source: ledA reads squareBool's output and
    // ledB reads the button inport directly.
    EXPECT_EQ(*static_cast<const Bool* const*>(outportParamIdTable[0].address), &m.squareBool.out);
    EXPECT_EQ(*static_cast<const Bool* const*>(outportParamIdTable[1].address), &m.inports.button);
}

TEST_F(ModelA, FirstSteps_MatchTheWorkedValues) {
    Quarn_Update();
    EXPECT_EQ(m.triangleIntegrator.out, 16384);
    EXPECT_EQ(m.triangleSwitch.out, -32767);
    EXPECT_EQ(m.sine.out, 82);
    EXPECT_EQ(m.sine.phase, 52);
    EXPECT_EQ(m.threePhaseSine.outA, 82);
    // The three phases sum to zero: 82 - 14229 + 14147 = 0.
    EXPECT_EQ(m.threePhaseSine.outB, -14229);
    EXPECT_EQ(m.threePhaseSine.outC, 14147);
    EXPECT_EQ(m.squareSwitch.out, 0);
    EXPECT_EQ(m.squareBool.out, 0);

    Quarn_Update();
    EXPECT_EQ(m.triangleIntegrator.out, 16384);  // step 1 integrated the delay's 0
    // Step 2 subtracts 164 * 32767 = 5373788 from 536870912. The output of that step is still
    // 16384, as it is taken from the accumulator before the change; the new value, 531497124 /
    // 32768 = 16220, appears in step 3.
    EXPECT_EQ(m.triangleIntegrator.accumulator, 531497124);
    Quarn_Update();
    EXPECT_EQ(m.triangleIntegrator.out, 16220);
}

TEST_F(ModelA, Triangle_TurnsEvery202StepsWithinItsSpan) {
    FiP16 lowest = 0;
    FiP16 highest = 0;
    for (int step = 1; step <= 2020; ++step) {
        const FiP16 before = m.triangleSwitch.out;
        Quarn_Update();
        // Extremes are gathered once the first full period of 2 * 202 steps is over, so the
        // start-up does not count.
        if (step >= 404) {
            lowest = std::min(lowest, m.triangleIntegrator.out);
            highest = std::max(highest, m.triangleIntegrator.out);
        }
        // Step 1 is left out because the switch output then goes from its initial 0 to -32767,
        // which is a change but not a turn.
        const bool turned = step > 1 && m.triangleSwitch.out != before;
        // Checks both ways: a turn at every multiple of 202 and at no other step.
        EXPECT_EQ(turned, step % 202 == 0) << "step " << step;
        if (step == 202) {
            EXPECT_EQ(m.triangleSwitch.out, 32767);
            // Steps 3 to 202 are 200 falls of about 163.995 each: 16384 - 32799 = -16415.
            EXPECT_EQ(m.triangleIntegrator.out, -16415);
        }
        if (step == 404) {
            EXPECT_EQ(m.triangleSwitch.out, -32767);
            EXPECT_EQ(m.triangleIntegrator.out, 16384);
        }
    }
    // The peaks lie one step beyond the values at the turns, about 164 further (-16415 to -16579),
    // because the reversed slope reaches the integrator through the delay.
    EXPECT_EQ(lowest, -16579);
    EXPECT_EQ(highest, 16547);
}

TEST_F(ModelA, LedA_RisesAtStep631AndFallsAtStep1261) {
    int rise = 0;
    int fall = 0;
    for (int step = 1; step <= 1300; ++step) {
        const Bool before = *m.outports.ledA;
        Quarn_Update();
        // Only the first edge is kept; 0 means none seen yet, which works because steps count from
        // 1.
        if (before == 0 && *m.outports.ledA == 1 && rise == 0) {
            rise = step;
        }
        if (before == 1 && *m.outports.ledA == 0 && fall == 0) {
            fall = step;
        }
    }
    // The steps agree with a 16-bit phase gaining 52 a step: 630 * 52 = 32760 is still below half
    // range and 631 * 52 = 32812 is past it; 1260 * 52 = 65520 has not wrapped and 1261 * 52 =
    // 65572 has.
    EXPECT_EQ(rise, 631);
    EXPECT_EQ(fall, 1261);
}

TEST_F(ModelA, LedB_ExportsTheButtonOfTheSameStep) {
    // Returns to 1 after 0, so both directions of change are covered.
    for (Bool button : {Bool{1}, Bool{0}, Bool{1}}) {
        m.inports.button = button;
        Quarn_Update();
        EXPECT_EQ(*m.outports.ledB, button);
    }
}

TEST_F(ModelA, SaveOfSineFrequency_DoublesThePhaseStepFromTheNextStep) {
    Quarn_Update();
    ASSERT_EQ(m.sine.phase, 52);
    // Low byte first: 0x0206.
    const uint8_t image[] = {0x06, 0x02};  // 518
    // Parameter ID 3 is sineFrequency; a result of 0 means that both table lookups and the row's
    // Save succeeded.
    ASSERT_EQ(modeltest::saveParameter(3, image, sizeof(image)), 0);
    const uint16_t sinePhase = m.sine.phase;
    const uint16_t threePhase = m.threePhaseSine.phase;
    Quarn_Update();
    // The subtraction is done in int, so the cast back to uint16_t keeps the step right across a
    // wrap: from 65520 to 88 it gives 104, not -65432.
    EXPECT_EQ(static_cast<uint16_t>(m.sine.phase - sinePhase), 104);
    // The three-phase generator takes the same frequency constant, so one write changes both.
    EXPECT_EQ(static_cast<uint16_t>(m.threePhaseSine.phase - threePhase), 104);
}

}  // namespace
