// tolk: the command-line client that watches and tunes a running target by name.
// This file defines the command line and hands each subcommand to its function.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "Error.h"
#include "Interrupt.h"
#include "Transport.h"
#include "serve/ServeCommand.h"

using namespace tolk;

namespace {

// The statuses main returns, next to kExitInterrupted from the headers. The help text below spells
// the same numbers out by hand, so a change here needs one there too.
constexpr int kExitOk = 0;
constexpr int kExitTarget = 1;
constexpr int kExitUsage = 2;

// Printed at the foot of --help. The JSON keys it promises are the ones fail() writes, so scripts
// depend on both staying the same.
const char* const kExitCodes =
    "Exit status: 0 done; 1 the target or the link failed, or refused what was asked; "
    "2 a bad command line; 130 interrupted (Ctrl-C or SIGTERM), after the target was "
    "put back as it was found.\n"
    "With --json every error is also a JSON document on stdout: "
    "{\"error\": MESSAGE, \"exitStatus\": N}.";

// With --json an error is a document on stdout too, so a script reads one stream.
int fail(bool json, int status, const std::string& message) {
    // The message goes to stderr with or without --json, so a person still sees it when stdout is
    // piped into a script.
    std::cerr << "tolk: " << message << "\n";
    if (json) {
        // endl flushes at once, because the error paths leave main without passing its check of
        // the output stream.
        std::cout << nlohmann::ordered_json{{"error", message}, {"exitStatus", status}}.dump()
                  << std::endl;
    }
    return status;
}

// The global options whose value may be the next word. A new one that takes a value must be added
// here, or firstWord takes that value for a subcommand: without "--port", the line "--port tcp:h:1
// info" would give "tcp:h:1".
bool takesValue(const std::string& option) {
    return option == "--port" || option == "--model" || option == "--baud" || option == "--timeout";
}

// The first word of the command line that names a subcommand of `app` (skipping
// options and their values), or "" when there is none.
std::string firstWord(int argc, char** argv, int from) {
    for (int i = from; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-", 0) == 0) {
            // Only the two-word form needs the extra step. "--port=X" does not match, and its
            // value is already skipped with the word itself. An option that stands last just ends
            // the loop.
            if (takesValue(arg)) {
                ++i;
            }
            continue;
        }
        return arg;
    }
    return "";
}

std::string subcommandNames(const CLI::App& app) {
    std::string names;
    // Passing an empty filter asks CLI11 for every defined subcommand; the call without an
    // argument would give only those found on the command line.
    for (const CLI::App* sub : app.get_subcommands({})) {
        names += (names.empty() ? "" : ", ") + sub->get_name();
    }
    return names;
}

// A word that is not a subcommand, said as such instead of CLI11's "A subcommand is
// required" or "arguments were not expected". Empty when the error is another one.
std::string unknownSubcommand(CLI::App& app, int argc, char** argv) {
    // Runs after a failed parse, so it works from argv itself and not from what CLI11 has stored.
    const std::string word = firstWord(argc, argv, 1);
    if (word.empty()) {
        return "";
    }
    CLI::App* sub = nullptr;
    try {
        sub = app.get_subcommand(word);
    } catch (const CLI::OptionNotFound&) {
        return "unknown subcommand '" + word + "'; the subcommands are " + subcommandNames(app) +
               " (tolk --help)";
    }
    // A subcommand without inner ones was named correctly, so the error lies in its options or
    // arguments and CLI11's own message is the better one.
    if (sub->get_subcommands({}).empty()) {
        return "";
    }
    // Finds where the word stands, to look for the inner one behind it. In "tolk --port X param
    // gte" the word "param" is argv[3], the search goes on from 4 and finds "gte", and the answer
    // lists get, set, save and load.
    int at = 1;
    while (at < argc && argv[at] != word) {
        ++at;
    }
    const std::string inner = firstWord(argc, argv, at + 1);
    if (inner.empty()) {
        return "'" + word + "' needs a subcommand: " + subcommandNames(*sub);
    }
    try {
        sub->get_subcommand(inner);
    } catch (const CLI::OptionNotFound&) {
        return "unknown subcommand '" + word + " " + inner + "'; '" + word + "' has " +
               subcommandNames(*sub);
    }
    return "";
}

}  // namespace

