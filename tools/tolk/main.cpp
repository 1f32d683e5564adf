// tolk: the command-line client that watches and tunes a running target by name.
// Everything it does lives in the library; this file turns the command line into
// calls and the results into text or JSON.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "Client.h"
#include "Description.h"
#include "Error.h"
#include "Plot.h"
#include "ScopeRun.h"
#include "Session.h"
#include "Subprocess.h"
#include "Transport.h"

namespace {

using nlohmann::ordered_json;
using namespace tolk;

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) {
    interrupted = 1;
}

std::string hex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

uint64_t parseNumber(const std::string& text, const std::string& what) {
    try {
        size_t used = 0;
        unsigned long long v = std::stoull(text, &used, 0);
        if (used == text.size() && text[0] != '-') {
            return v;
        }
    } catch (const std::exception&) {
    }
    throw Error("bad " + what + " '" + text + "': a number expected (decimal or 0x hexadecimal)");
}

struct Globals {
    std::string port;
    std::string modelPath;
    unsigned baud = 115200;
    int timeoutMs = 1000;
    bool json = false;
};

class Tool {
  public:
    explicit Tool(const Globals& g) : g_(g) {}

    Client& client() {
        if (!client_) {
            link_ = openTransport(g_.port, g_.baud);
            client_ = std::make_unique<Client>(*link_, std::chrono::milliseconds(g_.timeoutMs));
        }
        return *client_;
    }

    // The description, from --model or, for a program on exec:, from its --describe.
    const Description* model(bool required) {
        if (!model_) {
            if (!g_.modelPath.empty()) {
                model_ = Description::fromFile(g_.modelPath);
            } else if (g_.port.rfind("exec:", 0) == 0) {
                const std::string command = g_.port.substr(5) + " --describe";
                model_ = Description::fromText(runCommand(command, 20000), command);
            } else if (required) {
                throw Error(
                    "this command addresses the target by name and needs its model "
                    "description: --model FILE (the build writes it next to each "
                    "image; a simulator prints it with --describe)");
            } else {
                return nullptr;
            }
        }
        return &*model_;
    }

    Session& session() {
        if (!session_) {
            session_ = std::make_unique<Session>(client(), *model(true));
        }
        session_->requireModel();
        return *session_;
    }

    void emit(const ordered_json& j) {
        if (g_.json) {
            std::cout << j.dump() << std::endl;
        }
    }

    bool json() const { return g_.json; }

  private:
    Globals g_;
    std::unique_ptr<Transport> link_;
    std::unique_ptr<Client> client_;
    std::optional<Description> model_;
    std::unique_ptr<Session> session_;
};

// Progress on stderr: a bar on a terminal, one line per phase elsewhere.
class Progress {
  public:
    void operator()(const std::string& phase, const std::string& detail, size_t done,
                    size_t total) {
        const std::string label = detail.empty() ? phase : phase + ": " + detail;
        if (!tty_) {
            if (label != last_) {
                std::cerr << label << "...\n";
                last_ = label;
            }
            return;
        }
        std::string line = label;
        if (total > 0) {
            const int width = 30;
            const int filled = static_cast<int>(width * std::min(done, total) / total);
            line += " [" + std::string(filled, '#') + std::string(width - filled, '.') + "] " +
                    std::to_string(done * 100 / total) + "%";
        }
        std::cerr << "\r" << line << "\033[K" << std::flush;
        shown_ = true;
    }
    ~Progress() {
        if (shown_) {
            std::cerr << "\r\033[K" << std::flush;
        }
    }

  private:
    bool tty_ = ::isatty(2) != 0;
    bool shown_ = false;
    std::string last_;
};

ordered_json valueToJson(const Value& v) {
    ordered_json j;
    j["type"] = valueTypeName(v.type);
    j["raw"] = v.raw;
    j["value"] = valueJson(v);
    return j;
}

