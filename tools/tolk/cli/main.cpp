// tolk: the command-line client that watches and tunes a running target by name.
// Each command file adds its own subcommands; this runs the one named and turns
// its outcome into the exit status.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "CommandLine.h"
#include "Error.h"
#include "Interrupt.h"
#include "Subcommands.h"
#include "Transport.h"

using namespace tolk;

int main(int argc, char** argv) {
    CLI::App app{"tolk: watch and tune a running target over its serial link, by name"};
    GlobalOptions g;
    addGlobalOptions(app, g);
    Subcommands subs;
    addTargetCommands(app, subs);
    addParamCommands(app, subs);
    addIoCommands(app, subs);
    addScopeCommand(app, subs);
    addWatchCommand(app, subs);
    addServeCommand(app, subs);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return commandLineRefused(app, e, argc, argv);
    }

    installStopSignals();
    ToolContext tool(g);
    const int exitStatus = [&]() -> int {
        try {
            checkPort(g.port);
            const int status = (*subs.chosen())(tool);
            throwIfStopRequested();
            // A result that did not reach its reader (a full disk behind a redirect) is no
            // result.
            if (!std::cout.flush() || std::fflush(stdout) != 0) {
                throw Error("cannot write the output: " + std::string(std::strerror(errno)));
            }
            return status;
        } catch (const InterruptedError&) {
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
            return fail(g.json, kExitTarget, "unexpected failure of an unknown kind");
        }
    }();
    tool.announce(commandText(argc, argv), exitStatus);
    return exitStatus;
}
