// The draft's names resolved and its IDs and orders settled, with every check that
// needs the whole model: sources and their types, board signals, duplicates, the ID
// space, loops, the initialisation and step orders and the board's RAM.
#include <algorithm>
#include <map>

#include "ModelDraft.h"

namespace modelgen {

namespace {

using modeldesc::Field;
using modeldesc::Kind;
using modeldesc::Type;

// A constant made from an input value has a name the model file never mentions, so a message
// points at the input it came from. constantFor holds that text and is empty for a block the file
// lists itself.
std::string blockWhere(const DraftBlock& b) {
    return b.constantFor.empty() ? "block " + quoted(b.block.name)
                                 : "the constant for " + b.constantFor;
}

// `field` counts all fields of the block's type, parameters and outputs included. It is no index
// into ModelBlock::inputs, which has one entry per input field; loops that need both keep a second
// counter k that moves on at Input fields alone.
const Field& fieldOf(const ModelBlock& block, size_t field) {
    return block.kind->type->fields[field];
}

// Works in place on the draft's own model: the draft keeps the texts (sources, given IDs, listed
// orders) and m takes the results. After construction d.blocks[i] and m.blocks[i] are the same
// block, and the ports pair up in the same way. Positions found by name are stored in SignalRefs
// and orders, so no check may add, remove or move an entry. The class holds references, so the
// draft and the errors must outlive it.
class Checker {
  public:
    Checker(Draft& draft, const Errors& found) : d(draft), m(draft.model), errors(found) {
        for (DraftBlock& b : d.blocks) {
            m.blocks.push_back(b.block);
        }
        for (DraftPort& p : d.inports) {
            m.inports.push_back(p.port);
        }
        for (DraftPort& p : d.outports) {
            m.outports.push_back(p.port);
        }
    }

    // The order of the calls matters. checkNames fills the maps resolve looks names up in,
    // resolveInputs sizes inportRead before resolveOutports marks more of it, and
    // checkUnusedInports reads it after both. These steps run on past faults, so one read reports
    // many of them together.
    void run() {
        checkNames();
        settleIds();
        resolveInputs();
        resolveOutports();
        checkBoardSignals();
        checkUnusedInports();
        // A source that failed to resolve leaves a default SignalRef, which points at block 0. The
        // loop and order checks would take it for a real connection and report loops that the file
        // does not contain.
        if (errors.any()) {
            return;
        }
        checkLoops();
        if (errors.any()) {
            return;
        }
        // There is no stop between these three, so a fault in an order does not hide a scope
        // buffer that is too big.
        settleInitOrder();
        settleStepOrder();
        checkRam();
    }

  private:
    Draft& d;
    Model& m;
    const Errors& errors;
    std::map<std::string, size_t> blockIndex;
    std::map<std::string, size_t> inportIndex;
    // One flag per inport, set by resolve when a block input or an outport names it. It has no
    // entries until resolveInputs sizes it.
    std::vector<bool> inportRead;

    void checkNames() {
        std::map<std::string, std::string> seen;
        // Blocks, inports and outports share one map, so a port may not take a block's name
        // either. Made-up constants are claimed as well: the constant for input 'in' of block
        // 'gain' is named 'gainIn', and a listed block of that name is reported as a duplicate.
        // The owner texts tell the two apart in the message.
        auto claim = [&](const std::string& name, const std::string& owner) {
            auto [it, fresh] = seen.emplace(name, owner);
            if (!fresh) {
                errors.add("duplicate name " + quoted(name) + ": " + it->second + " and " + owner +
                           "; every block and port needs a name of its own");
            }
        };
        for (size_t i = 0; i < d.blocks.size(); ++i) {
            claim(d.blocks[i].block.name, blockWhere(d.blocks[i]));
            // On a duplicate, emplace keeps the first index. Later look-ups then still find a
            // block, and the duplicate adds no "there is no block" messages of its own.
            blockIndex.emplace(d.blocks[i].block.name, i);
        }
        for (size_t i = 0; i < d.inports.size(); ++i) {
            claim(d.inports[i].port.name, "inport " + quoted(d.inports[i].port.name));
            inportIndex.emplace(d.inports[i].port.name, i);
        }
        for (const DraftPort& p : d.outports) {
            claim(p.port.name, "outport " + quoted(p.port.name));
        }
    }

