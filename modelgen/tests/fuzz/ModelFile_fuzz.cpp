// The model-file reader and the generator's checks on any text: no crash, and every
// text is either refused with at least one message and no model, or taken whole,
// every name resolved into range, and written out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CodeWriter.h"
#include "ModelFile.h"

namespace {

void check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

void checkSignal(const modelgen::Model& model, const modelgen::SignalRef& ref) {
    if (ref.fromInport) {
        check(ref.index < model.inports.size());
    } else {
        check(ref.index < model.blocks.size());
        check(ref.field < model.blocks[ref.index].kind->type->fieldCount);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    modelgen::Model model;
    std::vector<std::string> errors;
    const bool taken = modelgen::readModel(text, &model, &errors);
    check(taken == errors.empty());
    for (const std::string& e : errors) {
        check(!e.empty() && e.find('\n') == std::string::npos);
    }
    if (!taken) {
        return 0;
    }
    check(model.board != nullptr && model.scopeBufferBytes > 0 && model.identifier != 0);
    check(model.initOrder.size() == model.blocks.size());
    for (size_t b : model.initOrder) {
        check(b < model.blocks.size());
    }
    for (size_t b : model.stepOrder) {
        check(b < model.blocks.size() && model.blocks[b].kind->stepped);
    }
    for (const modelgen::ModelBlock& block : model.blocks) {
        check(block.parameterId != 0 && block.kind != nullptr);
        for (const modelgen::SignalRef& ref : block.inputs) {
            checkSignal(model, ref);
        }
    }
    for (const modelgen::ModelPort& port : model.outports) {
        checkSignal(model, port.source);
    }
    const modelgen::GeneratedFiles files = modelgen::writeModelCode(model, "fuzz", "fuzz.json");
    check(!files.header.empty() && !files.source.empty() && !files.description.empty());
    return 0;
}
