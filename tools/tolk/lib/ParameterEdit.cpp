/*
 * Turns a name and its value texts into one checked write and reports what the target then holds.
 * The name is resolved first, then the number of values is checked, then each text is encoded, and
 * only after that is the image built, sent and read back. The report refers to fields by address
 * within the session's description, so that description has to outlive it.
 */
#include "ParameterEdit.h"

#include <optional>
#include <utility>

#include "ParameterImage.h"

namespace tolk {

Value ParameterReport::value(const BlockField& field, int pointerSize) const {
    const auto layout = imageLayout(*name.block, pointerSize);
    // The field is matched by address, so it must come from the description that name.block
    // belongs to and not be a copy.
    return imageValue(layoutField(layout, *name.block, field), image, pointerSize);
}

ParameterReport setParameter(Session& session, const std::string& name,
                             const std::vector<std::string>& texts) {
    const Description& model = session.model();
    ParameterReport report{model.resolveParameter(name), {}, {}};
    const Block& block = *report.name.block;
    const auto layout = imageLayout(block, model.pointerSize);
    const bool oneField = report.name.field != nullptr;
    if (oneField && texts.size() != 1) {
        throw UsageError("param set " + name + " takes one value");
    }
    if (!oneField && texts.size() != layout.size()) {
        std::string names;
        for (const ImageField& f : layout) {
            names += " " + f.field->name;
        }
        throw UsageError("param set " + name + " takes " + std::to_string(layout.size()) +
                         " values, in this order:" + (names.empty() ? " (none)" : names));
    }
    // These point into layout, which must therefore stay unchanged; fields, texts and encoded
    // share one index.
    std::vector<const ImageField*> fields;
    if (oneField) {
        fields.push_back(&layoutField(layout, block, *report.name.field));
    } else {
        for (const ImageField& f : layout) {
            fields.push_back(&f);
        }
    }
    std::vector<EncodedValue> encoded;
    for (size_t i = 0; i < fields.size(); ++i) {
        const BlockField& f = *fields[i]->field;
        std::optional<EncodedValue> inUnit =
            encodeInUnit(f.type, f.quantity, texts[i], block.name + "." + f.name);
        encoded.push_back(inUnit ? std::move(*inUnit) : encodeValueReported(f.type, texts[i]));
        if (!encoded.back().note.empty()) {
            report.notes[fields[i]->field] = encoded.back().note;
        }
    }

    std::vector<uint8_t> image;
    if (oneField) {
        image = readParameterImage(session, block);
        putImageField(image, *fields[0], encoded[0].bytes);
    } else {
        // Values of 2 and 4 bytes land at offsets 0 and 2. All fields are given, so the old image
        // is not read first.
        for (const EncodedValue& v : encoded) {
            image.insert(image.end(), v.bytes.begin(), v.bytes.end());
        }
    }
    session.client().writeParameter(block.parameterId, image);
    report.image = readParameterImage(session, block);
    return report;
}

}  // namespace tolk
