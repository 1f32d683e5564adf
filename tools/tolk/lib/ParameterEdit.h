// One parameter edit by name, as both front ends make it: the values checked and
// encoded for their types, the block's image written (a single field by reading the
// image, replacing that field and writing it back, so the other parameters keep what
// the target holds), then read back, so the report shows what the target stores.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Description.h"
#include "Error.h"
#include "Session.h"
#include "Values.h"

namespace tolk {

struct ParameterReport {
    Named name;                  // the block, or the one parameter written
    std::vector<uint8_t> image;  // the block's image as read back after the write
    // For each value that was not stored exactly as given, what was stored instead
    // (quantised, saturated).
    std::map<const BlockField*, std::string> notes;

    // The read-back value of one parameter of the block.
    Value value(const BlockField& field, int pointerSize) const;
};

// `name` is block.parameter with one value, or a block with one value per parameter
// in field order. Value texts are as a person writes them: a real for FiP16 and
// float32, an integer, 0x hex, raw:N, or a number followed by the field's unit ("20Hz",
// "20 Hz") where the description gives it one. Throws UsageError for a value that does not fit
// or the wrong number of values, Error for a name that is not a parameter (all before
// anything is sent), and Error when the link fails.
ParameterReport setParameter(Session& session, const std::string& name,
                             const std::vector<std::string>& texts);
inline ParameterReport setParameter(Session& session, const std::string& name,
                                    const std::string& text) {
    return setParameter(session, name, std::vector<std::string>{text});
}

}  // namespace tolk
