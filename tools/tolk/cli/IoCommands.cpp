// io, mem read: a port's value by name, and target memory as a hex dump.
#include <cstdio>
#include <iostream>
#include <memory>

#include "Error.h"
#include "Subcommands.h"

namespace tolk {

namespace {

using nlohmann::ordered_json;

void cmdIo(ToolContext& tool, const std::string& name) {
    Session& s = tool.session();
    const Port& port = s.model().resolvePort(name);
    // Wraps the port in the form readValue takes. It holds a pointer to the model's own port, not
    // a copy.
    Named n{Named::What::Port, nullptr, nullptr, &port, port.name};
    Value v = s.readValue(n);
    if (tool.json()) {
        tool.emit(namedValueJson(
            {{"name", port.name}, {"kind", port.outport ? "outport" : "inport"}, {"id", port.id}},
            v, port.unit, port.quantity));
    } else if (port.quantity.scaled()) {
        // A scaled port shows the plain value and then the value in its unit; other ports show one
        // value, followed by the unit if there is one.
        std::cout << port.name << " = " << formatValue(v) << " = " << formatInUnit(v, port.quantity)
                  << "\n";
    } else {
        std::cout << port.name << " = " << formatValue(v)
                  << (port.unit.empty() ? "" : " " + port.unit) << "\n";
    }
}

// The numbers arrive as text and are parsed and checked before tool.client() is called, so a bad
// argument ends the command before any read is requested.
void cmdMemRead(ToolContext& tool, const std::string& addressText, const std::string& countText,
                unsigned width) {
    const uint64_t address = parseUnsignedNumber(addressText, "address");
    const uint64_t count = parseUnsignedNumber(countText, "byte count");
    checkMemoryRead(address, count, width);
    // The cast narrows to 8 bits and would turn a width of 257 into 1, so the check above has to
    // see the full number first.
    auto bytes = tool.client().readMemory(address, count, static_cast<uint8_t>(width));
    if (tool.json()) {
        tool.emit({{"address", address}, {"width", width}, {"bytes", bytes}});
        return;
    }
    for (size_t line = 0; line < bytes.size(); line += 16) {
        std::string hexPart, text;
        // Runs over 16 columns even when fewer bytes are left, to keep the text column aligned.
        // With 20 bytes, the second line has 4 bytes and 12 blank cells of three characters each.
        for (size_t i = line; i < line + 16; ++i) {
            if (i < bytes.size()) {
                // Two hex digits, a blank and the terminating zero.
                char b[4];
                std::snprintf(b, sizeof(b), "%02X ", bytes[i]);
                hexPart += b;
                // Bytes outside printable ASCII, 0x20 to 0x7E, show as a dot so that control
                // characters do not reach the terminal.
                text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
            } else {
                hexPart += "   ";
            }
            // A second blank after the eighth column splits the line into two halves, also when
            // that cell is padding.
            if (i == line + 7) {
                hexPart += ' ';
            }
        }
        std::cout << hexText(address + line, 8) << "  " << hexPart << " |" << text << "|\n";
    }
}

}  // namespace

void addIoCommands(CLI::App& app, Subcommands& subs) {
    auto ioName = std::make_shared<std::string>();
    auto* io = app.add_subcommand("io", "an inport or outport value by name");
    io->add_option("NAME", *ioName, "e.g. temperature, ledA")->required();
    subs.on(io, [ioName](ToolContext& tool) {
        cmdIo(tool, *ioName);
        return 0;
    });

    // Address and count stay text here, so that parseUnsignedNumber decides which notations are
    // accepted and words the error.
    struct MemArgs {
        std::string address, count;
        unsigned width = 1;
    };
    auto args = std::make_shared<MemArgs>();
    auto* mem = app.add_subcommand("mem", "target memory");
    // Without this, "tolk mem" alone would parse and do nothing.
    mem->require_subcommand(1);
    auto* memRead = mem->add_subcommand("read", "hex dump of N bytes from ADDR");
    memRead->add_option("ADDR", args->address, "start address")->required();
    memRead->add_option("N", args->count, "byte count")->required();
    memRead->add_option("--width", args->width, "access width 1, 2, 4 or 8 (default 1)");
    subs.on(memRead, [args](ToolContext& tool) {
        cmdMemRead(tool, args->address, args->count, args->width);
        return 0;
    });
}

}  // namespace tolk
