/*
 * Maps a block's parameter fields to byte ranges and moves values in and out of an image through
 * them. The offsets from imageLayout are what imageValue and putImageField work with, so layout
 * and image must belong to the same block and pointer size. Both check their range before touching
 * a byte.
 */
#include "ParameterImage.h"

#include <algorithm>

#include "Error.h"

namespace tolk {

std::vector<ImageField> imageLayout(const Block& block, int pointerSize) {
    std::vector<ImageField> out;
    size_t offset = 0;
    for (const BlockField* f : block.parameters()) {
        out.push_back({f, offset});
        // Sizes of 2, 4 and 1 give offsets 0, 2 and 6.
        offset += valueSize(f->type, pointerSize);
    }
    return out;
}

void checkImageLength(const Block& block, const std::vector<uint8_t>& image) {
    if (image.size() != block.imageLength) {
        throw Error("the target's parameter image of '" + block.name + "' is " +
                    std::to_string(image.size()) + " bytes, the description says " +
                    std::to_string(block.imageLength));
    }
}

std::vector<uint8_t> readParameterImage(Session& session, const Block& block) {
    std::vector<uint8_t> image = session.client().readParameter(block.parameterId);
    checkImageLength(block, image);
    return image;
}

Value imageValue(const ImageField& field, const std::vector<uint8_t>& image, int pointerSize) {
    const size_t size = valueSize(field.field->type, pointerSize);
    // Ending exactly at the image's end is allowed: 4 bytes at offset 4 fit an image of 8 bytes
    // but not one of 6.
    if (field.offset + size > image.size()) {
        throw Error("parameter '" + field.field->name + "' lies beyond the image of " +
                    std::to_string(image.size()) + " bytes");
    }
    return decodeValue(field.field->type, image.data() + field.offset, pointerSize);
}

void putImageField(std::vector<uint8_t>& image, const ImageField& field,
                   const std::vector<uint8_t>& encoded) {
    // Checked before the copy, so a throw leaves the image as it was. The bound uses the length of
    // encoded, which has to match the field's size.
    if (field.offset + encoded.size() > image.size()) {
        throw Error("parameter '" + field.field->name + "' lies beyond the image of " +
                    std::to_string(image.size()) + " bytes");
    }
    std::copy(encoded.begin(), encoded.end(), image.begin() + static_cast<long>(field.offset));
}

// Compares addresses, so a copy of the field is not found. The result refers into layout and is
// valid only while that vector lives unchanged.
const ImageField& layoutField(const std::vector<ImageField>& layout, const Block& block,
                              const BlockField& field) {
    for (const ImageField& f : layout) {
        if (f.field == &field) {
            return f;
        }
    }
    throw Error("'" + block.name + "." + field.name + "' is not a parameter of the block");
}

}  // namespace tolk
