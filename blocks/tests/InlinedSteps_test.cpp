// A model's step calls each block's Update by name, and the compiler inlines it into
// one flattened function; the services step a block through its table row, the
// out-of-line copy. Both forms must compute the same: two copies of one small model
// that uses every stepped block type, one stepped each way, over inputs and
// parameters that reach the saturation, wrap-around and shift-count edges.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "AutoSwitch_FiP16.h"
#include "Gain_FiP16.h"
#include "I_FiP16.h"
#include "LoopBreaker_FiP16.h"
#include "Negation_FiP16.h"
#include "Sin3Gen_FiP16.h"
#include "SinGen_FiP16.h"
#include "TypeConv_FiP16_Bool.h"

namespace {

// Both models point at one Inputs object, so a single assignment feeds them the same signal. It
// has to outlive the models.
struct Inputs {
    FiP16 a = 0;
    FiP16 b = 0;
    FiP16 c = 0;
    Bool flag = 1;
};

// The blocks hold pointers to outputs of their sibling members. A copied Model would still read
// the outputs of the one it was copied from, so each copy is built through the constructor.
struct Model {
    LoopBreaker_FiP16 delay{};
    Gain_FiP16 gain{};
    SinGen_FiP16 sine{};
    AutoSwitch_FiP16 select{};
    Sin3Gen_FiP16 threePhase{};
    Negation_FiP16 negation{};
    I_FiP16 integrator{};
    TypeConv_FiP16_Bool toBool{};

    explicit Model(const Inputs& in) {
        // The delay is stepped first and the integrator near the end, so delay and toBool see the
        // integrator's output of the previous step.
        delay.in = &integrator.out;
        gain.in = &in.a;
        sine.amplitude = &in.b;
        sine.frequency = &gain.out;
        select.control = &sine.out;
        select.inHigh = &gain.out;
        // The negation is stepped after the switch, so inLow also carries the previous step's
        // value.
        select.inLow = &negation.out;
        threePhase.amplitude = &in.a;
        threePhase.frequency = &in.c;
        negation.in = &threePhase.outB;
        integrator.in = &select.out;
        integrator.initValue = &in.c;
        integrator.enable = &in.flag;
        toBool.in = &delay.out;
        LoopBreaker_FiP16_Init(&delay);
        Gain_FiP16_Init(&gain);
        SinGen_FiP16_Init(&sine);
        AutoSwitch_FiP16_Init(&select);
        Sin3Gen_FiP16_Init(&threePhase);
        Negation_FiP16_Init(&negation);
        I_FiP16_Init(&integrator);
        TypeConv_FiP16_Bool_Init(&toBool);
    }

    // Parameters of step k, the same for both copies.
    void setParameters(uint32_t k) {
        // The products are computed unsigned, where wrap-around is defined, and then cut to 16
        // bits to spread over the whole signed range.
        gain.gain = static_cast<int16_t>(k * 7919u);
        // Runs from 0 to 40 and so passes the count of 32, from which only the sign is left.
        gain.gainShift = static_cast<uint8_t>(k % 41u);
        sine.frequencyScale = static_cast<int16_t>(k * 104729u);
        sine.phaseShift = static_cast<int16_t>(k * 31u);
        // Gives 0, 16384, -32768, -16384 and 0 again, since 2 * 16384 no longer fits as a positive
        // 16-bit value.
        sine.offset = static_cast<int16_t>((k % 5u) * 16384u);
        select.thresholdUp = static_cast<int16_t>((k % 3u) * 8000u);
        select.thresholdDown = static_cast<int16_t>(-(static_cast<int32_t>(k % 4u) * 8000));
        threePhase.frequencyScale = static_cast<int16_t>(k * 3571u);
        threePhase.offset = static_cast<int16_t>((k % 7u) * 12000u);
        integrator.gain = static_cast<int16_t>(k * 613u);
        // Runs from 0 to 18; above 15 the integrator's shift count, 15 - gainShift, wraps to 255
        // and just below.
        integrator.gainShift = static_cast<uint8_t>(k % 19u);
    }

    // Collects outputs and internal states in one vector, so that a comparison covers both. The
    // switch's selected pointer differs between two models by address, so it is reduced to whether
    // it equals inHigh.
    std::vector<int32_t> state() const {
        return {delay.out,
                gain.out,
                sine.out,
                sine.phase,
                select.out,
                select.selected == select.inHigh,
                threePhase.outA,
                threePhase.outB,
                threePhase.outC,
                threePhase.phase,
                negation.out,
                integrator.out,
                integrator.accumulator,
                integrator.enablePrev,
                toBool.out};
    }
};

// The order matters and has to match stepThroughRows: a block stepped before its source sees the
// old output, one stepped after it the new.
void stepInlined(Model& m) {
    LoopBreaker_FiP16_Update(&m.delay);
    Gain_FiP16_Update(&m.gain);
    SinGen_FiP16_Update(&m.sine);
    AutoSwitch_FiP16_Update(&m.select);
    Sin3Gen_FiP16_Update(&m.threePhase);
    Negation_FiP16_Update(&m.negation);
    I_FiP16_Update(&m.integrator);
    TypeConv_FiP16_Bool_Update(&m.toBool);
}

void stepThroughRows(Model& m) {
    LoopBreaker_FiP16_FunctionEntry.Update(&m.delay);
    Gain_FiP16_FunctionEntry.Update(&m.gain);
    SinGen_FiP16_FunctionEntry.Update(&m.sine);
    AutoSwitch_FiP16_FunctionEntry.Update(&m.select);
    Sin3Gen_FiP16_FunctionEntry.Update(&m.threePhase);
    Negation_FiP16_FunctionEntry.Update(&m.negation);
    I_FiP16_FunctionEntry.Update(&m.integrator);
    TypeConv_FiP16_Bool_FunctionEntry.Update(&m.toBool);
}

TEST(InlinedSteps, MatchTheTableRowsStepForStep) {
    Inputs in;
    Model inlined(in);
    Model throughRows(in);
    // A fixed start value makes the sequence repeat on each run, so a reported step can be
    // reproduced.
    uint32_t noise = 12345u;
    const FiP16 edges[] = {-32768, -32767, -1, 0, 1, 32767};
    for (uint32_t k = 0; k < 20000; ++k) {
        noise = noise * 1664525u + 1013904223u;
        // Parameters stay put for 64 steps, long enough for phases and accumulator to build up,
        // and change without a new Init.
        if (k % 64u == 0) {
            inlined.setParameters(k / 64u);
            throughRows.setParameters(k / 64u);
        }
        // Random values seldom hit the range ends, so every eleventh step takes the next of the
        // six edge values instead.
        in.a = k % 11u == 0 ? edges[(k / 11u) % 6u] : static_cast<FiP16>(noise >> 16);
        in.b = static_cast<FiP16>(noise);
        in.c = static_cast<FiP16>(noise >> 8);
        // Zero only when the top four bits are all clear, which now and then disables the
        // integrator and makes it reload.
        in.flag = static_cast<Bool>((noise >> 28) != 0 ? 1 : 0);
        stepInlined(inlined);
        stepThroughRows(throughRows);
        // ASSERT stops at the first difference; state carries over, so later steps would only
        // repeat it.
        ASSERT_EQ(inlined.state(), throughRows.state()) << "step " << k;
    }
}

}  // namespace
