// A block's parameter image as the parameter services carry it: the parameter fields
// of the description, back to back in field order with no padding, each a value of
// its type (a pointer takes the description's pointer size). The tool reads and
// writes whole images; one field is changed by reading the image, replacing that
// field's bytes and writing the image back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Description.h"
#include "Session.h"
#include "Values.h"

namespace tolk {

struct ImageField {
    const BlockField* field;
    size_t offset;  // in the parameter image
};

// The parameter fields of `block` with their offsets in its image.
std::vector<ImageField> imageLayout(const Block& block, int pointerSize);

// Throws Error unless `image` has the length the description gives for the block.
void checkImageLength(const Block& block, const std::vector<uint8_t>& image);

// The present image of `block` on the target, its length checked.
std::vector<uint8_t> readParameterImage(Session& session, const Block& block);

// The value of one parameter field in an image of its block.
Value imageValue(const ImageField& field, const std::vector<uint8_t>& image, int pointerSize);

// Replaces one field's bytes in `image` with `encoded` (a value of the field's size).
void putImageField(std::vector<uint8_t>& image, const ImageField& field,
                   const std::vector<uint8_t>& encoded);

// The field of `block`'s layout for `field`; throws Error when it is not a parameter.
const ImageField& layoutField(const std::vector<ImageField>& layout, const Block& block,
                              const BlockField& field);

}  // namespace tolk
