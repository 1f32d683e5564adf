// The description of model A for the host tool. PC-only.
#include "ModelDescription.h"

#include <cstdio>
#include <iterator>

#include "Quarn.h"
#include "TargetInfo.h"

namespace {

using modeldesc::Member;
using modeldesc::Port;
using modeldesc::Type;

// A shorter name for the table rows below; they store addresses inside the one global model, so
// the description refers to the same objects that Quarn_Init sets up.
const QuarnModel& m = quarnModel;

// The rows follow the member order of QuarnModel, leaving out its ports. A new block needs a row
// here as well as its rows in the tables of Quarn.cpp.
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
    {"sineFrequency", &modeldesc::kConstant_FiP16, &m.sineFrequency},
    {"squareLow", &modeldesc::kConstant_FiP16, &m.squareLow},
    {"squareHigh", &modeldesc::kConstant_FiP16, &m.squareHigh},
    {"threePhaseSine", &modeldesc::kSin3Gen_FiP16, &m.threePhaseSine},
    {"sine", &modeldesc::kSinGen_FiP16, &m.sine},
    {"squareBool", &modeldesc::kTypeConv_FiP16_Bool, &m.squareBool},
};

const Port inports[] = {
    {"button", Type::Bool, &m.inports.button, nullptr},
    {"temperature", Type::Int16, &m.inports.temperature, "degC"},
};

// Unlike an inport row, which points at the value itself, an outport row points at the slot that
// holds the signal's address, so reaching the Bool takes one more dereference.
const Port outports[] = {
    {"ledA", Type::Bool, &m.outports.ledA, nullptr},
    {"ledB", Type::Bool, &m.outports.ledB, nullptr},
};

}  // namespace

int writeModelDescription(FILE* out, int pointerSize) {
    // The counts come from the arrays, so a new row needs no change here. The scope is handed over
    // separately because it is not a member of QuarnModel, and Quarn_Init goes along as a function
    // pointer.
    const modeldesc::ImageModel image{
        .image = "firmware_f051",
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