    // IDs are taken in the order blocks, inports, outports, scope. With none given, two blocks,
    // one inport and one outport get 1, 2, 3 and 4, and the scope gets 5. Inserting a block
    // therefore shifts the derived IDs after it; IDs that must stay put have to be given in the
    // file.
    void settleIds() {
        const size_t needed = d.blocks.size() + d.inports.size() + d.outports.size() + 1;
        // An ID is stored in 16 bits and 0 is never handed out, which leaves 1 to 65535. Returning
        // here gives one message instead of one for each block or port that finds no ID.
        if (needed > 65535) {
            errors.add("too many parameters for the ID space: " + std::to_string(needed) +
                       " IDs needed (blocks, ports and the scope), at most 65535 fit");
            return;
        }
        bool anyExplicit = false;
        for (const DraftBlock& b : d.blocks) {
            anyExplicit = anyExplicit || b.id.has_value();
        }
        std::map<uint32_t, std::string> owners;
        uint32_t next = 1;
        // Gives the stated ID or else the next free one, and moves `next` past the highest ID
        // taken so far. An inport given as 10 makes the next inport without an ID 11. An ID stated
        // later can still hit one already derived, which the owners map reports.
        auto take = [&](std::optional<uint32_t> given, const std::string& owner) -> uint16_t {
            uint32_t id = given.value_or(next);
            // A derived ID can pass the limit even when the count above fits: with 65535 given to
            // a block, the next derived ID is 65536. It must be caught before the cast below,
            // which would turn it into 0.
            if (id > 65535) {
                errors.add(owner +
                           ": no parameter ID is left for it: the derived IDs run past "
                           "65535; give IDs explicitly");
                return 0;
            }
            auto [it, fresh] = owners.emplace(id, owner);
            if (!fresh) {
                errors.add("duplicate ID " + std::to_string(id) + ": " + it->second + " and " +
                           owner);
            }
            next = std::max(next, id + 1);
            return static_cast<uint16_t>(id);
        };
        for (size_t i = 0; i < d.blocks.size(); ++i) {
            DraftBlock& b = d.blocks[i];
            // Block IDs are all given or all derived. A constant made from an input has no place
            // in the file to state its ID, so in a model with given IDs the message asks to make
            // it a block of its own. The missing block keeps parameterId 0, which goes no further
            // because run stops on the fault.
            if (anyExplicit && !b.id) {
                errors.add(
                    blockWhere(b) +
                    ": field 'parameterId' missing; give it for every block or for none" +
                    (b.constantFor.empty() ? "" : " (make the constant a block of its own)"));
                continue;
            }
            m.blocks[i].parameterId = take(b.id, blockWhere(b));
        }
        if (anyExplicit) {
            // Ports and the scope follow the highest block ID, not the file position.
            next = 1;
            for (const ModelBlock& b : m.blocks) {
                next = std::max<uint32_t>(next, b.parameterId + 1u);
            }
        }
        for (size_t i = 0; i < d.inports.size(); ++i) {
            m.inports[i].id = take(d.inports[i].id, "inport " + quoted(d.inports[i].port.name));
        }
        for (size_t i = 0; i < d.outports.size(); ++i) {
            m.outports[i].id = take(d.outports[i].id, "outport " + quoted(d.outports[i].port.name));
        }
        m.scopeParameterId = take(d.scopeId, "the scope");
    }

    std::string outputNames(const ModelBlock& block) {
        std::string names;
        for (size_t i = 0; i < block.kind->type->fieldCount; ++i) {
            if (fieldOf(block, i).kind == Kind::Output) {
                names += names.empty() ? "" : ", ";
                names += fieldOf(block, i).name;
            }
        }
        return names;
    }

