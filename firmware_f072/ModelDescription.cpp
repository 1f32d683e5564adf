// The description of model B for the host tool. PC-only.
#include "ModelDescription.h"

#include <cstdio>
#include <iterator>

#include "Quarn.h"
#include "TargetInfo.h"

namespace {

using modeldesc::Member;
using modeldesc::Port;
using modeldesc::Type;

// An alias of the live model: the tables below hold addresses inside quarnModel and read no value
// from it.
const QuarnModel& m = quarnModel;

// Rows keep the field order of QuarnModel, not the ID order of parameterIdTable: triangleSwitch
// stands first here but has ID 8. The type record beside each address must match the field's block
// type.
const Member members[] = {
    {"triangleSwitch", &modeldesc::kAutoSwitch_FiP16, &m.triangleSwitch},
    {"slopeUp", &modeldesc::kConstant_FiP16, &m.slopeUp},
    {"integratorEnable", &modeldesc::kConstant_Bool, &m.integratorEnable},
    {"integratorStart", &modeldesc::kConstant_FiP16, &m.integratorStart},
    {"triangleIntegrator", &modeldesc::kI_FiP16, &m.triangleIntegrator},
    {"triangleDelay", &modeldesc::kLoopBreaker_FiP16, &m.triangleDelay},
    {"slopeDown", &modeldesc::kNegation_FiP16, &m.slopeDown},
    {"sineAmplitude", &modeldesc::kConstant_FiP16, &m.sineAmplitude},
    {"squareSwitch", &modeldesc::kAutoSwitch_FiP16, &m.squareSwitch},
    {"frequencySelect", &modeldesc::kAutoSwitch_FiP16, &m.frequencySelect},
    {"baseFrequency", &modeldesc::kConstant_FiP16, &m.baseFrequency},
    {"doubleFrequency", &modeldesc::kGain_FiP16, &m.doubleFrequency},
    {"squareLow", &modeldesc::kConstant_FiP16, &m.squareLow},
    {"squareHigh", &modeldesc::kConstant_FiP16, &m.squareHigh},
    {"threePhaseSine", &modeldesc::kSin3Gen_FiP16, &m.threePhaseSine},
    {"sine", &modeldesc::kSinGen_FiP16, &m.sine},
};

// The last column is the unit, nullptr where there is none.
const Port inports[] = {
    {"button", Type::FiP16, &m.inports.button, nullptr},
    {"temperature", Type::Float32, &m.inports.temperature, "degC"},
};

// The address is that of the pointer slot, while the type is that of the signal the slot points
// to.
const Port outports[] = {
    {"led", Type::FiP16, &m.outports.led, nullptr},
    {"slope", Type::FiP16, &m.outports.slope, nullptr},
};

}  // namespace

// Gathers the tables and the model's identity into one record and returns the writer's result
// unchanged. The counts come from std::size, so a new row needs no second edit.
int writeModelDescription(FILE* out, int pointerSize) {
    const modeldesc::ImageModel image{
        .image = "firmware_f072",
        .processorCode = targetProcessorCode,
        .modelIdentifier = quarnModelIdentifier,
        .scope = &quarnScope,
        .initModel = Quarn_Init,
        .members = members,
        .memberCount = std::size(members),
        .inports = inports,
        .inportCount = std::size(inports),
        .outports = outports,
        .outportCount = std::size(outports),
    };
    return modeldesc::writeImageDescription(out, image, pointerSize);
}
