/*
 * Turns a resolved model into the text of three C++ files: the header Quarn.h, the source that
 * defines its objects, tables, Init and step, and a PC-side description for the host tool. Each
 * writer reads the same constant model and appends to its own line buffer, so nothing is shared
 * between them but names, and those must agree for the output to compile and link. Block kinds,
 * signal indices, parameter values and the two block orders are used as given, without bounds
 * checks, so the model must be complete and consistent before it gets here. The result is returned
 * as strings; no file is opened here.
 */
#include "CodeWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

namespace modelgen {

namespace {

using modeldesc::Field;
using modeldesc::Kind;
using modeldesc::Type;

// Lines of a C++ file; comments wrapped at 90 columns, the code's own lines as given.
class Lines {
  public:
    // The other methods write through here, so the check on the last character covers wrapped
    // comments and trailing notes as well as code. Only the end of the text is looked at; a
    // backslash further in passes unchanged.
    void line(const std::string& text = "") {
        out << text;
        // A backslash at the end of a line would carry a comment into the next line.
        if (!text.empty() && text.back() == '\\') {
            out << '.';
        }
        out << "\n";
    }

    // Splitting on whitespace turns line breaks in the text into spaces, so a model comment of
    // several lines cannot leave the comment it is written in. Empty text writes nothing.
    void comment(const std::string& indent, const std::string& text) {
        std::istringstream words(text);
        std::string word;
        std::string current;
        while (words >> word) {
            // The 3 is the length of "// " and the 1 the space before the word. With an indent of
            // 4 and 75 characters collected, a word of 5 gives 88 and stays; a word of 6 starts a
            // new line. A word too long for any line still gets one of its own, unbroken.
            if (!current.empty() && indent.size() + 3 + current.size() + 1 + word.size() > 88) {
                line(indent + "// " + current);
                current.clear();
            }
            current += (current.empty() ? "" : " ") + word;
        }
        if (!current.empty()) {
            line(indent + "// " + current);
        }
    }

    // Declarations with their trailing comments lined up, as clang-format does.
    void aligned(const std::vector<std::pair<std::string, std::string>>& rows) {
        // Only rows with a note count towards the width, so a long declaration without one does
        // not push the other notes to the right.
        size_t width = 0;
        for (const auto& [code, note] : rows) {
            if (!note.empty()) {
                width = std::max(width, code.size());
            }
        }
        for (const auto& [code, note] : rows) {
            if (note.empty()) {
                line(code);
            } else {
                // The subtraction cannot wrap, because this row has a note and so was counted in
                // width. Codes of 10 and 14 characters get 6 and 2 spaces, and both notes start in
                // the same column.
                line(code + std::string(width - code.size() + 2, ' ') + "// " + note);
            }
        }
    }

    std::string text() const { return out.str(); }