    // The signal "block.output" or "inports.name"; false with a message otherwise.
    bool resolve(const std::string& text, const std::string& where, SignalRef* ref, Type* type) {
        // The text is split at its first dot and both halves must hold something, so "sum", ".out"
        // and "sum." are refused here. "a.b.c" becomes owner "a" and output "b.c", which then
        // fails the look-up, since no field name holds a dot.
        const size_t dot = text.find('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) {
            errors.add(where + ": " + quoted(text) +
                       " names no signal; write \"block.output\" or \"inports.name\"");
            return false;
        }
        const std::string owner = text.substr(0, dot);
        const std::string field = text.substr(dot + 1);
        // "inports" can't be mistaken for a block, because isName in the reader refuses it as a
        // name.
        if (owner == "inports") {
            auto it = inportIndex.find(field);
            if (it == inportIndex.end()) {
                errors.add(where + ": " + quoted(text) + ": there is no inport " + quoted(field));
                return false;
            }
            *ref = {true, it->second, 0};
            *type = m.inports[it->second].type;
            // Set before the caller compares types, so an inport read with the wrong type counts
            // as used and isn't reported as unused on top of the type fault.
            inportRead[it->second] = true;
            return true;
        }
        auto it = blockIndex.find(owner);
        if (it == blockIndex.end()) {
            errors.add(where + ": " + quoted(text) + ": there is no block " + quoted(owner));
            return false;
        }
        const ModelBlock& source = m.blocks[it->second];
        for (size_t i = 0; i < source.kind->type->fieldCount; ++i) {
            // Inputs and parameters are passed over even when the name matches: a signal can be
            // taken from an output field alone. The index stored is that of the field within the
            // whole type.
            if (fieldOf(source, i).kind == Kind::Output && field == fieldOf(source, i).name) {
                *ref = {false, it->second, i};
                *type = fieldOf(source, i).type;
                return true;
            }
        }
        errors.add(where + ": " + quoted(text) + ": block " + quoted(owner) + " (" +
                   source.kind->type->name + ") has no output " + quoted(field) +
                   " (its outputs: " + outputNames(source) + ")");
        return false;
    }

    void resolveInputs() {
        // Must come before the first call of resolve, which writes to these flags by index.
        inportRead.assign(m.inports.size(), false);
        for (size_t b = 0; b < d.blocks.size(); ++b) {
            ModelBlock& block = m.blocks[b];
            size_t k = 0;
            for (size_t i = 0; i < block.kind->type->fieldCount; ++i) {
                const Field& f = fieldOf(block, i);
                if (f.kind != Kind::Input) {
                    continue;
                }
                // The reader stores one text per input field in field order, an empty one
                // included, so k stays in step with the fields. Skipping a text there would
                // connect all later inputs of the block to the wrong source.
                const std::string& text = d.blocks[b].inputs[k++];
                SignalRef ref;
                Type type{};
                const std::string where = blockWhere(d.blocks[b]) + ", input " + quoted(f.name);
                // The types must be the same; nothing is converted, not even between integers of
                // different width. The comparison comes last because `type` means something only
                // after resolve has succeeded.
                if (!text.empty() && resolve(text, where, &ref, &type) && type != f.type) {
                    errors.add(where + ": takes " + modeldesc::typeName(f.type) + ", but " +
                               quoted(text) + " is " + modeldesc::typeName(type) +
                               (f.type == Type::Bool || type == Type::Bool
                                    ? "; a TypeConv_FiP16_Bool turns FiP16 into Bool"
                                    : ""));
                }
                // Pushed even when the source failed, so that inputs[k] still belongs to the k-th
                // input field.
                block.inputs.push_back(ref);
            }
        }
    }

    void resolveOutports() {
        for (size_t i = 0; i < d.outports.size(); ++i) {
            ModelPort& port = m.outports[i];
            const std::string where = "outport " + quoted(port.name) + ", field 'source'";
            Type type{};
            if (!d.outports[i].source.empty() &&
                resolve(d.outports[i].source, where, &port.source, &type) && type != port.type) {
                errors.add(where + ": the outport is " + modeldesc::typeName(port.type) + ", but " +
                           quoted(d.outports[i].source) + " is " + modeldesc::typeName(type));
            }
        }
    }

