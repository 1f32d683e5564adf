// tolk: the command-line client that watches and tunes a running target by name.
// This file defines the command line and hands each subcommand to its function.
#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "Error.h"

using namespace tolk;

int main(int argc, char** argv) {
    CLI::App app{"tolk: watch and tune a running target over its serial link, by name"};
    app.require_subcommand(1);
    app.fallthrough();
    GlobalOptions g;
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
        ToolContext tool(g);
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
