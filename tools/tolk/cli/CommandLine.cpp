/*
 * Registers the options shared by all subcommands and turns failures into a message, an optional
 * JSON document and an exit status. When CLI11 throws a parse error, commandLineRefused goes
 * through the raw argv again, because the bound options may not have been filled in by then. It
 * looks first for a misspelt or absent subcommand, which gets a message of its own, and otherwise
 * falls back on CLI11's text. commandText also works on the raw words, to drop the link and the
 * token.
 */
#include "CommandLine.h"

#include <iostream>

namespace tolk {

namespace {

const char* const kExitCodes =
    "Exit status: 0 done; 1 the target or the link failed, or refused what was asked; "
    "2 a bad command line; 130 interrupted (Ctrl-C or SIGTERM), after the target was "
    "put back as it was found.\n"
    "With --json every error is also a JSON document on stdout: "
    "{\"error\": MESSAGE, \"exitStatus\": N}.";

// Must name the options in addGlobalOptions that take a value, or the value would pass for a
// subcommand: in "--baud 9600 info" the word 9600 is skipped and "info" is found. The form
// "--baud=9600" does not match here and needs no skip, since it is a single word.
bool takesValue(const std::string& option) {
    return option == "--port" || option == "--model" || option == "--baud" ||
           option == "--timeout" || option == "--token";
}

// The first word of the command line that names a subcommand of `app` (skipping
// options and their values), or "" when there is none.
std::string firstWord(int argc, char** argv, int from) {
    for (int i = from; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-", 0) == 0) {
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
    // An empty filter makes CLI11 return all registered subcommands, not just the ones that were
    // parsed.
    for (const CLI::App* sub : app.get_subcommands({})) {
        names += (names.empty() ? "" : ", ") + sub->get_name();
    }
    return names;
}

// A word that is not a subcommand, said as such instead of CLI11's "A subcommand is
// required" or "arguments were not expected". Empty when the error is another one.
std::string unknownSubcommand(CLI::App& app, int argc, char** argv) {
    const std::string word = firstWord(argc, argv, 1);
    if (word.empty()) {
        return "";
    }
    CLI::App* sub = nullptr;
    try {
        // get_subcommand throws for a name it does not know, so the exception is the negative
        // answer of the lookup.
        sub = app.get_subcommand(word);
    } catch (const CLI::OptionNotFound&) {
        return "unknown subcommand '" + word + "'; the subcommands are " + subcommandNames(app) +
               " (tolk --help)";
    }
    // A known subcommand without children: the error lies elsewhere, and the empty result leaves
    // it to CLI11.
    if (sub->get_subcommands({}).empty()) {
        return "";
    }
    // firstWord returns only the text, so the position is searched again. For "tolk --json param
    // gte x" this stops at 2, the next word is "gte", and the message names "param gte" with the
    // subcommands of param.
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

void addGlobalOptions(CLI::App& app, GlobalOptions& g) {
    app.require_subcommand(1);
    // Lets a global option stand after the subcommand, as in "tolk info --json". CLI11 copies this
    // setting into a subcommand when that is created, so this function has to run before any are
    // added.
    app.fallthrough();
    app.set_version_flag("--version", std::string("tolk ") + TOLK_VERSION);
    app.footer(kExitCodes);
    app.add_option("--port", g.port,
                   "serial device, tcp:HOST:PORT, exec:COMMAND (a simulator, run with "
                   "--serial stdio appended), or http://HOST:PORT: the tolk serve that holds "
                   "the link")
        ->required();
    app.add_option("--token", g.token,
                   "with --port http://...: the server's token (default: the one it wrote "
                   "for its user)");
    app.add_option("--model", g.modelPath, "model description (JSON) of the target's image");
    app.add_option("--baud", g.baud, "serial speed (default 115200, 8N1)")
        ->check(CLI::Range(50u, 4000000u));
    app.add_option("--timeout", g.timeoutMs, "reply time-out in ms (default 1000)")
        ->check(CLI::Range(1, 600000));
    app.add_flag("--json", g.json, "machine-readable output");
}

int fail(bool json, int status, const std::string& message) {
    std::cerr << "tolk: " << message << "\n";
    if (json) {
        std::cout << nlohmann::ordered_json{{"error", message}, {"exitStatus", status}}.dump()
                  << std::endl;
    }
    // Handed back so that a caller can report and leave in one return statement.
    return status;
}

// Words are joined by single blanks without quoting, so the text is for display and not for
// running again. "tolk --port X --json param get sine" becomes "tolk --json param get sine".
std::string commandText(int argc, char** argv) {
    std::string text = "tolk";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" || arg == "--token") {
            ++i;
            continue;
        }
        // Here the value is part of the same word, so the following word must be kept.
        if (arg.rfind("--port=", 0) == 0 || arg.rfind("--token=", 0) == 0) {
            continue;
        }
        text += " " + arg;
    }
    return text;
}

int commandLineRefused(CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
    // CLI11 also throws for --help and --version, with exit code 0; exit() prints their text.
    if (e.get_exit_code() == 0) {
        return app.exit(e);
    }
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        // Searched by hand, since parsing may have stopped before it reached the flag.
        json = json || std::string(argv[i]) == "--json";
    }
    const std::string unknown = unknownSubcommand(app, argc, argv);
    if (!unknown.empty()) {
        return fail(json, kExitUsage, unknown);
    }
    if (json) {
        return fail(json, kExitUsage, e.what());
    }
    // Prints CLI11's message; its own exit code is dropped in favour of kExitUsage.
    app.exit(e);
    return kExitUsage;
}

}  // namespace tolk
