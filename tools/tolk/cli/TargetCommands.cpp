// info, state, id: what the target says about itself.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "Error.h"
#include "Subcommands.h"

namespace tolk {

namespace {

using nlohmann::ordered_json;

// Makes a single request and prints both forms from the same answer. It asks for no model
// description, so it works on a target whose description the user does not have. The JSON carries
// plain numbers where the text shows hexadecimal and formatted build stamps.
void cmdInfo(ToolContext& tool) {
    DeviceInfo d = tool.client().deviceInfo();
    if (tool.json()) {
        tool.emit({{"processorCode", d.processorCode},
                   {"processor", processorName(d.processorCode)},
                   {"infoFormat", d.format},
                   {"appVersion", d.appVersion},
                   {"maxDataLength", d.maxDataLength},
                   {"serviceBuild", d.serviceStamp},
                   {"appBuild", d.appStamp},
                   {"targetState", d.targetState},
                   {"statusWord", d.statusWord},
                   {"statusValue", d.statusValue},
                   {"tableAddress", d.tableAddress}});
        return;
    }
    // The braces around targetState turn it into an unsigned, as a stream prints a byte-sized
    // integer as a character and not as a number.
    std::cout << "processor:      " << hexText(d.processorCode, 4) << " ("
              << processorName(d.processorCode) << ")\n"
              << "app version:    " << d.appVersion << "\n"
              << "info format:    " << d.format << ", frame buffer " << d.maxDataLength
              << " bytes\n"
              << "service build:  " << formatStamp(d.serviceStamp) << "\n"
              << "app build:      " << formatStamp(d.appStamp) << "\n"
              << "target state:   " << unsigned{d.targetState} << "\n"
              << "status word:    " << hexText(d.statusWord, 4) << "\n"
              << "status value:   " << hexText(d.statusValue, 8) << "\n"
              << "table address:  " << hexText(d.tableAddress, 8) << "\n";
}

// After a set, the state is read back from the target, so the output shows what the target reports
// and not merely what was asked for.
void cmdState(ToolContext& tool, std::optional<unsigned> newState) {
    if (newState) {
        // The range is tested before client() can open the link and before the cast to eight bits,
        // which would turn 260 into 4 and set a valid but unwanted state.
        if (*newState > 5) {
            throw UsageError("target state " + std::to_string(*newState) + " is not 0 to 5");
        }
        tool.client().setTargetState(static_cast<uint8_t>(*newState));
    }
    const unsigned state = tool.client().targetState();
    if (tool.json()) {
        tool.emit({{"targetState", state}});
    } else {
        std::cout << "target state: " << state << "\n";
    }
}

// Uses client() and model() rather than session(), whose requireModel() checks the identifier
// itself; here a mismatch is to be shown in full first.
void cmdId(ToolContext& tool) {
    const uint32_t id = tool.client().modelIdentifier();
    // Passing false makes the description optional: without one, only the identifier is printed
    // and nothing is compared.
    const Description* model = tool.model(false);
    ordered_json j{{"modelIdentifier", id}};
    if (model != nullptr) {
        j["description"] = model->origin;
        j["image"] = model->image;
        j["matches"] = id == model->modelIdentifier;
    }
    if (tool.json()) {
        tool.emit(j);
    } else {
        std::cout << "model identifier: " << hexText(id, 8);
        if (model != nullptr) {
            std::cout << (id == model->modelIdentifier ? " (matches " : " (DIFFERS from ")
                      << model->image << " in " << model->origin << ")";
        }
        std::cout << "\n";
    }
    // The throw comes after the output, so a mismatch prints both sides and still gives a failing
    // exit status for scripts.
    if (model != nullptr && id != model->modelIdentifier) {
        throw Error("the target's model identifier " + hexText(id, 8) + " is not " +
                    hexText(model->modelIdentifier, 8) + " of " + model->origin);
    }
}

}  // namespace

void addTargetCommands(CLI::App& app, Subcommands& subs) {
    subs.on(app.add_subcommand("info", "device information"), [](ToolContext& tool) {
        cmdInfo(tool);
        return 0;
    });
    // The optional tells "state" from "state 0", since 0 is a valid state and could not also mean
    // "not given". It is shared because the parser writes to it after this function has returned.
    auto newState = std::make_shared<std::optional<unsigned>>();
    auto* state = app.add_subcommand("state", "read the target state, or set it (0 to 5)");
    state->add_option("N", *newState,
                      "new target state, 0 to 5. The firmware stores and reports it and acts "
                      "on none of them: 0 while it starts, 1 from the end of its start-up "
                      "(so again after every reset), 2 to 5 free for your own use; set one of "
                      "2 to 5 and a restart shows as the state back at 1");
    // This copy of the pointer keeps the optional alive until the command line is parsed and the
    // action runs.
    subs.on(state, [newState](ToolContext& tool) {
        cmdState(tool, *newState);
        return 0;
    });
    subs.on(app.add_subcommand("id", "model identifier; with --model, compared"),
            [](ToolContext& tool) {
                cmdId(tool);
                return 0;
            });
}

}  // namespace tolk
