// param save / param load: a model's whole tuned set to a file and back.
#include <fstream>
#include <iostream>
#include <memory>

#include "Error.h"
#include "OutputPath.h"
#include "ParameterSet.h"
#include "Subcommands.h"

namespace tolk {

namespace {

using nlohmann::ordered_json;

// The order protects the file: the path is checked before the session is used, and the whole set
// is read before the file is opened. A read that throws therefore leaves an earlier file as it
// was.
void cmdParamSave(ToolContext& tool, const std::string& path) {
    checkOutputPath(path, "param save");
    Session& s = tool.session();
    const ParameterSet set = readParameterSet(s);
    {
        std::ofstream out(path);
        out << parameterSetJson(set).dump(2) << "\n";
        // Closing flushes the buffer, and a full disk may show only then, so the state is tested
        // after it. The same test catches a file that could not be opened.
        out.close();
        if (!out) {
            throw Error("cannot write " + path);
        }
    }
    if (tool.json()) {
        tool.emit({{"saved", path},
                   {"image", set.image},
                   {"modelIdentifier", set.modelIdentifier},
                   {"parameters", set.parameters.size()}});
    } else {
        std::cout << "saved " << set.parameters.size() << " parameters of " << set.image << " to "
                  << path << "\n";
    }
}

void cmdParamLoad(ToolContext& tool, const std::string& path) {
    // The file is read before the session is asked for, so one that cannot be parsed ends the
    // command before anything is written to the target.
    const ParameterSet set = parameterSetFromFile(path);
    Session& s = tool.session();
    const std::vector<LoadOutcome> outcomes = applyParameterSet(s, set, path);
    const ordered_json report = loadReportJson(path, outcomes);
    if (tool.json()) {
        tool.emit(report);
    } else {
        // Values that already matched get no line of their own and appear just in the total below.
        for (const LoadOutcome& o : outcomes) {
            if (o.what == LoadOutcome::What::Changed) {
                std::cout << o.name << ": " << o.before << " -> " << o.after << "\n";
            } else if (o.what == LoadOutcome::What::Refused) {
                std::cout << o.name << ": refused: " << o.reason << "\n";
            }
        }
        // In the report, changed and refused are lists whose sizes are counted, while unchanged is
        // already a number.
        std::cout << report["changed"].size() << " changed, " << report["unchanged"].get<size_t>()
                  << " already as saved, " << report["refused"].size() << " refused\n";
    }
    const size_t refused = report["refused"].size();
    if (refused > 0) {
        // Thrown after the report is out, so the user sees which values were changed and which
        // were not, and the command still fails. With 2 refusals among 40 outcomes the message
        // says "2 of 40".
        throw Error(std::to_string(refused) + " of " + std::to_string(outcomes.size()) +
                    " parameters from " + path + " were refused");
    }
}

}  // namespace

void addParamSetCommands(CLI::App& param, Subcommands& subs) {
    // One string serves both FILE arguments, since save and load do not run together.
    auto path = std::make_shared<std::string>();
    auto* save = param.add_subcommand(
        "save", "write every tunable parameter, by name and with the model identifier, to FILE");
    save->add_option("FILE", *path, "parameter set (JSON)")->required();
    subs.on(save, [path](ToolContext& tool) {
        cmdParamSave(tool, *path);
        return 0;
    });
    auto* load = param.add_subcommand(
        "load",
        "write a saved set back (refused when it is from another model); reports each "
        "changed and each refused value");
    load->add_option("FILE", *path, "parameter set (JSON) from param save")->required();
    subs.on(load, [path](ToolContext& tool) {
        cmdParamLoad(tool, *path);
        return 0;
    });
}

}  // namespace tolk
