/*
 * Holds the model's objects and connects them by pointers: a block reads its inputs through the
 * addresses of other blocks' outputs. Quarn_Init has to run first, since it sets the parameters,
 * makes the connections, initialises the blocks and enters the lookup tables into TableStruct.
 * Quarn_Update then advances the model by one step, and the order of its calls decides whether a
 * block sees a value of this step or of the one before. The tables lead from an ID to an object,
 * and from the object to the functions of its block type.
 */
#include "Quarn.h"

#include "RamCode.h"
#include "TableStruct.h"

QuarnModel quarnModel;
ScopeMain quarnScope;

uint8_t ScopeArray[kScopeArraySize];

// A block object begins with its 16-bit function ID, which is looked up here to find the row with
// its Save. A block type used in parameterIdTable therefore needs a row, and the end row stays
// last.
const BlockFunctionEntry blockFunctionTable[] = {
    Constant_Bool_FunctionEntry,  SinGen_FiP16_FunctionEntry,     TypeConv_FiP16_Bool_FunctionEntry,
    Constant_FiP16_FunctionEntry, I_FiP16_FunctionEntry,          Sin3Gen_FiP16_FunctionEntry,
    Negation_FiP16_FunctionEntry, AutoSwitch_FiP16_FunctionEntry, LoopBreaker_FiP16_FunctionEntry,
    kScopeMainFunctionEntry,      kBlockFunctionEndRow,
};

// IDs 1 to 15 are the blocks; the scope has 20 because 16 to 19 belong to the ports. The row with
// ID 0 ends the table.
const ParamIdEntry parameterIdTable[] = {
    {1, &quarnModel.sineAmplitude},
    {2, &quarnModel.squareSwitch},
    {3, &quarnModel.sineFrequency},
    {4, &quarnModel.squareLow},
    {5, &quarnModel.squareHigh},
    {6, &quarnModel.triangleSwitch},
    {7, &quarnModel.slopeUp},
    {8, &quarnModel.integratorEnable},
    {9, &quarnModel.integratorStart},
    {10, &quarnModel.triangleIntegrator},
    {11, &quarnModel.triangleDelay},
    {12, &quarnModel.slopeDown},
    {13, &quarnModel.threePhaseSine},
    {14, &quarnModel.sine},
    {15, &quarnModel.squareBool},
    {kScopeParameterId, &quarnScope},
    {0, nullptr},
};

const IoParamIdEntry inportParamIdTable[] = {
    {kInportButtonId, sizeof(Bool), &quarnModel.inports.button},
    {kInportTemperatureId, sizeof(int16_t), &quarnModel.inports.temperature},
    {0, 0, nullptr},
};

// The size is that of the exported value; the address is the outport's slot.
const IoParamIdEntry outportParamIdTable[] = {
    {kOutportLedAId, sizeof(Bool), &quarnModel.outports.ledA},
    {kOutportLedBId, sizeof(Bool), &quarnModel.outports.ledB},
    {0, 0, nullptr},
};

// Only the end row: this model has no mask parameters.
const MaskParamEntry maskParamIdTable[] = {
    {0, nullptr, nullptr, nullptr, nullptr},
};

