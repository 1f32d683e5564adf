// How the command line is put together: every command file adds its own
// subcommands, with their arguments, and says what runs when one is named; main()
// only asks which one was.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <utility>
#include <vector>

#include "ToolContext.h"

namespace tolk {

// Runs a subcommand; its exit status when it succeeds. A failure is an Error.
using Action = std::function<int(ToolContext&)>;

class Subcommands {
  public:
    // `action` runs when the command line names `sub`.
    void on(CLI::App* sub, Action action) { actions_.emplace_back(sub, std::move(action)); }
    // The action the parsed command line names; nullptr when it names none.
    const Action* chosen() const {
        for (const auto& [sub, action] : actions_) {
            if (sub->parsed()) {
                return &action;
            }
        }
        return nullptr;
    }

  private:
    std::vector<std::pair<CLI::App*, Action>> actions_;
};

// In the order `tolk --help` lists them.
void addTargetCommands(CLI::App& app, Subcommands& subs);      // info, state, id
void addParamCommands(CLI::App& app, Subcommands& subs);       // param get, set, save, load
void addParamSetCommands(CLI::App& param, Subcommands& subs);  // param save, load
void addIoCommands(CLI::App& app, Subcommands& subs);          // io, mem read
void addScopeCommand(CLI::App& app, Subcommands& subs);
void addWatchCommand(CLI::App& app, Subcommands& subs);
void addServeCommand(CLI::App& app, Subcommands& subs);

}  // namespace tolk