    void checkBoardSignals() {
        const Board* board = m.board;
        if (board == nullptr) {
            return;
        }
        // Inports are checked for the existence of the board input and for its type, but two
        // inports may share one input. Outports below may not share an output, since each would
        // write a value of its own to it.
        for (const ModelPort& port : m.inports) {
            if (port.board.empty()) {
                continue;
            }
            const std::string where = "inport " + quoted(port.name) + ", field 'board'";
            const BoardInput* input = nullptr;
            std::string names;
            for (const BoardInput& in : board->inputs) {
                names += names.empty() ? "" : ", ";
                names += in.name;
                input = port.board == in.name ? &in : input;
            }
            if (input == nullptr) {
                errors.add(where + ": " + board->label + " has no input " + quoted(port.board) +
                           " (its inputs: " + names + ")");
                continue;
            }
            const Type t = port.type;
            // What fits depends on the form in which the board delivers the signal. Input kinds
            // not tested here or just below put no limit on the port's type.
            if (input->kind == BoardInputKind::Button && t != Type::Bool && t != Type::FiP16) {
                errors.add(where +
                           ": the button gives a Bool (1 pressed) or a FiP16 (32767 "
                           "pressed), not " +
                           std::string(modeldesc::typeName(t)));
            }
            if (input->kind == BoardInputKind::WholeDegrees && t != Type::Int16 &&
                t != Type::Int32 && t != Type::Float32) {
                errors.add(where +
                           ": the temperature comes in whole degrees Celsius as int16, "
                           "int32 or float32, not " +
                           std::string(modeldesc::typeName(t)));
            }
        }
        std::map<std::string, std::string> driven;
        for (const ModelPort& port : m.outports) {
            if (port.board.empty()) {
                continue;
            }
            const std::string where = "outport " + quoted(port.name) + ", field 'board'";
            std::string names;
            bool known = false;
            for (const char* out : board->outputs) {
                names += names.empty() ? "" : ", ";
                names += out;
                known = known || port.board == out;
            }
            if (!known) {
                errors.add(where + ": " + board->label + " has no output " + quoted(port.board) +
                           " (its outputs: " + names + ")");
                continue;
            }
            // The first outport bound to an output stays in the map, so with three on the same
            // output the second and the third are each reported against the first.
            auto [it, fresh] = driven.emplace(port.board, port.name);
            if (!fresh) {
                errors.add(where + ": " + quoted(port.board) + " is already driven by outport " +
                           quoted(it->second));
            }
        }
    }

    void checkUnusedInports() {
        for (size_t i = 0; i < m.inports.size(); ++i) {
            // An inport that is bound to a board signal but read by nobody is accepted; one that
            // has neither a reader nor a signal is refused.
            if (!inportRead[i] && m.inports[i].board.empty()) {
                errors.add("inport " + quoted(m.inports[i].name) +
                           " is never used: no block input or outport reads it and no board "
                           "signal feeds it; remove it, read it, or give it a 'board' signal");
            }
        }
    }

    // Whether the step of `block` must see the step of `source` first, given that
    // `block` reads `source`'s output: a LoopBreaker takes last step's value instead.
    std::vector<std::vector<size_t>> readers() const {
        // edges[s] lists the blocks that read s, one entry per connected input, so a block reading
        // s twice appears twice. The inputs of a LoopBreaker are left out, which is what makes a
        // loop through one open. Inports have no predecessors and can't be part of a loop.
        std::vector<std::vector<size_t>> edges(m.blocks.size());
        for (size_t b = 0; b < m.blocks.size(); ++b) {
            if (m.blocks[b].kind->breaksLoops) {
                continue;
            }
            for (const SignalRef& ref : m.blocks[b].inputs) {
                if (!ref.fromInport) {
                    edges[ref.index].push_back(b);
                }
            }
        }
        return edges;
    }