// Binds every option to a local variable, lets the parser fill them, then runs the one chosen
// command. Commands report failure by throwing, and the handlers at the end turn each kind of
// exception into a message and an exit status.
int main(int argc, char** argv) {
    CLI::App app{"tolk: watch and tune a running target over its serial link, by name"};
    app.require_subcommand(1);
    // Lets global options stand after the subcommand too, as in "tolk info --port X". Subcommands
    // inherit this setting when they are added, so it has to come before them.
    app.fallthrough();
    app.set_version_flag("--version", std::string("tolk ") + TOLK_VERSION);
    app.footer(kExitCodes);
    // The parser writes into these fields by reference; an option that is not given leaves the
    // field's default in place.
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
    // Stays empty when N is left out, which is how cmdState tells a read from a request to set
    // state 0.
    std::optional<unsigned> newState;
    auto* state = app.add_subcommand("state", "read the target state, or set it (0 to 5)");
    state->add_option("N", newState,
                      "new target state, 0 to 5. The firmware stores and reports it and acts "
                      "on none of them: 0 while it starts, 1 from the end of its start-up "
                      "(so again after every reset), 2 to 5 free for your own use; set one of "
                      "2 to 5 and a restart shows as the state back at 1");
    auto* id = app.add_subcommand("id", "model identifier; with --model, compared");

    auto* param = app.add_subcommand("param", "block parameters by name");
    param->require_subcommand(1);
    // Shared by get and set, as setPath is by save and load: a command line runs just one of them,
    // so they cannot overwrite each other.
    std::string paramName;
    std::vector<std::string> paramValues;
    auto* paramGet = param->add_subcommand("get", "read: NAME is block.parameter or a block");
    paramGet->add_option("NAME", paramName, "e.g. sine.phaseShift or sine")->required();
    auto* paramSet = param->add_subcommand(
        "set",
        "write: one value for block.parameter, or one per parameter for a block; raw "
        "integers, 0x hex, or reals (0.25) for FiP16");
    paramSet->add_option("NAME", paramName, "e.g. sine.phaseShift")->required();
    // At least one value is needed. How many a block takes depends on the description, which has
    // not been read at this point, so the count is not checked here.
    paramSet->add_option("VALUE", paramValues, "value(s)")->required()->allow_extra_args();

    std::string setPath;
    auto* paramSave = param->add_subcommand(
        "save", "write every tunable parameter, by name and with the model identifier, to FILE");
    paramSave->add_option("FILE", setPath, "parameter set (JSON)")->required();
    auto* paramLoad = param->add_subcommand(
        "load",
        "write a saved set back (refused when it is from another model); reports each "
        "changed and each refused value");
    paramLoad->add_option("FILE", setPath, "parameter set (JSON) from param save")->required();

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

    // The request part describes the capture itself. Edge and mode are kept as the words typed,
    // and the two paths say where the result goes; cmdScope receives them all together.
    ScopeArgs scopeArgs;
    auto* scope = app.add_subcommand("scope", "capture signals with the target's scope");
    scope
        ->add_option("CHANNELS", scopeArgs.request.channels,
                     "1 to 8 signals: block elements (triangleIntegrator.out), inports, "
                     "outports")
        ->required();
    scope->add_option("--trigger", scopeArgs.request.trigger, "trigger source (a signal name)");
    scope->add_option("--level", scopeArgs.request.level,
                      "trigger level in the source's terms: a real for FiP16 (0.5), raw:N or "
                      "0x hex for the raw value (default 0)");
    scope->add_option("--edge", scopeArgs.edge, "rising (default) or falling");
    scope->add_option("--pre", scopeArgs.request.preTrigger,
                      "ring: share of the buffer from before the trigger, 0..1 (default 0.25)");
    scope->add_option("--wait", scopeArgs.request.waitRecords,
                      "linear after a trigger: record periods to wait before recording");
    scope->add_option("--prescaler", scopeArgs.request.prescaler,
                      "record every N+1 samples (default 0)");
    scope->add_option("--mode", scopeArgs.mode,
                      "ring (triggered, the default with --trigger) or linear");
    scope->add_option("--csv", scopeArgs.csvPath,
                      "write the records here; - or left out: standard output");
    scope->add_option("--png", scopeArgs.pngPath, "draw a plot with gnuplot");
    // 0 is a valid wait here, meaning no time on top of the recording, whereas the overall
    // time-out below starts at 1.
    scope
        ->add_option("--trigger-wait", scopeArgs.request.triggerWaitMs,
                     "with --trigger: ms to wait for the trigger event, on top of the recording "
                     "time (default 10000)")
        ->check(CLI::Range(0, 3600000));
    scope
        ->add_option("--capture-timeout", scopeArgs.request.captureTimeoutMs,
                     "give up after this many ms in place of the time-out derived from the "
                     "prescaler, the buffer, the record size and the trigger wait")
        ->check(CLI::Range(1, 3600000));

    std::vector<std::string> watchNames;
    unsigned watchInterval = 500, watchCount = 0;
    auto* watch = app.add_subcommand("watch", "poll values by name");
    watch->add_option("NAMES", watchNames, "block fields, inports, outports")->required();
    watch->add_option("--interval", watchInterval, "ms between polls (default 500)")
        ->check(CLI::Range(1u, 3600000u));
    watch->add_option("--count", watchCount, "polls before stopping (default 0: until Ctrl-C)");

    // Only the listen address is bound to an option of its own; the link settings are copied from
    // the global options once they are parsed.
    ServeOptions serveOptions;
    auto* serve = app.add_subcommand(
        "serve", "serve the dashboard: the target in a browser, one link shared by every tab");
    serve->add_option("--listen", serveOptions.listen,
                      "HOST:PORT to listen on (default 127.0.0.1:8080; 0 as PORT: any free one)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version print and succeed; a bad command line exits with 2.
        if (e.get_exit_code() == 0) {
            return app.exit(e);
        }
        // The parse may have stopped before it stored the flag, so g.json cannot be relied on here
        // and the words are searched again.
        bool json = false;
        for (int i = 1; i < argc; ++i) {
            json = json || std::string(argv[i]) == "--json";
        }
        // Asked before CLI11's message is used, so a mistyped subcommand is named even when the
        // parser complained about something else, such as a missing --port.
        const std::string unknown = unknownSubcommand(app, argc, argv);
        if (!unknown.empty()) {
            return fail(json, kExitUsage, unknown);
        }
        if (json) {
            return fail(json, kExitUsage, e.what());
        }
        // Prints CLI11's message; the code it returns is dropped in favour of the documented 2.
        app.exit(e);
        return kExitUsage;
    }

    // Installed before the tool context exists, so that a Ctrl-C during any work on the link ends
    // through the handlers below.
    installStopSignals();
    // Declared outside the try block because the handler for an interrupt still needs it to settle
    // the link.
    ToolContext tool(g);
    try {
        // Inside the try block, so a port that is turned down ends with a message and a status
        // like any other error.
        checkPort(g.port);
        // A subcommand converts to true when it was on the command line. For param and mem the
        // inner one is tested, and require_subcommand(1) has made sure that there is one.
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
        } else if (*paramSave) {
            cmdParamSave(tool, setPath);
        } else if (*paramLoad) {
            cmdParamLoad(tool, setPath);
        } else if (*io) {
            cmdIo(tool, ioName);
        } else if (*memRead) {
            cmdMemRead(tool, memAddress, memCount, memWidth);
        } else if (*scope) {
            cmdScope(tool, scopeArgs);
        } else if (*watch) {
            cmdWatch(tool, watchNames, watchInterval, watchCount);
        } else if (*serve) {
            parseListen(serveOptions.listen);  // a bad address before the description is read
            serveOptions.port = g.port;
            serveOptions.baud = g.baud;
            serveOptions.timeoutMs = g.timeoutMs;
            // The server's own status is returned directly, so the stop check and the flush below
            // do not apply to it.
            return runServe(serveOptions, *tool.model(true));
        }
        // A command may return normally after a signal, as a watch can on Ctrl-C; this keeps such
        // a run from ending with status 0.
        throwIfStopRequested();
        // A result that did not reach its reader (a full disk behind a redirect) is no
        // result.
        if (!std::cout.flush() || std::fflush(stdout) != 0) {
            throw Error("cannot write the output: " + std::string(std::strerror(errno)));
        }
    } catch (const InterruptedError&) {
        // Comes before the message, which tells the user that the target was left idle.
        tool.settleLink();
        return fail(g.json, kExitInterrupted, "interrupted; the target was left idle");
    } catch (const UsageError& e) {
        return fail(g.json, kExitUsage, e.what());
    } catch (const Error& e) {
        // A signal to the whole process group also ends an exec: target, so the
        // failure that follows an interrupt is reported as the interrupt.
        if (stopRequested()) {
            return fail(g.json, kExitInterrupted, std::string("interrupted; ") + e.what());
        }
        return fail(g.json, kExitTarget, e.what());
    } catch (const std::exception& e) {
        return fail(g.json, kExitTarget, std::string("unexpected failure: ") + e.what());
    } catch (...) {
        // An exception that left main would end the process through std::terminate, without a
        // message, a JSON document or one of the documented statuses.
        return fail(g.json, kExitTarget, "unexpected failure of an unknown kind");
    }
    return kExitOk;
}
