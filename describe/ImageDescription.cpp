// What every image's description shares: its images differ only in the record they
// hand in.
#include "ModelDescription.h"
#include "TableStruct.h"

namespace modeldesc {

namespace {

// Every image steps its model at 10 kHz, and names its inport record "inports".
constexpr uint32_t kSampleRateHz = 10000;
constexpr const char* kInportsName = "inports";

}  // namespace

int writeImageDescription(FILE* out, const ImageModel& image, int pointerSize) {
    if (image.scope->ID != kScopeBlockFunctionId) {
        image.initModel();
    }
    const Model model{
        .image = image.image,
        .processorCode = image.processorCode,
        .modelIdentifier = image.modelIdentifier,
        .sampleRateHz = kSampleRateHz,
        .scope = image.scope,
        .members = image.members,
        .memberCount = image.memberCount,
        .inportsName = kInportsName,
        .inports = image.inports,
        .inportCount = image.inportCount,
        .outports = image.outports,
        .outportCount = image.outportCount,
        .parameterTable = TableStruct->parameterTable,
        .functionTable = TableStruct->functionTable,
        .inportTable = TableStruct->inportTable,
        .outportTable = TableStruct->outportTable,
    };
    return printModelDescription(out, model, pointerSize);
}

}  // namespace modeldesc