    void checkLoops() {
        const auto edges = readers();
        std::vector<int> state(m.blocks.size(), 0);  // 0 new, 1 on the path, 2 done
        std::vector<size_t> path;
        bool found = false;
        // Depth-first search along the edges, with `path` holding the chain from the start block
        // to the current one. A reader with state 1 is already on that chain and closes a loop. If
        // b reads a, c reads b and a reads c, the walk a, b, c meets a again and reports "a -> b
        // -> c -> a". A block that reads itself is found the same way. The lambda takes itself as
        // a parameter because it can't name itself.
        auto visit = [&](auto&& self, size_t b) -> void {
            state[b] = 1;
            path.push_back(b);
            for (size_t next : edges[b]) {
                if (found) {
                    return;
                }
                if (state[next] == 1) {
                    std::string loop;
                    auto start = std::find(path.begin(), path.end(), next);
                    for (auto it = start; it != path.end(); ++it) {
                        loop += m.blocks[*it].name + " -> ";
                    }
                    loop += m.blocks[next].name;
                    errors.add("loop without a LoopBreaker: " + loop +
                               "; put a LoopBreaker_FiP16 into it to take the signal of the "
                               "step before");
                    // One loop ends the search, so a model with several shows them one read at a
                    // time. The path and the states are left half unwound, and nothing uses them
                    // after that.
                    found = true;
                    return;
                }
                if (state[next] == 0) {
                    self(self, next);
                }
            }
            path.pop_back();
            state[b] = 2;
        };
        for (size_t b = 0; b < m.blocks.size() && !found; ++b) {
            if (state[b] == 0) {
                visit(visit, b);
            }
        }
    }

    // The names of an order as block indices, each block at most once; false with
    // messages otherwise.
    bool namesToBlocks(const std::vector<std::string>& names, const char* field,
                       std::vector<size_t>* order) {
        // Marks the blocks already listed, so that a repeated name is a fault instead of a second
        // entry. All names are gone through even after a fault, to report them together.
        std::vector<bool> listed(m.blocks.size(), false);
        bool ok = true;
        for (const std::string& name : names) {
            auto it = blockIndex.find(name);
            if (it == blockIndex.end()) {
                errors.add(std::string("field ") + quoted(field) + ": there is no block " +
                           quoted(name));
                ok = false;
            } else if (listed[it->second]) {
                errors.add(std::string("field ") + quoted(field) + ": block " + quoted(name) +
                           " is listed twice");
                ok = false;
            } else {
                listed[it->second] = true;
                order->push_back(it->second);
            }
        }
        return ok;
    }

    void settleInitOrder() {
        if (d.initOrder) {
            if (!namesToBlocks(*d.initOrder, "initOrder", &m.initOrder)) {
                return;
            }
            for (size_t b = 0; b < m.blocks.size(); ++b) {
                if (std::find(m.initOrder.begin(), m.initOrder.end(), b) == m.initOrder.end()) {
                    errors.add("field 'initOrder': block " + quoted(m.blocks[b].name) +
                               " is missing; list every block");
                }
            }
        } else {
            // Without a given order the blocks are initialised by rising parameter ID. IDs are
            // distinct by now, since run stops on duplicates. With derived IDs this is the order
            // of the blocks in the model.
            for (size_t b = 0; b < m.blocks.size(); ++b) {
                m.initOrder.push_back(b);
            }
            std::stable_sort(m.initOrder.begin(), m.initOrder.end(), [&](size_t a, size_t b) {
                return m.blocks[a].parameterId < m.blocks[b].parameterId;
            });
        }
        // A list with a block left out would leave that block's position at 0 below, as if it came
        // first, and the comparison would then blame or excuse the wrong blocks.
        if (errors.any()) {
            return;
        }
        std::vector<size_t> position(m.blocks.size());
        for (size_t i = 0; i < m.initOrder.size(); ++i) {
            position[m.initOrder[i]] = i;
        }
        for (size_t b = 0; b < m.blocks.size(); ++b) {
            const ModelBlock& block = m.blocks[b];
            size_t k = 0;
            for (size_t i = 0; i < block.kind->type->fieldCount; ++i) {
                const Field& f = fieldOf(block, i);
                if (f.kind != Kind::Input) {
                    continue;
                }
                const SignalRef& ref = block.inputs[k++];
                // An input counts here when the kind's readAtInit names it: Init then reads the
                // source's output, which must have been initialised already. Other inputs may be
                // connected to blocks initialised later. Inports are no blocks and have no place
                // in this order.
                const auto& reads = block.kind->readAtInit;
                if (ref.fromInport ||
                    std::find(reads.begin(), reads.end(), f.name) == reads.end() ||
                    position[ref.index] < position[b]) {
                    continue;
                }
                errors.add(
                    std::string(d.initOrder ? "field 'initOrder'" : "the parameter-ID order") +
                    ": block " + quoted(block.name) + " is initialised before " +
                    quoted(m.blocks[ref.index].name) +
                    ", whose output its Init reads through input " + quoted(f.name) +
                    (d.initOrder ? "; move it after that block"
                                 : "; give it a higher parameter ID or give 'initOrder'"));
            }
        }
    }