  private:
    std::ostringstream out;
};

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold.
std::string capitalised(const std::string& name) {
    std::string s = name;
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

// Gives the signal as an expression on the local reference m, without the address operator;
// callers put the & in front. The generated function must therefore have m in scope. The index
// counts inports or blocks depending on fromInport, and the field index counts all fields of the
// block's type, not just its outputs.
std::string signalOf(const Model& model, const SignalRef& ref) {
    if (ref.fromInport) {
        return "m.inports." + model.inports[ref.index].name;
    }
    const ModelBlock& block = model.blocks[ref.index];
    return "m." + block.name + "." + block.kind->type->fields[ref.field].name;
}

// Pads to eight digits, so 0x1A2B becomes 0x00001A2Bu. That is 11 characters and the terminator,
// which fits the 16-byte buffer.
std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08Xu", value);
    return text;
}

// An inport named speed gives kInportSpeedId. The header defines the constant and the source's
// table uses it, so both must take the name from here; the same holds for the outports.
std::string inportId(const ModelPort& port) {
    return "kInport" + capitalised(port.name) + "Id";
}

std::string outportId(const ModelPort& port) {
    return "kOutport" + capitalised(port.name) + "Id";
}

// The block kinds the model uses, in the catalog's order.
std::vector<const BlockKind*> kindsUsed(const Model& model) {
    // Looping over the catalog outside and the blocks inside gives the catalog's order whatever
    // the order of the blocks, and the break keeps a kind used by several blocks to one entry.
    // Kinds are compared by address, so a block's kind must point into the catalog itself; a copy
    // would drop its include and its function table row.
    std::vector<const BlockKind*> kinds;
    for (const BlockKind& kind : blockCatalog()) {
        for (const ModelBlock& b : model.blocks) {
            if (b.kind == &kind) {
                kinds.push_back(&kind);
                break;
            }
        }
    }
    return kinds;
}

// Writes one inline function per board signal, bound or not, so the set of hooks depends on the
// board alone and not on the model's ports. The bodies use the global quarnModel directly, since
// they stand outside any function that has a local reference to it.
void writeBoardHooks(const Model& model, Lines& h) {
    const Board& board = *model.board;
    h.comment("", std::string("What the sample interrupt of ") + board.label +
                      " hands to the model before each step and takes from it after; "
                      "inlined into it, since it runs from SRAM and a call would reach into "
                      "flash.");
    for (const BoardInput& in : board.inputs) {
        const bool button = in.kind == BoardInputKind::Button;
        const std::string hook = "Quarn_Board" + capitalised(in.name);
        std::vector<std::string> stores;
        // Several inports may name the same board input; each adds its own store to the one hook.
        for (const ModelPort& port : model.inports) {
            if (port.board != in.name) {
                continue;
            }
            const std::string target = "quarnModel.inports." + port.name;
            if (button) {
                // A pressed button is 1 for a Bool inport and 0x7FFF, the largest signed 16-bit
                // value, for every other type; released is 0 for all.
                stores.push_back(target + " = pressed ? " +
                                 (port.type == Type::Bool ? "1" : "0x7FFF") + " : 0;");
            } else {
                // A float without the library's conversion call: the hook runs on every
                // sample interrupt.
                stores.push_back(
                    target + " = " +
                    (port.type == Type::Float32
                         ? std::string("intToFloat(degC);")
                         : "static_cast<" + std::string(cxxType(port.type)) + ">(degC);"));
            }
        }
        const std::string parameter = button ? "bool pressed" : "int32_t degC";
        // With no inport bound, the hook gets an empty body and an unnamed parameter, so it can
        // still be called and raises no unused-parameter warning.
        if (stores.empty()) {
            h.line("[[gnu::always_inline]] inline void " + hook + "(" +
                   std::string(button ? "bool" : "int32_t") + ") {}");
            continue;
        }
        h.line("[[gnu::always_inline]] inline void " + hook + "(" + parameter + ") {");
        for (const std::string& s : stores) {
            h.line("    " + s);
        }
        h.line("}");
    }
    for (const char* out : board.outputs) {
        const std::string hook = "Quarn_Board" + capitalised(out);
        const ModelPort* bound = nullptr;
        for (const ModelPort& port : model.outports) {
            // The loop runs to the end of the list, so if several outports name the same pin, the
            // last one drives it.
            bound = port.board == out ? &port : bound;
        }
        // An unbound output reports false, which leaves its pin low. A bound one needs the
        // dereference in the line below, because the outport's slot holds the signal's address and
        // comparing the slot itself would test the pointer.
        if (bound == nullptr) {
            h.line("[[gnu::always_inline]] inline bool " + hook + "() {");
            h.line("    return false;");
        } else {
            h.line("[[gnu::always_inline]] inline bool " + hook + "() {");
            h.line("    return *quarnModel.outports." + bound->name + " != 0;");
        }
        h.line("}");
    }
}

// The order of the sections matters to the compiler: block headers come before the structs that
// hold the blocks by value, the port structs before QuarnModel, and the extern declarations before
// the hooks.
std::string writeHeader(const Model& model, const std::string& origin) {
    Lines h;
    h.line("// Generated by quarn_modelgen from " + origin + "; edit the model file, not this.");
    h.line("//");
    h.comment("", model.comment + (model.comment.empty() ? "" : " ") +
                      "Every object is a static global; Quarn_Init wires and initialises them "
                      "once, Quarn_Update steps them once per sample.");
    h.line("#pragma once");
    h.line();
    h.line("#include <cstdint>");
    h.line();
    // A set writes each header once and in sorted order, so the include list does not change when
    // blocks are reordered in the model.
    std::set<std::string> headers = {"CommonFcts.h", "Scope_Main.h"};
    // The board hook for degrees calls intToFloat for a Float32 inport, so the header is needed
    // only when such an inport is bound to the board.
    for (const ModelPort& port : model.inports) {
        if (port.type == Type::Float32 && !port.board.empty()) {
            headers.insert("IntToFloat.h");
        }
    }
    for (const BlockKind* kind : kindsUsed(model)) {
        headers.insert(std::string(kind->type->name) + ".h");
    }
    for (const std::string& header : headers) {
        h.line("#include \"" + header + "\"");
    }
    h.line();

    h.line("struct QuarnInports {");
    std::vector<std::pair<std::string, std::string>> rows;
    for (const ModelPort& p : model.inports) {
        rows.push_back({"    " + std::string(cxxType(p.type)) + " " + p.name + ";", p.comment});
    }
    h.aligned(rows);
    h.line("};");
    h.line();
    h.comment("", "Each slot holds the address of the signal the outport exports.");
    h.line("struct QuarnOutports {");
    rows.clear();
    for (const ModelPort& p : model.outports) {
        rows.push_back(
            {"    const " + std::string(cxxType(p.type)) + "* " + p.name + ";", p.comment});
    }
    h.aligned(rows);
    h.line("};");
    h.line();
    h.comment("",
              "Member order is part of the model: the parameter IDs and the host's view of "
              "the model follow it.");
    h.line("struct QuarnModel {");
    rows.clear();
    for (const ModelBlock& b : model.blocks) {
        rows.push_back({"    " + std::string(b.kind->type->name) + " " + b.name + ";", b.comment});
    }
    rows.push_back({"    QuarnInports inports;", ""});
    rows.push_back({"    QuarnOutports outports;", ""});
    h.aligned(rows);
    h.line("};");
    h.line();
    // The port tables give sizes by sizeof, so a model with a Float32 port makes the compiler
    // confirm that float has the four bytes its type name promises. Models without one get no
    // assertion.
    const bool anyFloat = std::any_of(model.inports.begin(), model.inports.end(),
                                      [](const ModelPort& p) { return p.type == Type::Float32; }) ||
                          std::any_of(model.outports.begin(), model.outports.end(),
                                      [](const ModelPort& p) { return p.type == Type::Float32; });
    if (anyFloat) {
        h.line("static_assert(sizeof(float) == 4);");
        h.line();
    }
    h.line("extern QuarnModel quarnModel;");
    h.line("extern ScopeMain quarnScope;");
    h.line();
    // The arrays are declared without bounds, so code that sees only this header cannot take their
    // size; the end rows written by the source mark where they stop.
    h.line("extern const BlockFunctionEntry blockFunctionTable[];");
    h.line("extern const ParamIdEntry parameterIdTable[];");
    h.line("extern const IoParamIdEntry inportParamIdTable[];");
    h.line("extern const IoParamIdEntry outportParamIdTable[];");
    h.line("extern const MaskParamEntry maskParamIdTable[];");
    h.line();
    h.comment("",
              "Identifies this model to the host. Stored in flash; the framework reports "
              "it through the model-identifier service.");
    h.line("inline constexpr uint32_t quarnModelIdentifier = " + hex32(model.identifier) + ";");
    h.line();
    h.comment("", "Port and scope IDs, as the tables hold them.");
    for (const ModelPort& p : model.inports) {
        h.line("constexpr uint16_t " + inportId(p) + " = " + std::to_string(p.id) + ";");
    }
    for (const ModelPort& p : model.outports) {
        h.line("constexpr uint16_t " + outportId(p) + " = " + std::to_string(p.id) + ";");
    }
    h.line("constexpr uint16_t kScopeParameterId = " + std::to_string(model.scopeParameterId) +
           ";");
    h.line("constexpr uint32_t kScopeArraySize = " + std::to_string(model.scopeBufferBytes) + ";");
    h.comment("", "The scope's record buffer, owned by the model.");
    h.line("extern uint8_t ScopeArray[kScopeArraySize];");
    h.line();
    h.comment("",
              "Writes parameters, wiring and initial state and enters the model's tables "
              "and the scope into the table of tables. Called once, before the sample "
              "interrupt runs.");
    h.line("void Quarn_Init();");
    h.comment("", "One model step; called by the sample interrupt between inports and outports.");
    h.line("void Quarn_Update();");
    h.comment("", "The step of the model's single sample-time group.");
    h.line("void Quarn_Update_1();");
    h.line();
    // This has to come last, since the inline bodies use quarnModel and its port members, which
    // must be declared by then.
    writeBoardHooks(model, h);
    return h.text();
}

// Returns the text of a sizeof expression, not a number. It is evaluated when the generated file
// is compiled, so the size is that of the target's compiler and not of the generator's.
std::string sizeOf(Type type) {
    return std::string("sizeof(") + cxxType(type) + ")";
}

// Writes definitions and tables first, then Quarn_Init, then the step. The names used here are
// declared in the header text, so renaming one means changing both writers.
std::string writeSource(const Model& model, const std::string& origin) {
    Lines c;
    c.line("// Generated by quarn_modelgen from " + origin + "; edit the model file, not this.");
    c.line("#include \"Quarn.h\"");
    c.line();
    c.line("#include \"RamCode.h\"");
    c.line("#include \"TableStruct.h\"");
    c.line();
    c.line("QuarnModel quarnModel;");
    c.line("ScopeMain quarnScope;");
    c.line();
    c.line("uint8_t ScopeArray[kScopeArraySize];");
    c.line();
    c.line("const BlockFunctionEntry blockFunctionTable[] = {");
    for (const BlockKind* kind : kindsUsed(model)) {
        c.line("    " + std::string(kind->type->name) + "_FunctionEntry,");
    }
    c.line("    kScopeMainFunctionEntry,");
    c.line("    kBlockFunctionEndRow,");
    c.line("};");
    c.line();

    // Rows in ID order, the scope among them by its ID.
    std::vector<std::pair<uint16_t, std::string>> parameterRows;
    for (const ModelBlock& b : model.blocks) {
        parameterRows.push_back({b.parameterId, "{" + std::to_string(b.parameterId) +
                                                    ", &quarnModel." + b.name + "},"});
    }
    // The row's text uses the constant's name, but the sort needs its numeric value, hence the
    // pair. With blocks at IDs 1, 2 and 5 and the scope at 4, the rows come out as 1, 2, 4, 5.
    parameterRows.push_back({model.scopeParameterId, "{kScopeParameterId, &quarnScope},"});
    std::stable_sort(parameterRows.begin(), parameterRows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    c.line("const ParamIdEntry parameterIdTable[] = {");
    for (const auto& row : parameterRows) {
        c.line("    " + row.second);
    }
    // The zero row closes the table. It is added after the sort; sorted with the others, its ID of
    // 0 would put it first.
    c.line("    {0, nullptr},");
    c.line("};");
    c.line();
    c.line("const IoParamIdEntry inportParamIdTable[] = {");
    for (const ModelPort& p : model.inports) {
        c.line("    {" + inportId(p) + ", " + sizeOf(p.type) + ", &quarnModel.inports." + p.name +
               "},");
    }
    c.line("    {0, 0, nullptr},");
    c.line("};");
    c.line();
    c.comment("", "The size is that of the exported value; the address is the outport's slot.");
    c.line("const IoParamIdEntry outportParamIdTable[] = {");
    for (const ModelPort& p : model.outports) {
        c.line("    {" + outportId(p) + ", " + sizeOf(p.type) + ", &quarnModel.outports." + p.name +
               "},");
    }
    c.line("    {0, 0, nullptr},");
    c.line("};");
    c.line();
    // This writer produces no mask parameters, so the table holds its end row alone and
    // TableStruct still gets a valid pointer.
    c.line("const MaskParamEntry maskParamIdTable[] = {");
    c.line("    {0, nullptr, nullptr, nullptr, nullptr},");
    c.line("};");
    c.line();

    c.line("void Quarn_Init() {");
    c.line("    QuarnModel& m = quarnModel;");
    c.line();
    // i walks all fields while k counts only the parameters, since b.parameters holds values for
    // those alone, in field order. For a type with an input, a parameter, an output and a second
    // parameter, the fields at i = 1 and i = 3 take parameters[0] and parameters[1]. The list must
    // have a value for each parameter field.
    for (const ModelBlock& b : model.blocks) {
        size_t k = 0;
        for (size_t i = 0; i < b.kind->type->fieldCount; ++i) {
            const Field& f = b.kind->type->fields[i];
            if (f.kind == Kind::Parameter) {
                c.line("    m." + b.name + "." + f.name + " = " +
                       std::to_string(b.parameters[k++]) + ";");
            }
        }
    }
    c.line();
    // Inports are set to zero before any Init call, so a block whose Init reads a signal from an
    // inport finds a defined value.
    for (const ModelPort& p : model.inports) {
        c.line("    m.inports." + p.name + " = " + (p.type == Type::Float32 ? "0.0f" : "0") + ";");
    }
    c.line();
    c.comment("    ", "Every input is wired before any Init runs: an Init may read its inputs.");
    // Same scheme as for the parameters, with k now counting the Input fields: the n-th input
    // field takes the n-th entry of b.inputs.
    for (const ModelBlock& b : model.blocks) {
        size_t k = 0;
        for (size_t i = 0; i < b.kind->type->fieldCount; ++i) {
            const Field& f = b.kind->type->fields[i];
            if (f.kind == Kind::Input) {
                c.line("    m." + b.name + "." + f.name + " = &" + signalOf(model, b.inputs[k++]) +
                       ";");
            }
        }
    }
    for (const ModelPort& p : model.outports) {
        c.line("    m.outports." + p.name + " = &" + signalOf(model, p.source) + ";");
    }
    c.line();
    c.comment("    ",
              "In the model's initialisation order; each block's Init finds what it reads "
              "initialised before it.");
    // initOrder holds indices into model.blocks, and only the blocks it lists get an Init call. It
    // can differ from the member order, because a block whose Init reads an input needs that
    // input's source initialised first.
    for (size_t b : model.initOrder) {
        const ModelBlock& block = model.blocks[b];
        c.line("    " + std::string(block.kind->type->name) + "_Init(&m." + block.name + ");");
    }
    c.line("    Scope_Main_Init(&quarnScope, ScopeArray, sizeof ScopeArray);");
    c.line();
    // The tables are entered last, so by the time they can be found through TableStruct, the
    // blocks and the scope their rows point to have been initialised.
    c.line("    TableStruct->parameterTable = parameterIdTable;");
    c.line("    TableStruct->functionTable = blockFunctionTable;");
    c.line("    TableStruct->inportTable = inportParamIdTable;");
    c.line("    TableStruct->outportTable = outportParamIdTable;");
    c.line("    TableStruct->maskTable = maskParamIdTable;");
    c.line("}");
    c.line();
    c.line("QUARN_MODEL_STEP void Quarn_Update() {");
    c.line("    Quarn_Update_1();");
    c.line("}");
    c.line();
    c.line("void Quarn_Update_1() {");
    c.line("    QuarnModel& m = quarnModel;");
    c.comment("    ",
              "In the model's step order: a block after what it reads, a LoopBreaker "
              "before what it reads (it passes on the value of the step before); the "
              "constants are never stepped; the scope samples this step's values.");
    // A block missing from stepOrder is simply not stepped, which is how the constants keep the
    // output that their Init set. The scope's update follows the loop; placed before it, it would
    // record the values of the previous step.
    for (size_t b : model.stepOrder) {
        const ModelBlock& block = model.blocks[b];
        c.line("    " + std::string(block.kind->type->name) + "_Update(&m." + block.name + ");");
    }
    c.line("    Scope_Main_Update(&quarnScope);");
    c.line("}");
    return c.text();
}

// Puts a backslash before quotes and backslashes, so a"b becomes "a\"b". Other characters pass
// through unchanged, line breaks included, so the text must be a single line.
std::string quotedLiteral(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
        }
        out += ch;
    }
    return out + "\"";
}

// Gives the enumerator as source text; the generated file has a using declaration for
// modeldesc::Type that makes the short form valid. There is no default case, so a compiler can
// warn when a new type is missing here. The "?" for a value outside the enum would stop the
// generated file from compiling.
const char* typeEnum(Type type) {
    switch (type) {
        case Type::FiP16:
            return "Type::FiP16";
        case Type::Bool:
            return "Type::Bool";
        case Type::Int8:
            return "Type::Int8";
        case Type::Uint8:
            return "Type::Uint8";
        case Type::Int16:
            return "Type::Int16";
        case Type::Uint16:
            return "Type::Uint16";
        case Type::Int32:
            return "Type::Int32";
        case Type::Uint32:
            return "Type::Uint32";
        case Type::Float32:
            return "Type::Float32";
        case Type::Pointer:
            return "Type::Pointer";
    }
    return "?";
}

// The shortest text that reads back as the same double, as a C++ literal.
std::string doubleLiteral(double value) {
    char text[40];
    // Seventeen significant digits are enough for any finite IEEE double to read back exactly, so
    // the loop ends with a faithful text: 0.1 needs one digit, a third needs sixteen.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) {
            break;
        }
    }
    std::string literal = text;
    // Few digits can force an exponent on a plain whole number: 100 already matches at one digit
    // as 1e+02. Such values are printed again in full, giving 100. The limit of 1e15 keeps the
    // text short; 1e+20 and fractions such as 1e-05 keep their exponent.
    if (literal.find('e') != std::string::npos && value == std::floor(value) &&
        std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", value);
        literal = text;
    }
    // Text without a point or an exponent would be an integer literal, so 100 becomes 100.0.
    if (literal.find_first_of(".e") == std::string::npos) {
        literal += ".0";
    }
    return literal;
}

