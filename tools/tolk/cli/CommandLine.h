// What every tolk run shares whatever the subcommand: the global options, the exit
// statuses, and how a failure or a bad command line is reported.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "ToolContext.h"

namespace tolk {

constexpr int kExitOk = 0;
constexpr int kExitTarget = 1;
constexpr int kExitUsage = 2;

// --port, --model, --baud, --timeout, --json, --version and the exit statuses in
// the help's footer.
void addGlobalOptions(CLI::App& app, GlobalOptions& options);

// Says `message` on stderr and, with --json, as a document on stdout too, so a
// script reads one stream. Returns `status`.
int fail(bool json, int status, const std::string& message);

// The exit status for a command line CLI11 refused: help and version print and
// succeed; anything else is said (an unknown subcommand in words of its own) and
// exits with kExitUsage.
int commandLineRefused(CLI::App& app, const CLI::ParseError& e, int argc, char** argv);

// The command line as the pages' log of a server shows it: "tolk param save set.json",
// without the link and the token.
std::string commandText(int argc, char** argv);

}  // namespace tolk