    // Step constraints: a reader steps after what it reads, a LoopBreaker before what
    // it reads (so it passes on last step's value).
    std::vector<std::vector<size_t>> stepEdges() const {
        // before[x] lists the blocks that must step after x. When Sum reads the LoopBreaker Delay
        // and Delay reads Sum, both connections give the same rule, Delay before Sum, and
        // before[Delay] holds Sum twice. Users of the list have to cope with such repeats.
        std::vector<std::vector<size_t>> before(m.blocks.size());
        for (size_t b = 0; b < m.blocks.size(); ++b) {
            for (const SignalRef& ref : m.blocks[b].inputs) {
                // A source that is never stepped has no place in the order. A block that reads
                // itself can only be a LoopBreaker here, as checkLoops has refused the others, and
                // an edge to itself could never be met.
                if (ref.fromInport || !m.blocks[ref.index].kind->stepped || ref.index == b) {
                    continue;
                }
                if (m.blocks[b].kind->breaksLoops) {
                    before[b].push_back(ref.index);
                } else {
                    before[ref.index].push_back(b);
                }
            }
        }
        return before;
    }

    void settleStepOrder() {
        const auto edges = stepEdges();
        if (d.stepOrder) {
            if (!namesToBlocks(*d.stepOrder, "stepOrder", &m.stepOrder)) {
                return;
            }
            for (size_t b : m.stepOrder) {
                if (!m.blocks[b].kind->stepped) {
                    errors.add("field 'stepOrder': block " + quoted(m.blocks[b].name) + " is a " +
                               m.blocks[b].kind->type->name +
                               ", which is never stepped; leave "
                               "it out");
                }
            }
            // SIZE_MAX marks a block that is not listed. For a stepped block that is a fault; for
            // a constant it is the expected state.
            std::vector<size_t> position(m.blocks.size(), SIZE_MAX);
            for (size_t i = 0; i < m.stepOrder.size(); ++i) {
                position[m.stepOrder[i]] = i;
            }
            for (size_t b = 0; b < m.blocks.size(); ++b) {
                if (m.blocks[b].kind->stepped && position[b] == SIZE_MAX) {
                    errors.add("field 'stepOrder': block " + quoted(m.blocks[b].name) +
                               " is missing; list every block but the constants");
                }
            }
            // Positions can be compared only when each stepped block has one. The error list is
            // shared, so a fault in the initialisation order ends the check here too.
            if (errors.any()) {
                return;
            }
            for (size_t a = 0; a < m.blocks.size(); ++a) {
                for (size_t b : edges[a]) {
                    if (position[a] > position[b]) {
                        const bool delay = m.blocks[a].kind->breaksLoops;
                        errors.add("field 'stepOrder': block " + quoted(m.blocks[b].name) +
                                   " steps before " + quoted(m.blocks[a].name) +
                                   (delay ? ", a LoopBreaker that must pass on the value of the "
                                            "step before"
                                          : ", whose output it reads") +
                                   "; move it after that block");
                    }
                }
            }
            return;
        }
        // Kahn's order, the first block of the model first among those ready.
        std::vector<int> pending(m.blocks.size(), 0);
        for (size_t a = 0; a < m.blocks.size(); ++a) {
            for (size_t b : edges[a]) {
                ++pending[b];
            }
        }
        std::vector<bool> done(m.blocks.size(), false);
        for (;;) {
            size_t ready = SIZE_MAX;
            for (size_t b = 0; b < m.blocks.size() && ready == SIZE_MAX; ++b) {
                if (!done[b] && m.blocks[b].kind->stepped && pending[b] == 0) {
                    ready = b;
                }
            }
            if (ready == SIZE_MAX) {
                break;
            }
            done[ready] = true;
            m.stepOrder.push_back(ready);
            for (size_t b : edges[ready]) {
                --pending[b];
            }
        }
        // A stepped block still not done waits on a cycle of edges. Loops of ordinary readers are
        // gone after checkLoops, and an edge into a LoopBreaker comes only from another one that
        // reads it, so the cycle consists of LoopBreakers alone. The first block left over is
        // named.
        for (size_t b = 0; b < m.blocks.size(); ++b) {
            if (m.blocks[b].kind->stepped && !done[b]) {
                errors.add("block " + quoted(m.blocks[b].name) +
                           ": no step order works: LoopBreakers feed each other without a "
                           "block between them; give 'stepOrder' or put a block between them");
                return;
            }
        }
    }

