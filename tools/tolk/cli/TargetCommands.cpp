// The subcommands that talk to the target without a parameter image or the scope:
// device information, target state, model identifier, port values and memory.
#include <cstdio>
#include <iostream>

#include "Commands.h"
#include "Error.h"

namespace tolk {

namespace {

using nlohmann::ordered_json;

}  // namespace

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

void cmdState(ToolContext& tool, std::optional<unsigned> newState) {
    if (newState) {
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

void cmdId(ToolContext& tool) {
    const uint32_t id = tool.client().modelIdentifier();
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
    if (model != nullptr && id != model->modelIdentifier) {
        throw Error("the target's model identifier " + hexText(id, 8) + " is not " +
                    hexText(model->modelIdentifier, 8) + " of " + model->origin);
    }
}

void cmdIo(ToolContext& tool, const std::string& name) {
    Session& s = tool.session();
    const Port& port = s.model().resolvePort(name);
    Named n{Named::What::Port, nullptr, nullptr, &port, port.name};
    Value v = s.readValue(n);
    if (tool.json()) {
        ordered_json j{
            {"name", port.name}, {"kind", port.outport ? "outport" : "inport"}, {"id", port.id}};
        j.update(valueFieldsJson(v));
        if (!port.unit.empty()) {
            j["unit"] = port.unit;
        }
        if (port.quantity.scaled()) {
            j["inUnit"] = inUnit(v, port.quantity);
        }
        tool.emit(j);
    } else if (port.quantity.scaled()) {
        std::cout << port.name << " = " << formatValue(v) << " = " << formatInUnit(v, port.quantity)
                  << "\n";
    } else {
        std::cout << port.name << " = " << formatValue(v)
                  << (port.unit.empty() ? "" : " " + port.unit) << "\n";
    }
}

void cmdMemRead(ToolContext& tool, const std::string& addressText, const std::string& countText,
                unsigned width) {
    const uint64_t address = parseUnsignedNumber(addressText, "address");
    const uint64_t count = parseUnsignedNumber(countText, "byte count");
    if (count > kMaxMemoryRead) {
        throw UsageError("mem read reads at most 1 MiB at a time");
    }
    if (width != 1 && width != 2 && width != 4 && width != 8) {
        throw UsageError("--width must be 1, 2, 4 or 8");
    }
    if (address % width != 0 || count % width != 0) {
        throw UsageError("with --width " + std::to_string(width) +
                         " the address and the count must be multiples of it");
    }
    auto bytes = tool.client().readMemory(address, count, static_cast<uint8_t>(width));
    if (tool.json()) {
        tool.emit({{"address", address}, {"width", width}, {"bytes", bytes}});
        return;
    }
    for (size_t line = 0; line < bytes.size(); line += 16) {
        std::string hexPart, text;
        for (size_t i = line; i < line + 16; ++i) {
            if (i < bytes.size()) {
                char b[4];
                std::snprintf(b, sizeof(b), "%02X ", bytes[i]);
                hexPart += b;
                text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
            } else {
                hexPart += "   ";
            }
            if (i == line + 7) {
                hexPart += ' ';
            }
        }
        std::cout << hexText(address + line, 8) << "  " << hexPart << " |" << text << "|\n";
    }
}

}  // namespace tolk
