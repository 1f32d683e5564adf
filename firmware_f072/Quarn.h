// Model B: a sine whose frequency the button doubles, its square, a three-phase sine
// and a triangle oscillator. Every object is a static global; Quarn_Init wires and
// initialises them once, Quarn_Update steps them once per sample.
#pragma once

#include <cstdint>

#include "AutoSwitch_FiP16.h"
#include "CommonFcts.h"
#include "Constant_Bool.h"
#include "Constant_FiP16.h"
#include "Gain_FiP16.h"
#include "I_FiP16.h"
#include "LoopBreaker_FiP16.h"
#include "Negation_FiP16.h"
#include "Scope_Main.h"
#include "Sin3Gen_FiP16.h"
#include "SinGen_FiP16.h"

struct QuarnInports {
    FiP16 button;       // 0x7FFF while the push-button is pressed, else 0
    float temperature;  // CPU temperature in whole degrees Celsius, IEEE-754 single
};

// Each slot holds the address of the signal the outport exports.
struct QuarnOutports {
    const FiP16* led;
    const FiP16* slope;
};

// Member order is part of the model: the parameter IDs and the host's view of the
// model follow it.
struct QuarnModel {
    AutoSwitch_FiP16 triangleSwitch;
    Constant_FiP16 slopeUp;
    Constant_Bool integratorEnable;
    Constant_FiP16 integratorStart;
    I_FiP16 triangleIntegrator;
    LoopBreaker_FiP16 triangleDelay;
    Negation_FiP16 slopeDown;
    Constant_FiP16 sineAmplitude;
    AutoSwitch_FiP16 squareSwitch;
    AutoSwitch_FiP16 frequencySelect;
    Constant_FiP16 baseFrequency;
    Gain_FiP16 doubleFrequency;
    Constant_FiP16 squareLow;
    Constant_FiP16 squareHigh;
    Sin3Gen_FiP16 threePhaseSine;
    SinGen_FiP16 sine;
    QuarnInports inports;
    QuarnOutports outports;
};

static_assert(sizeof(float) == 4);

extern QuarnModel quarnModel;
extern ScopeMain quarnScope;

extern const BlockFunctionEntry blockFunctionTable[];
extern const ParamIdEntry parameterIdTable[];
extern const IoParamIdEntry inportParamIdTable[];
extern const IoParamIdEntry outportParamIdTable[];
extern const MaskParamEntry maskParamIdTable[];

// Identifies this model to the host; model A carries a different value.
// Stored in flash; the framework reports it through the model-identifier service.
inline constexpr uint32_t quarnModelIdentifier = 0x72B0D4F2u;

// Port and scope IDs, as the tables hold them.
constexpr uint16_t kInportButtonId = 17;
constexpr uint16_t kInportTemperatureId = 18;
constexpr uint16_t kOutportLedId = 19;
constexpr uint16_t kOutportSlopeId = 20;
constexpr uint16_t kScopeParameterId = 21;
constexpr uint32_t kScopeArraySize = 4096;
// The scope\'s record buffer, owned by the model.
extern uint8_t ScopeArray[kScopeArraySize];

// Writes parameters, wiring and initial state and enters the model's tables and the
// scope into the table of tables. Called once, before the sample interrupt runs.
void Quarn_Init();
// One model step; called by the sample interrupt between inports and outports.
void Quarn_Update();
// The step of the model's single sample-time group.
void Quarn_Update_1();
