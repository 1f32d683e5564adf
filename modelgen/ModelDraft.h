// A model file as read, before its names are resolved: what the reader hands to the
// checks. PC-only; used by ModelReader.cpp and ModelChecks.cpp alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ModelFile.h"

namespace modelgen {

struct DraftBlock {
    ModelBlock block;                 // inputs and parameterId not yet set
    std::optional<uint32_t> id;       // as the file gives it
    std::vector<std::string> inputs;  // one source per input field; empty: not given
    std::string constantFor;          // "block 'x', input 'y'" for a constant made from an input
};

struct DraftPort {
    ModelPort port;  // source not yet set
    std::optional<uint32_t> id;
    std::string source;  // outports: the signal as the file names it
};

struct Draft {
    Model model;  // name, comment, board, sample rate, identifier, scope size
    std::optional<uint32_t> scopeId;
    std::vector<DraftBlock> blocks;
    std::vector<DraftPort> inports;
    std::vector<DraftPort> outports;
    std::optional<std::vector<std::string>> initOrder;
    std::optional<std::vector<std::string>> stepOrder;
};

// Collects the messages of one read.
struct Errors {
    std::vector<std::string>* list;
    void add(const std::string& message) const { list->push_back(message); }
    bool any() const { return !list->empty(); }
};

// A name from the model file as a message shows it: in quotes, on one line.
std::string quoted(const std::string& name);

// Resolves the draft's names and settles its IDs and orders into *model, checking the
// graph: sources, types, loops, orders, duplicates, unused ports, the board's RAM.
void checkDraft(Draft& draft, Model* model, const Errors& errors);

}  // namespace modelgen
