// The model-description reader on any text: a file it takes keeps every number in
// its range, and every name it lists resolves without a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Description.h"
#include "Error.h"
#include "FuzzCheck.h"

using tolk_fuzz::check;

// A refused text ends in the outer handler and counts as a normal run. A failed check traps
// instead of throwing, so neither handler can hide it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const tolk::Description d = tolk::Description::fromText(text, "fuzz");
        check(d.pointerSize == 4 || d.pointerSize == 8);
        check(d.sampleRateHz > 0);
        check(d.scopeBufferCapacity > 0 && d.scopeBufferCapacity <= tolk::kMaxScopeBuffer);
        check(d.scopeParameterId != 0);
        for (const tolk::Block& b : d.blocks) {
            check(b.imageLength <= 253 && b.parameterId != 0 && b.blockFunctionId != 0);
            check(!b.fields.empty());
            for (const tolk::BlockField& f : b.fields) {
                check(f.storage == 1 || f.storage == 2 || f.storage == 4 || f.storage == 8);
                // A field must lie on a multiple of its own size: a 4-byte field may start at 8
                // but not at 6.
                check(f.offset % f.storage == 0);
            }
        }
        for (const auto* ports : {&d.inports, &d.outports}) {
            for (const tolk::Port& p : *ports) {
                check(p.id != 0 && (p.size == 1 || p.size == 2 || p.size == 4 || p.size == 8));
            }
        }
        for (const std::string& name : d.allNames()) {
            // The handler sits inside the loop so that a name refused by one of the lookups
            // doesn't keep the remaining names from being tried.
            try {
                d.resolve(name);
                d.resolveSignal(name);
            } catch (const tolk::Error&) {
            }
        }
        // The result is dropped, as this looks for crashes; the query is cut to 64 characters
        // however long the input is.
        tolk::closestNames(text.substr(0, 64), d.allNames());
    } catch (const tolk::Error&) {
    }
    return 0;
}