void cmdInfo(Tool& tool) {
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
    std::cout << "processor:      " << hex(d.processorCode, 4) << " ("
              << processorName(d.processorCode) << ")\n"
              << "app version:    " << d.appVersion << "\n"
              << "info format:    " << d.format << ", frame buffer " << d.maxDataLength
              << " bytes\n"
              << "service build:  " << formatStamp(d.serviceStamp) << "\n"
              << "app build:      " << formatStamp(d.appStamp) << "\n"
              << "target state:   " << unsigned{d.targetState} << "\n"
              << "status word:    " << hex(d.statusWord, 4) << "\n"
              << "status value:   " << hex(d.statusValue, 8) << "\n"
              << "table address:  " << hex(d.tableAddress, 8) << "\n";
}

void cmdState(Tool& tool, std::optional<unsigned> newState) {
    if (newState) {
        if (*newState > 5) {
            throw Error("target state " + std::to_string(*newState) + " is not 0 to 5");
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

void cmdId(Tool& tool) {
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
        std::cout << "model identifier: " << hex(id, 8);
        if (model != nullptr) {
            std::cout << (id == model->modelIdentifier ? " (matches " : " (DIFFERS from ")
                      << model->image << " in " << model->origin << ")";
        }
        std::cout << "\n";
    }
    if (model != nullptr && id != model->modelIdentifier) {
        throw Error("the target's model identifier " + hex(id, 8) + " is not " +
                    hex(model->modelIdentifier, 8) + " of " + model->origin);
    }
}

struct ImageField {
    const BlockField* field;
    size_t offset;  // in the parameter image
};

std::vector<ImageField> imageLayout(const Block& block, int pointerSize) {
    std::vector<ImageField> out;
    size_t offset = 0;
    for (const BlockField* f : block.parameters()) {
        out.push_back({f, offset});
        offset += valueSize(f->type, pointerSize);
    }
    return out;
}

std::vector<uint8_t> readImage(Session& s, const Block& block) {
    auto image = s.client().readParameter(block.parameterId);
    if (image.size() != block.imageLength) {
        throw Error("the target's parameter image of '" + block.name + "' is " +
                    std::to_string(image.size()) + " bytes, the description says " +
                    std::to_string(block.imageLength));
    }
    return image;
}

void showImage(Tool& tool, const Block& block, const std::vector<uint8_t>& image,
               const BlockField* only) {
    const int p = tool.session().model().pointerSize;
    ordered_json list = ordered_json::array();
    size_t shown = 0;
    for (const ImageField& f : imageLayout(block, p)) {
        if (only != nullptr && f.field != only) {
            continue;
        }
        ++shown;
        Value v = decodeValue(f.field->type, image.data() + f.offset, p);
        const std::string name = block.name + "." + f.field->name;
        if (tool.json()) {
            ordered_json j{{"name", name}};
            j.update(valueToJson(v));
            list.push_back(j);
        } else {
            std::cout << name << " = " << formatValue(v) << "\n";
        }
    }
    if (tool.json()) {
        tool.emit(only != nullptr ? list.at(0)
                                  : ordered_json{{"block", block.name}, {"parameters", list}});
    } else if (shown == 0) {
        std::cout << block.name << " has no parameters\n";
    }
}

void cmdParamGet(Tool& tool, const std::string& name) {
    Session& s = tool.session();
    Named n = s.model().resolveParameter(name);
    showImage(tool, *n.block, readImage(s, *n.block), n.field);
}

void cmdParamSet(Tool& tool, const std::string& name, const std::vector<std::string>& values) {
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
        image = readImage(s, block);
        for (const ImageField& f : layout) {
            if (f.field == n.field) {
                auto bytes = encodeValue(f.field->type, values[0]);
                std::copy(bytes.begin(), bytes.end(), image.begin() + f.offset);
            }
        }
    } else {
        if (values.size() != layout.size()) {
            std::string names;
            for (const ImageField& f : layout) {
                names += " " + f.field->name;
            }
            throw Error("param set " + name + " takes " + std::to_string(layout.size()) +
                        " values, in this order:" + (names.empty() ? " (none)" : names));
        }
        for (size_t i = 0; i < layout.size(); ++i) {
            auto bytes = encodeValue(layout[i].field->type, values[i]);
            image.insert(image.end(), bytes.begin(), bytes.end());
        }
    }
    s.client().writeParameter(block.parameterId, image);
    showImage(tool, block, readImage(s, block), n.field);
}

void cmdIo(Tool& tool, const std::string& name) {
    Session& s = tool.session();
    const Port& port = s.model().resolvePort(name);
    Named n{Named::What::Port, nullptr, nullptr, &port, port.name};
    Value v = s.readValue(n);
    if (tool.json()) {
        ordered_json j{
            {"name", port.name}, {"kind", port.outport ? "outport" : "inport"}, {"id", port.id}};
        j.update(valueToJson(v));
        if (!port.unit.empty()) {
            j["unit"] = port.unit;
        }
        tool.emit(j);
    } else {
        std::cout << port.name << " = " << formatValue(v)
                  << (port.unit.empty() ? "" : " " + port.unit) << "\n";
    }
}

void cmdMemRead(Tool& tool, const std::string& addressText, const std::string& countText,
                unsigned width) {
    const uint64_t address = parseNumber(addressText, "address");
    const uint64_t count = parseNumber(countText, "byte count");
    if (count > 1u << 20) {
        throw Error("mem read reads at most 1 MiB at a time");
    }
    if (width != 1 && width != 2 && width != 4 && width != 8) {
        throw Error("--width must be 1, 2, 4 or 8");
    }
    if (address % width != 0 || count % width != 0) {
        throw Error("with --width " + std::to_string(width) +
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
        std::cout << hex(address + line, 8) << "  " << hexPart << " |" << text << "|\n";
    }
}

struct ScopeArgs {
    CaptureRequest request;
    std::string edge = "rising";
    std::string mode;
    std::optional<double> pre;
    std::string csvPath;
    std::string pngPath;
};

void cmdScope(Tool& tool, ScopeArgs& a) {
    if (a.edge != "rising" && a.edge != "falling") {
        throw Error("--edge must be rising or falling");
    }
    a.request.rising = a.edge == "rising";
    if (!a.mode.empty()) {
        if (a.mode != "ring" && a.mode != "linear") {
            throw Error("--mode must be ring or linear");
        }
        a.request.ring = a.mode == "ring";
    }
    if (a.pre) {
        a.request.preTrigger = *a.pre;
    }
    Session& s = tool.session();
    CaptureResult result;
    {
        Progress progress;
        result = runCapture(s, a.request,
                            [&](const std::string& phase, const std::string& detail, size_t done,
                                size_t total) { progress(phase, detail, done, total); });
    }
    const Capture& c = result.capture;
    if (!a.csvPath.empty()) {
        std::ofstream out(a.csvPath);
        writeCsv(out, c);
        out.close();
        if (!out) {
            throw Error("cannot write " + a.csvPath);
        }
    } else if (!tool.json()) {
        writeCsv(std::cout, c);
    }
    std::string pngNote;
    if (!a.pngPath.empty()) {
        if (gnuplotAvailable()) {
            plotCapture(c, a.pngPath, s.model().image + " scope");
        } else {
            pngNote = "gnuplot is not installed; no PNG drawn";
            std::cerr << "tolk: " << pngNote << "\n";
        }
    }
    ordered_json columns = ordered_json::array();
    for (size_t k = 0; k < c.columns.size(); ++k) {
        double lo = 0, hi = 0;
        ordered_json values = ordered_json::array();
        for (size_t i = 0; i < c.rows.size(); ++i) {
            const Value& v = c.rows[i][k];
            const double x = v.real ? *v.real : static_cast<double>(v.raw);
            lo = i == 0 ? x : std::min(lo, x);
            hi = i == 0 ? x : std::max(hi, x);
            if (tool.json() && a.csvPath.empty()) {
                values.push_back(valueJson(v));
            }
        }
        ordered_json col{{"name", c.columns[k].name},
                         {"type", valueTypeName(c.columns[k].type)},
                         {"min", lo},
                         {"max", hi}};
        if (tool.json() && a.csvPath.empty()) {
            col["values"] = values;
        }
        columns.push_back(col);
    }
    if (tool.json()) {
        ordered_json j{{"records", c.rows.size()},
                       {"mode", result.ring ? "ring" : "linear"},
                       {"periodSeconds", result.periodSeconds},
                       {"csv", a.csvPath.empty() ? ordered_json(nullptr) : ordered_json(a.csvPath)},
                       {"png", a.pngPath.empty() || !pngNote.empty() ? ordered_json(nullptr)
                                                                     : ordered_json(a.pngPath)},
                       {"columns", columns}};
        if (a.csvPath.empty()) {
            j["time"] = c.times;
        }
        tool.emit(j);
    } else {
        std::cerr << "captured " << c.rows.size() << " records ("
                  << (result.ring ? "ring" : "linear") << ", "
                  << static_cast<double>(c.rows.size()) * result.periodSeconds << " s)";
        if (!a.csvPath.empty()) {
            std::cerr << " -> " << a.csvPath;
        }
        if (!a.pngPath.empty() && pngNote.empty()) {
            std::cerr << ", plot -> " << a.pngPath;
        }
        std::cerr << "\n";
    }
}

void cmdWatch(Tool& tool, const std::vector<std::string>& names, unsigned intervalMs,
              unsigned count) {
    Session& s = tool.session();
    std::vector<Named> signals;
    for (const std::string& name : names) {
        signals.push_back(s.model().resolveSignal(name));
    }
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    if (!tool.json()) {
        std::cout << "time_s";
        for (const Named& n : signals) {
            std::cout << '\t' << n.name;
        }
        std::cout << std::endl;
    }
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; (count == 0 || i < count) && interrupted == 0; ++i) {
        if (i > 0) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(intervalMs) * i);
        }
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ordered_json values;
        std::string line;
        char time[32];
        std::snprintf(time, sizeof(time), "%.3f", t);
        for (const Named& n : signals) {
            Value v = s.readValue(n);
            values[n.name] = valueJson(v);
            line += '\t' + formatValue(v);
        }
        if (tool.json()) {
            tool.emit({{"time", t}, {"values", values}});
        } else {
            std::cout << time << line << std::endl;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"tolk: watch and tune a running target over its serial link, by name"};
    app.require_subcommand(1);
    app.fallthrough();
    Globals g;
    app.add_option("--port", g.port,
                   "serial device, tcp:HOST:PORT, or exec:COMMAND (a simulator, run with "
                   "--serial stdio appended)")
        ->required();
    app.add_option("--model", g.modelPath, "model description (JSON) of the target's image");
    app.add_option("--baud", g.baud, "serial speed (default 115200, 8N1)")
        ->check(CLI::Range(50u, 4000000u));
    app.add_option("--timeout", g.timeoutMs, "reply time-out in ms (default 1000)")
        ->check(CLI::Range(1, 600000));
    app.add_flag("--json", g.json, "machine-readable output");

    auto* info = app.add_subcommand("info", "device information");
    std::optional<unsigned> newState;
    auto* state = app.add_subcommand("state", "read the target state, or set it (0 to 5)");
    state->add_option("N", newState, "new target state");
    auto* id = app.add_subcommand("id", "model identifier; with --model, compared");

    auto* param = app.add_subcommand("param", "block parameters by name");
    param->require_subcommand(1);
    std::string paramName;
    std::vector<std::string> paramValues;
    auto* paramGet = param->add_subcommand("get", "read: NAME is block.parameter or a block");
    paramGet->add_option("NAME", paramName, "e.g. sine.phaseShift or sine")->required();
    auto* paramSet = param->add_subcommand(
        "set",
        "write: one value for block.parameter, or one per parameter for a block; raw "
        "integers, 0x hex, or reals (0.25) for FiP16");
    paramSet->add_option("NAME", paramName, "e.g. sine.phaseShift")->required();
    paramSet->add_option("VALUE", paramValues, "value(s)")->required()->allow_extra_args();

    std::string ioName;
    auto* io = app.add_subcommand("io", "an inport or outport value by name");
    io->add_option("NAME", ioName, "e.g. temperature, ledA")->required();

    auto* mem = app.add_subcommand("mem", "target memory");
    mem->require_subcommand(1);
    std::string memAddress, memCount;
    unsigned memWidth = 1;
    auto* memRead = mem->add_subcommand("read", "hex dump of N bytes from ADDR");
    memRead->add_option("ADDR", memAddress, "start address")->required();
    memRead->add_option("N", memCount, "byte count")->required();
    memRead->add_option("--width", memWidth, "access width 1, 2, 4 or 8 (default 1)");

    ScopeArgs scopeArgs;
    auto* scope = app.add_subcommand("scope", "capture signals with the target's scope");
    scope
        ->add_option("CHANNELS", scopeArgs.request.channels,
                     "1 to 8 signals: block elements (triangleIntegrator.out), inports, "
                     "outports")
        ->required();
    scope->add_option("--trigger", scopeArgs.request.trigger, "trigger source (a signal name)");
    scope->add_option("--level", scopeArgs.request.level,
                      "trigger level: raw, 0x hex, or a real for FiP16 (default 0)");
    scope->add_option("--edge", scopeArgs.edge, "rising (default) or falling");
    scope->add_option("--pre", scopeArgs.pre,
                      "ring: share of the buffer from before the trigger, 0..1 (default 0.25)");
    scope->add_option("--wait", scopeArgs.request.waitRecords,
                      "linear after a trigger: record periods to wait before recording");
    scope->add_option("--prescaler", scopeArgs.request.prescaler,
                      "record every N+1 samples (default 0)");
    scope->add_option("--mode", scopeArgs.mode,
                      "ring (triggered, the default with --trigger) or linear");
    scope->add_option("--csv", scopeArgs.csvPath, "write the records here (default stdout)");
    scope->add_option("--png", scopeArgs.pngPath, "draw a plot with gnuplot");
    scope
        ->add_option("--capture-timeout", scopeArgs.request.captureTimeoutMs,
                     "give up when the capture has not ended after this many ms (30000)")
        ->check(CLI::Range(1, 3600000));

    std::vector<std::string> watchNames;
    unsigned watchInterval = 500, watchCount = 0;
    auto* watch = app.add_subcommand("watch", "poll values by name");
    watch->add_option("NAMES", watchNames, "block fields, inports, outports")->required();
    watch->add_option("--interval", watchInterval, "ms between polls (default 500)")
        ->check(CLI::Range(1u, 3600000u));
    watch->add_option("--count", watchCount, "polls before stopping (default 0: until Ctrl-C)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version print and succeed; a bad command line exits with 2.
        return app.exit(e) == 0 ? 0 : 2;
    }

    try {
        Tool tool(g);
        if (*info) {
            cmdInfo(tool);
        } else if (*state) {
            cmdState(tool, newState);
        } else if (*id) {
            cmdId(tool);
        } else if (*paramGet) {
            cmdParamGet(tool, paramName);
        } else if (*paramSet) {
            cmdParamSet(tool, paramName, paramValues);
        } else if (*io) {
            cmdIo(tool, ioName);
        } else if (*memRead) {
            cmdMemRead(tool, memAddress, memCount, memWidth);
        } else if (*scope) {
            cmdScope(tool, scopeArgs);
        } else if (*watch) {
            cmdWatch(tool, watchNames, watchInterval, watchCount);
        }
    } catch (const Error& e) {
        std::cerr << "tolk: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
