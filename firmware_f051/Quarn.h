// Model A: a sine and its square, a three-phase sine, a triangle oscillator, and the
// button passed through to an LED. Every object is a static global; Quarn_Init wires
// and initialises them once, Quarn_Update steps them once per sample.
#pragma once

#include <cstdint>

#include "AutoSwitch_FiP16.h"
#include "CommonFcts.h"
#include "Constant_Bool.h"
#include "Constant_FiP16.h"
#include "I_FiP16.h"
#include "LoopBreaker_FiP16.h"
#include "Negation_FiP16.h"
#include "Scope_Main.h"
#include "Sin3Gen_FiP16.h"
#include "SinGen_FiP16.h"
#include "TypeConv_FiP16_Bool.h"

struct QuarnInports {
    Bool button;          // 1 while the push-button is pressed
    int16_t temperature;  // CPU temperature, whole degrees Celsius (not Q15)
};

// Each slot holds the address of the signal the outport exports.
struct QuarnOutports {
    const Bool* ledA;
    const Bool* ledB;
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
    Constant_FiP16 sineFrequency;
    Constant_FiP16 squareLow;
    Constant_FiP16 squareHigh;
    Sin3Gen_FiP16 threePhaseSine;
    SinGen_FiP16 sine;
    TypeConv_FiP16_Bool squareBool;
    QuarnInports inports;
    QuarnOutports outports;
};

extern QuarnModel quarnModel;
extern ScopeMain quarnScope;

extern const BlockFunctionEntry blockFunctionTable[];
extern const ParamIdEntry parameterIdTable[];
extern const IoParamIdEntry inportParamIdTable[];
extern const IoParamIdEntry outportParamIdTable[];
extern const MaskParamEntry maskParamIdTable[];

// Identifies this model to the host; model B carries a different value.
// Stored in flash; the framework reports it through the model-identifier service.
inline constexpr uint32_t quarnModelIdentifier = 0x51A0C3E1u;

// Port and scope IDs, as the tables hold them.
constexpr uint16_t kInportButtonId = 16;
constexpr uint16_t kInportTemperatureId = 17;
constexpr uint16_t kOutportLedAId = 18;
constexpr uint16_t kOutportLedBId = 19;
constexpr uint16_t kScopeParameterId = 20;
constexpr uint32_t kScopeArraySize = 3000;
// The scope\'s record buffer, owned by the model.
extern uint8_t ScopeArray[kScopeArraySize];

// Writes parameters, wiring and initial state and enters the model's tables and the
// scope into the table of tables. Called once, before the sample interrupt runs.
void Quarn_Init();
// One model step; called by the sample interrupt between inports and outports.
void Quarn_Update();
// The step of the model's single sample-time group.
void Quarn_Update_1();