    // The model's objects as the chip lays them out (4-byte pointers, natural
    // alignment), each as big as its type.
    static size_t chipSize(const modeldesc::BlockType& type) {
        // Each field starts at a multiple of its own size, and the whole is rounded up to the
        // widest field. Sizes 2, 4 and 1 end at 2, 8 and 9, and the object takes 12 bytes. An
        // input counts as a 4-byte pointer whatever its signal's type.
        size_t end = 0;
        size_t widest = 1;
        for (size_t i = 0; i < type.fieldCount; ++i) {
            const Field& f = type.fields[i];
            const size_t size = f.kind == Kind::Input ? 4 : modeldesc::typeSize(f.type, 4);
            end = (end + size - 1) / size * size + size;
            widest = std::max(widest, size);
        }
        return (end + widest - 1) / widest * widest;
    }

    // Adds up the objects in model order. This needs a board: the reader reports a missing or
    // unknown one and never gets to the checks.
    void checkRam() {
        const Board* board = m.board;
        size_t objects = 0;
        for (const ModelBlock& b : m.blocks) {
            const size_t size = chipSize(*b.kind->type);
            // Each block starts on a 4-byte boundary: a block of 6 bytes followed by one of 12
            // takes 8 + 12 = 20. Inports are aligned to their own size, and each outport counts 4
            // bytes whatever its type.
            objects = (objects + 3) / 4 * 4 + size;
        }
        for (const ModelPort& p : m.inports) {
            const size_t size = modeldesc::typeSize(p.type, 4);
            objects = (objects + size - 1) / size * size + size;
        }
        objects = (objects + 3) / 4 * 4 + 4 * m.outports.size();
        const size_t budget = board->ramBytes - board->frameRamBytes;
        if (objects + m.scopeBufferBytes > budget) {
            // With 12288 bytes left after the frame and 1000 taken by the objects, the message
            // offers 11288. The test keeps the unsigned subtraction from wrapping to a huge number
            // when the objects alone are too big.
            const size_t left = objects < budget ? budget - objects : 0;
            errors.add("scope, field 'bufferSize': " + std::to_string(m.scopeBufferBytes) +
                       " bytes do not fit into the RAM of " + board->label + ": of its " +
                       std::to_string(board->ramBytes) + " bytes the frame and the stack take " +
                       std::to_string(board->frameRamBytes) + " and the model's objects " +
                       std::to_string(objects) + "; at most " + std::to_string(left) +
                       " bytes are left for the scope");
        }
    }
};

}  // namespace

// The model is moved out whether the checks passed or not, and draft.model is not to be used
// afterwards. The caller learns the outcome from the error list.
void checkDraft(Draft& draft, Model* model, const Errors& errors) {
    Checker checker(draft, errors);
    checker.run();
    *model = std::move(draft.model);
}

}  // namespace modelgen
