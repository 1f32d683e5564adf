/*
 * Joins fixed-point blocks into a signal generator by pointers: Quarn_Init stores the addresses of
 * other blocks' outputs as inputs, so a step is a plain row of Update calls whose order decides
 * which values are fresh. The button picks the frequency of a sine that switches the LED signal,
 * while a switch and an integrator drive each other to form a triangle. The tables offer the same
 * objects to the host by ID and are entered in TableStruct at the end of Quarn_Init, which has to
 * run before the first step.
 */
#include "Quarn.h"

#include "RamCode.h"
#include "TableStruct.h"

QuarnModel quarnModel;
ScopeMain quarnScope;

uint8_t ScopeArray[kScopeArraySize];

const BlockFunctionEntry blockFunctionTable[] = {
    Constant_Bool_FunctionEntry,  Gain_FiP16_FunctionEntry,       SinGen_FiP16_FunctionEntry,
    Constant_FiP16_FunctionEntry, I_FiP16_FunctionEntry,          Sin3Gen_FiP16_FunctionEntry,
    Negation_FiP16_FunctionEntry, AutoSwitch_FiP16_FunctionEntry, LoopBreaker_FiP16_FunctionEntry,
    kScopeMainFunctionEntry,      kBlockFunctionEndRow,
};

// The row with ID 0 ends the table, so no object may use 0. IDs 17 to 20 belong to the ports in
// the next two tables, hence the jump from 16 to the scope's 21.
const ParamIdEntry parameterIdTable[] = {
    {1, &quarnModel.sineAmplitude},    {2, &quarnModel.squareSwitch},
    {3, &quarnModel.frequencySelect},  {4, &quarnModel.baseFrequency},
    {5, &quarnModel.doubleFrequency},  {6, &quarnModel.squareLow},
    {7, &quarnModel.squareHigh},       {8, &quarnModel.triangleSwitch},
    {9, &quarnModel.slopeUp},          {10, &quarnModel.integratorEnable},
    {11, &quarnModel.integratorStart}, {12, &quarnModel.triangleIntegrator},
    {13, &quarnModel.triangleDelay},   {14, &quarnModel.slopeDown},
    {15, &quarnModel.threePhaseSine},  {16, &quarnModel.sine},
    {kScopeParameterId, &quarnScope},  {0, nullptr},
};

const IoParamIdEntry inportParamIdTable[] = {
    {kInportButtonId, sizeof(FiP16), &quarnModel.inports.button},
    {kInportTemperatureId, sizeof(float), &quarnModel.inports.temperature},
    {0, 0, nullptr},
};

// The size is that of the exported value; the address is the outport's slot.
const IoParamIdEntry outportParamIdTable[] = {
    {kOutportLedId, sizeof(FiP16), &quarnModel.outports.led},
    {kOutportSlopeId, sizeof(FiP16), &quarnModel.outports.slope},
    {0, 0, nullptr},
};

// No mask parameters: the end row alone keeps the table valid for a reader that walks it.
const MaskParamEntry maskParamIdTable[] = {
    {0, nullptr, nullptr, nullptr, nullptr},
};

