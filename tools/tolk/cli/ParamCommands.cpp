// param get / param set: block parameters by name, through whole parameter images.
#include <iostream>
#include <map>
#include <memory>

#include "Error.h"
#include "ParameterEdit.h"
#include "ParameterImage.h"
#include "Subcommands.h"

namespace tolk {

namespace {

using nlohmann::ordered_json;

using Notes = std::map<const BlockField*, std::string>;

// Prints one field of a parameter image, or all of them when `only` is null. Fields are matched by
// address, not by name, so `only` and the keys of `notes` must point into the same block
// description that is passed in.
void showImage(ToolContext& tool, const Block& block, const std::vector<uint8_t>& image,
               const BlockField* only, const Notes& notes = {}) {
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
        const auto note = notes.find(f.field);
        const Quantity& q = f.field->quantity;
        const std::string inUnitText = formatInUnit(v, q);  // empty without a quantity
        if (tool.json()) {
            ordered_json j = namedValueJson({{"name", name}}, v, q.unit, q);
            if (note != notes.end()) {
                j["note"] = note->second;
            }
            list.push_back(j);
        } else {
            // A scaled value shows both; a unit alone follows the value.
            std::cout << name << " = " << formatValue(v)
                      << (q.scaled()       ? " = " + inUnitText
                          : q.unit.empty() ? ""
                                           : " " + q.unit)
                      << "\n";
        }
        // Notes go to stderr in both modes, so stdout holds just values; with --json the note is
        // in the document as well.
        if (note != notes.end()) {
            std::cerr << "tolk: " << name << ": " << note->second << "\n";
        }
    }
    if (tool.json()) {
        // A single field is emitted as a bare object, a block as an object with a list. at(0)
        // relies on `only` being a field of this block, which leaves exactly one entry.
        tool.emit(only != nullptr ? list.at(0)
                                  : ordered_json{{"block", block.name}, {"parameters", list}});
    } else if (shown == 0) {
        std::cout << block.name << " has no parameters\n";
    }
}

void cmdParamGet(ToolContext& tool, const std::string& name) {
    Session& s = tool.session();
    Named n = s.model().resolveParameter(name);
    // The whole image is read even for one parameter; n.field then picks what is shown, and null
    // shows the full block.
    showImage(tool, *n.block, readParameterImage(s, *n.block), n.field);
}

void cmdParamSet(ToolContext& tool, const std::string& name,
                 const std::vector<std::string>& values) {
    Session& s = tool.session();
    const ParameterReport report = setParameter(s, name, values);
    // Refers to the block through the report, which therefore has to stay alive until the output
    // is done.
    const Block& block = *report.name.block;
    // Each note names the value as it was given.
    Notes notes;
    const auto layout = imageLayout(block, s.model().pointerSize);
    for (size_t i = 0; i < layout.size(); ++i) {
        const auto note = report.notes.find(layout[i].field);
        if (note != report.notes.end()) {
            // With a single field there is one value, whatever its place in the layout. With a
            // block, value i belongs to field i of the layout: for values 5 and 9, a note on the
            // second field starts with "9".
            notes[note->first] =
                (report.name.field != nullptr ? values[0] : values[i]) + " " + note->second;
        }
    }
    // Shows the image that came back in the report; nothing more is read here.
    showImage(tool, block, report.image, report.name.field, notes);
}

}  // namespace

void addParamCommands(CLI::App& app, Subcommands& subs) {
    auto* param = app.add_subcommand("param", "block parameters by name");
    param->require_subcommand(1);
    // Shared by get and set, which is harmless because one run carries out just one of them. The
    // callbacks' copies keep it alive after this function returns.
    auto name = std::make_shared<std::string>();
    auto* get = param->add_subcommand("get", "read: NAME is block.parameter or a block");
    get->add_option("NAME", *name, "e.g. sine.phaseShift or sine")->required();
    subs.on(get, [name](ToolContext& tool) {
        cmdParamGet(tool, *name);
        return 0;
    });
    auto values = std::make_shared<std::vector<std::string>>();
    auto* set = param->add_subcommand(
        "set",
        "write: one value for block.parameter, or one per parameter for a block; raw "
        "integers, 0x hex, reals (0.25) for FiP16, or a number with the field's unit (20Hz)");
    set->add_option("NAME", *name, "e.g. sine.phaseShift")->required();
    // Being required, the list has at least one entry, which cmdParamSet relies on when it takes
    // values[0].
    set->add_option("VALUE", *values, "value(s)")->required()->allow_extra_args();
    subs.on(set, [name, values](ToolContext& tool) {
        cmdParamSet(tool, *name, *values);
        return 0;
    });
    addParamSetCommands(*param, subs);
}

}  // namespace tolk