// An absent unit is written as the null pointer and not as an empty string, so the two cannot be
// confused in the generated records.
std::string unitLiteral(const std::string& unit) {
    return unit.empty() ? "nullptr" : quotedLiteral(unit);
}

// Writes the PC-side file. It takes addresses inside quarnModel and passes on Quarn_Init, so it
// must be linked with the generated source of the same model.
std::string writeDescription(const Model& model, const std::string& image,
                             const std::string& origin) {
    Lines c;
    c.line("// Generated by quarn_modelgen from " + origin + "; edit the model file, not this.");
    c.comment("", "The description of the model for the host tool. PC-only.");
    c.line("#include \"ModelDescription.h\"");
    c.line();
    c.line("#include <cstdio>");
    c.line("#include <iterator>");
    c.line();
    c.line("#include \"BoardFacts.h\"");
    c.line("#include \"Quarn.h\"");
    c.line();
    c.line("namespace {");
    c.line();
    c.line("using modeldesc::Member;");
    c.line("using modeldesc::Port;");
    c.line("using modeldesc::Type;");
    c.line();
    c.line("const QuarnModel& m = quarnModel;");
    c.line();
    // The units of the parameters that have them, before the members that point to
    // them; a model without units writes none of this.
    for (const ModelBlock& b : model.blocks) {
        std::vector<std::string> rows;
        // i walks all fields and p counts the parameters, so index is the parameter's place in
        // b.quantities, as in Quarn_Init's parameter list.
        for (size_t i = 0, p = 0; i < b.kind->type->fieldCount; ++i) {
            const modeldesc::Field& f = b.kind->type->fields[i];
            if (f.kind != modeldesc::Kind::Parameter) {
                continue;
            }
            const size_t index = p++;
            // The list of quantities may be shorter than the list of parameters; a parameter
            // beyond its end counts as having no unit, scale or range.
            if (index >= b.quantities.size() || !b.quantities[index].given()) {
                continue;
            }
            const Quantity& q = b.quantities[index];
            std::string range = "nullptr";
            if (q.range) {
                // The range constant is written at once, while the row that points to it waits in
                // rows, because the constant must be declared before the array. For a block gain1
                // and its field gainShift the name is gain1GainShiftRange, and the array is
                // gain1Units.
                const std::string name = b.name + capitalised(f.name) + "Range";
                c.line("const modeldesc::Range " + name + "{" + doubleLiteral(q.range->min) + ", " +
                       doubleLiteral(q.range->max) + "};");
                range = "&" + name;
            }
            rows.push_back("    {\"" + std::string(f.name) + "\", " + unitLiteral(q.unit) + ", " +
                           doubleLiteral(q.scale) + ", " + range + "},");
        }
        if (!rows.empty()) {
            c.line("const modeldesc::FieldQuantity " + b.name + "Units[] = {");
            for (const std::string& row : rows) {
                c.line(row);
            }
            c.line("};");
            c.line();
        }
    }
    c.line("const Member members[] = {");
    for (const ModelBlock& b : model.blocks) {
        // Must agree with the loop above, which writes the Units array only if some parameter's
        // quantity is given. That holds as long as b.quantities has no more entries than the type
        // has parameters; otherwise the member would name an array that does not exist.
        const bool units = std::any_of(b.quantities.begin(), b.quantities.end(),
                                       [](const Quantity& q) { return q.given(); });
        c.line("    {\"" + b.name + "\", &modeldesc::k" + b.kind->type->name + ", &m." + b.name +
               (units ? ", " + b.name + "Units, std::size(" + b.name + "Units)" : "") + "},");
    }
    c.line("};");
    // name is both the array's name and the prefix of its range constants, so an inport speed gets
    // inportsSpeedRange and cannot clash with an outport of the same name. record is the member of
    // QuarnModel that holds the ports.
    auto ports = [&](const char* name, const std::vector<ModelPort>& list, const char* record) {
        // C++ has no arrays of length zero, so an empty list writes nothing, and the image record
        // below uses a null pointer and a count of 0 instead.
        if (list.empty()) {
            return;
        }
        c.line();
        for (const ModelPort& p : list) {
            if (p.quantity.range) {
                c.line("const modeldesc::Range " + std::string(name) + capitalised(p.name) +
                       "Range{" + doubleLiteral(p.quantity.range->min) + ", " +
                       doubleLiteral(p.quantity.range->max) + "};");
            }
        }
        c.line(std::string("const Port ") + name + "[] = {");
        for (const ModelPort& p : list) {
            std::string scaled;
            // The initialiser is positional, so scale and range are written together or not at
            // all: a range with a scale of 1 still writes 1.0, and a scale without a range writes
            // nullptr.
            if (p.quantity.scale != 1.0 || p.quantity.range) {
                scaled = ", " + doubleLiteral(p.quantity.scale) + ", " +
                         (p.quantity.range ? "&" + std::string(name) + capitalised(p.name) + "Range"
                                           : std::string("nullptr"));
            }
            c.line("    {\"" + p.name + "\", " + typeEnum(p.type) + ", &m." + record + "." +
                   p.name + ", " + unitLiteral(p.quantity.unit) + scaled + "},");
        }
        c.line("};");
    };
    ports("inports", model.inports, "inports");
    ports("outports", model.outports, "outports");
    c.line();
    c.line("}  // namespace");
    c.line();
    c.line("int writeModelDescription(FILE* out, int pointerSize) {");
    c.line("    const modeldesc::ImageModel image{");
    c.line("        .image = " + quotedLiteral(image) + ",");
    c.line("        .processorCode = kBoard.processorCode,");
    c.line("        .modelIdentifier = quarnModelIdentifier,");
    c.line("        .scope = &quarnScope,");
    c.line("        .initModel = Quarn_Init,");
    c.line("        .members = members,");
    c.line("        .memberCount = std::size(members),");
    // Adding an "s" to the name must give the array names passed to ports above. The test for an
    // empty list mirrors the early return there; without it the record would refer to an array
    // that was not written.
    for (const auto& [list, name] :
         {std::pair{&model.inports, std::string("inport")}, {&model.outports, "outport"}}) {
        if (list->empty()) {
            c.line("        ." + name + "s = nullptr,");
            c.line("        ." + name + "Count = 0,");
        } else {
            c.line("        ." + name + "s = " + name + "s,");
            c.line("        ." + name + "Count = std::size(" + name + "s),");
        }
    }
    c.line("    };");
    c.line("    return modeldesc::writeImageDescription(out, image, pointerSize);");
    c.line("}");
    return c.text();
}

}  // namespace

// The order of the braces is that of the fields of GeneratedFiles. The origin goes into the first
// line of all three texts, while the image name appears only in the description.
GeneratedFiles writeModelCode(const Model& model, const std::string& image,
                              const std::string& origin) {
    return {writeHeader(model, origin), writeSource(model, origin),
            writeDescription(model, image, origin)};
}

}  // namespace modelgen