void Quarn_Init() {
    QuarnModel& m = quarnModel;

    // The gap between the two thresholds makes the oscillation: the slope turns negative at the
    // upper one and stays so until the integrator reaches the lower one.
    m.triangleSwitch.thresholdUp = 16384;
    m.triangleSwitch.thresholdDown = -16384;
    m.slopeUp.value = 32767;
    m.integratorEnable.value = 1;
    m.integratorStart.value = 16384;
    m.triangleIntegrator.gain = 164;
    m.triangleIntegrator.gainShift = 15;
    m.sineAmplitude.value = 16384;
    m.squareSwitch.thresholdUp = 0;
    m.squareSwitch.thresholdDown = 0;
    // Equal thresholds are enough here, as the button signal is only 0 or 32767, well to either
    // side of 16384.
    m.frequencySelect.thresholdUp = 16384;
    m.frequencySelect.thresholdDown = 16384;
    m.baseFrequency.value = 164;
    // A factor of 2, as 16384 / 2^13 = 2: the base frequency 164 becomes 328.
    m.doubleFrequency.gain = 16384;
    m.doubleFrequency.gainShift = 13;
    m.squareLow.value = 0;
    m.squareHigh.value = 32767;
    m.threePhaseSine.frequencyScale = 6554;
    m.threePhaseSine.offset = 0;
    m.sine.frequencyScale = 6554;
    m.sine.phaseShift = 0;
    m.sine.offset = 0;

    m.inports.button = 0;
    m.inports.temperature = 0.0f;

    // Every input is wired before any Init runs: I_FiP16_Init reads its initValue.
    m.triangleSwitch.inHigh = &m.slopeDown.out;
    m.triangleSwitch.control = &m.triangleIntegrator.out;
    m.triangleSwitch.inLow = &m.slopeUp.out;
    // Taking the slope from the delay, not straight from triangleSwitch, opens the loop of switch
    // and integrator, which would otherwise each need the other's output first.
    m.triangleIntegrator.in = &m.triangleDelay.out;
    m.triangleIntegrator.initValue = &m.integratorStart.out;
    m.triangleIntegrator.enable = &m.integratorEnable.out;
    m.triangleDelay.in = &m.triangleSwitch.out;
    m.slopeDown.in = &m.slopeUp.out;
    // The inputs are crossed on purpose of the signal's sense: a high sine selects squareLow, so
    // the LED is on during the sine's lower half-wave.
    m.squareSwitch.inHigh = &m.squareLow.out;
    m.squareSwitch.control = &m.sine.out;
    m.squareSwitch.inLow = &m.squareHigh.out;
    m.frequencySelect.inHigh = &m.doubleFrequency.out;
    m.frequencySelect.control = &m.inports.button;
    m.frequencySelect.inLow = &m.baseFrequency.out;
    m.doubleFrequency.in = &m.baseFrequency.out;
    m.threePhaseSine.amplitude = &m.sineAmplitude.out;
    // Wired to the base frequency directly, so the button leaves the three-phase sine unchanged.
    m.threePhaseSine.frequency = &m.baseFrequency.out;
    m.sine.amplitude = &m.sineAmplitude.out;
    m.sine.frequency = &m.frequencySelect.out;
    m.outports.led = &m.squareSwitch.out;
    m.outports.slope = &m.triangleSwitch.out;

    // Parameter-ID order: integratorStart comes before triangleIntegrator, whose
    // accumulator starts from it.
    Constant_FiP16_Init(&m.sineAmplitude);
    AutoSwitch_FiP16_Init(&m.squareSwitch);
    AutoSwitch_FiP16_Init(&m.frequencySelect);
    Constant_FiP16_Init(&m.baseFrequency);
    Gain_FiP16_Init(&m.doubleFrequency);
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
    Scope_Main_Init(&quarnScope, ScopeArray, sizeof ScopeArray);

    TableStruct->parameterTable = parameterIdTable;
    TableStruct->functionTable = blockFunctionTable;
    TableStruct->inportTable = inportParamIdTable;
    TableStruct->outportTable = outportParamIdTable;
    TableStruct->maskTable = maskParamIdTable;
}

QUARN_MODEL_STEP void Quarn_Update() {
    Quarn_Update_1();
}

// The constants have no call here; the step uses their outputs as they stand after Init.
void Quarn_Update_1() {
    QuarnModel& m = quarnModel;
    // The frequency path runs before the sine, so a button change acts on the phase in
    // the same step; the delay passes on the previous step's switch output; the scope
    // samples this step's values.
    LoopBreaker_FiP16_Update(&m.triangleDelay);
    Gain_FiP16_Update(&m.doubleFrequency);
    AutoSwitch_FiP16_Update(&m.frequencySelect);
    Negation_FiP16_Update(&m.slopeDown);
    SinGen_FiP16_Update(&m.sine);
    AutoSwitch_FiP16_Update(&m.squareSwitch);
    Sin3Gen_FiP16_Update(&m.threePhaseSine);
    I_FiP16_Update(&m.triangleIntegrator);
    // Compares the integrator value just computed; a change of slope is exported in this step but
    // reaches the integrator in the next, through triangleDelay.
    AutoSwitch_FiP16_Update(&m.triangleSwitch);
    Scope_Main_Update(&quarnScope);
}
