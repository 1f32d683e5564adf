// The subcommands: each turns its arguments into library calls and prints the
// result as text on stdout or, with --json, as one JSON document. Every failure is
// an Error with the message the user reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ScopeRun.h"
#include "ToolContext.h"

namespace tolk {

void cmdInfo(ToolContext& tool);
void cmdState(ToolContext& tool, std::optional<unsigned> newState);
void cmdId(ToolContext& tool);
void cmdIo(ToolContext& tool, const std::string& name);
void cmdMemRead(ToolContext& tool, const std::string& addressText, const std::string& countText,
                unsigned width);

void cmdParamGet(ToolContext& tool, const std::string& name);
void cmdParamSet(ToolContext& tool, const std::string& name,
                 const std::vector<std::string>& values);

// Every tunable parameter to a JSON file, with the model identifier.
void cmdParamSave(ToolContext& tool, const std::string& path);
// A saved set written back: refused when it is from another model; each changed and
// each refused value reported; Error when any was refused.
void cmdParamLoad(ToolContext& tool, const std::string& path);

struct ScopeArgs {
    CaptureRequest request;
    std::optional<std::string> edge;
    std::string mode;
    std::string csvPath;  // "-": standard output
    std::string pngPath;
};

void cmdScope(ToolContext& tool, ScopeArgs& args);

// Polls until `count` polls are done (0: no limit) or SIGINT/SIGTERM arrives.
void cmdWatch(ToolContext& tool, const std::vector<std::string>& names, unsigned intervalMs,
              unsigned count);

}  // namespace tolk