void Quarn_Init() {
    QuarnModel& m = quarnModel;

    // The two thresholds bound the triangle at plus and minus 16384; integratorStart has the same
    // 16384, so the integrator begins at the upper bound.
    m.triangleSwitch.thresholdUp = 16384;
    m.triangleSwitch.thresholdDown = -16384;
    m.slopeUp.value = 32767;
    m.integratorEnable.value = 1;
    m.integratorStart.value = 16384;
    m.triangleIntegrator.gain = 164;
    m.triangleIntegrator.gainShift = 15;
    m.sineAmplitude.value = 16384;
    // Equal thresholds leave no band between them, unlike those of triangleSwitch.
    m.squareSwitch.thresholdUp = 0;
    m.squareSwitch.thresholdDown = 0;
    m.sineFrequency.value = 262;
    m.squareLow.value = 0;
    m.squareHigh.value = 32767;
    m.threePhaseSine.frequencyScale = 6554;
    m.threePhaseSine.offset = 0;
    m.sine.frequencyScale = 6554;
    m.sine.phaseShift = 0;
    m.sine.offset = 0;

    m.inports.button = 0;
    m.inports.temperature = 0;

    // Every input is wired before any Init runs: I_FiP16_Init reads its initValue.
    m.triangleSwitch.inHigh = &m.slopeDown.out;
    // The triangle is a loop: switch to delay, delay to integrator, integrator back to the switch
    // as its control. triangleDelay is what lets the step run these blocks one after another.
    m.triangleSwitch.control = &m.triangleIntegrator.out;
    m.triangleSwitch.inLow = &m.slopeUp.out;
    m.triangleIntegrator.in = &m.triangleDelay.out;
    m.triangleIntegrator.initValue = &m.integratorStart.out;
    m.triangleIntegrator.enable = &m.integratorEnable.out;
    m.triangleDelay.in = &m.triangleSwitch.out;
    m.slopeDown.in = &m.slopeUp.out;
    m.squareSwitch.inHigh = &m.squareLow.out;
    m.squareSwitch.control = &m.sine.out;
    m.squareSwitch.inLow = &m.squareHigh.out;
    // Both sine blocks share the amplitude and frequency constants, so changing either parameter
    // affects both.
    m.threePhaseSine.amplitude = &m.sineAmplitude.out;
    m.threePhaseSine.frequency = &m.sineFrequency.out;
    m.sine.amplitude = &m.sineAmplitude.out;
    m.sine.frequency = &m.sineFrequency.out;
    m.squareBool.in = &m.squareSwitch.out;
    m.outports.ledA = &m.squareBool.out;
    // No block lies between button and LED: the slot points straight at the inport, so a new
    // button value shows there without a model step.
    m.outports.ledB = &m.inports.button;

    // Parameter-ID order: integratorStart comes before triangleIntegrator, whose
    // accumulator starts from it.
    Constant_FiP16_Init(&m.sineAmplitude);
    AutoSwitch_FiP16_Init(&m.squareSwitch);
    Constant_FiP16_Init(&m.sineFrequency);
    Constant_FiP16_Init(&m.squareLow);
    Constant_FiP16_Init(&m.squareHigh);
    AutoSwitch_FiP16_Init(&m.triangleSwitch);
    Constant_FiP16_Init(&m.slopeUp);
    Constant_Bool_Init(&m.integratorEnable);
    Constant_FiP16_Init(&m.integratorStart);
    I_FiP16_Init(&m.triangleIntegrator);
    LoopBreaker_FiP16_Init(&m.triangleDelay);
    Negation_FiP16_Init(&m.slopeDown);
    Sin3Gen_FiP16_Init(&m.threePhaseSine);
    SinGen_FiP16_Init(&m.sine);
    TypeConv_FiP16_Bool_Init(&m.squareBool);
    Scope_Main_Init(&quarnScope, ScopeArray, sizeof ScopeArray);

    // The tables are entered last, when the objects they list are already wired and initialised.
    TableStruct->parameterTable = parameterIdTable;
    TableStruct->functionTable = blockFunctionTable;
    TableStruct->inportTable = inportParamIdTable;
    TableStruct->outportTable = outportParamIdTable;
    TableStruct->maskTable = maskParamIdTable;
}

QUARN_MODEL_STEP void Quarn_Update() {
    Quarn_Update_1();
}

void Quarn_Update_1() {
    QuarnModel& m = quarnModel;
    // The delay first, so it passes on the switch output of the previous step; the
    // square follows the sine within the step; the scope samples this step's values.
    LoopBreaker_FiP16_Update(&m.triangleDelay);
    SinGen_FiP16_Update(&m.sine);
    AutoSwitch_FiP16_Update(&m.squareSwitch);
    Negation_FiP16_Update(&m.slopeDown);
    TypeConv_FiP16_Bool_Update(&m.squareBool);
    Sin3Gen_FiP16_Update(&m.threePhaseSine);
    // The switch judges the integral just computed, but its new output reaches the integrator only
    // through the delay, so a change of slope takes effect one step later.
    I_FiP16_Update(&m.triangleIntegrator);
    AutoSwitch_FiP16_Update(&m.triangleSwitch);
    Scope_Main_Update(&quarnScope);
}
