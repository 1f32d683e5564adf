// param get / param set: block parameters by name, through whole parameter images.
#include <iostream>

#include "Commands.h"
#include "Error.h"
#include "ParameterImage.h"

namespace tolk {

namespace {

using nlohmann::ordered_json;

// Decodes the image field by field. A null only shows the whole block; otherwise the field is
// matched by address, not by name, so only must point at the block's own field and not at a copy.
void showImage(ToolContext& tool, const Block& block, const std::vector<uint8_t>& image,
               const BlockField* only) {
    const int p = tool.session().model().pointerSize;
    ordered_json list = ordered_json::array();
    size_t shown = 0;
    for (const ImageField& f : imageLayout(block, p)) {
        if (only != nullptr && f.field != only) {
            continue;
        }
        ++shown;
        Value v = imageValue(f, image, p);
        const std::string name = block.name + "." + f.field->name;
        if (tool.json()) {
            ordered_json j{{"name", name}};
            j.update(valueFieldsJson(v));
            list.push_back(j);
        } else {
            std::cout << name << " = " << formatValue(v) << "\n";
        }
    }
    if (tool.json()) {
        // A single field is emitted as a bare object; a whole block is wrapped with its name, and
        // its array may be empty.
        tool.emit(only != nullptr ? list.at(0)
                                  : ordered_json{{"block", block.name}, {"parameters", list}});
    } else if (shown == 0) {
        std::cout << block.name << " has no parameters\n";
    }
}

}  // namespace

void cmdParamGet(ToolContext& tool, const std::string& name) {
    Session& s = tool.session();
    Named n = s.model().resolveParameter(name);
    // When the name stands for a whole block, n.field is null and showImage lists all its
    // parameters.
    showImage(tool, *n.block, readParameterImage(s, *n.block), n.field);
}

void cmdParamSet(ToolContext& tool, const std::string& name,
                 const std::vector<std::string>& values) {
    Session& s = tool.session();
    Named n = s.model().resolveParameter(name);
    const Block& block = *n.block;
    const int p = s.model().pointerSize;
    auto layout = imageLayout(block, p);
    std::vector<uint8_t> image;
    if (n.field != nullptr) {
        if (values.size() != 1) {
            throw Error("param set " + name + " takes one value");
        }
        // The target takes whole images, so changing one field means reading the current image and
        // replacing that field's bytes; the other fields are sent back as they were read.
        image = readParameterImage(s, block);
        const ImageField& f = layoutField(layout, block, *n.field);
        putImageField(image, f, encodeValue(f.field->type, values[0]));
    } else {
        if (values.size() != layout.size()) {
            std::string names;
            for (const ImageField& f : layout) {
                names += " " + f.field->name;
            }
            throw Error("param set " + name + " takes " + std::to_string(layout.size()) +
                        " values, in this order:" + (names.empty() ? " (none)" : names));
        }
        // Every field is given here, so nothing is read first: values[0] goes with layout[0] and
        // so on, joined in layout order.
        for (size_t i = 0; i < layout.size(); ++i) {
            auto bytes = encodeValue(layout[i].field->type, values[i]);
            image.insert(image.end(), bytes.begin(), bytes.end());
        }
    }
    // The only write comes after the count check and all encoding, so an error thrown before this
    // point leaves the target unchanged.
    s.client().writeParameter(block.parameterId, image);
    // Reads the image again, so the output shows what the target now holds, not what was sent.
    showImage(tool, block, readParameterImage(s, block), n.field);
}

}  // namespace tolk
