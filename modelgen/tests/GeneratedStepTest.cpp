// Random valid models (random block graphs over the library, loops closed through
// LoopBreakers) go through the generator; the generated code is compiled with a small
// driver and stepped, and every output of every block, on every step, must equal a
// reference evaluation of the same graph made here: the library's own Init and
// Update of each block, wired by the fields' offsets, stepped in an order this test
// derives for itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "AutoSwitch_FiP16.h"
#include "BlockCatalog.h"
#include "Constant_Bool.h"
#include "Constant_FiP16.h"
#include "Gain_FiP16.h"
#include "I_FiP16.h"
#include "LoopBreaker_FiP16.h"
#include "ModelFile.h"
#include "Negation_FiP16.h"
#include "Sin3Gen_FiP16.h"
#include "SinGen_FiP16.h"
#include "TypeConv_FiP16_Bool.h"

namespace {

namespace fs = std::filesystem;
using modeldesc::Field;
using modeldesc::Kind;
using modeldesc::Type;
using nlohmann::json;

// One seeded random draw is turned into three things: the JSON that the generator reads, a driver
// program that prints the outputs of the generated code, and an evaluation inside this process.
// Both sides produce text with one line per step, the blocks in drawn order and each block's
// outputs in field order, so the whole check is one string comparison. The drawn model is the
// shared state, and after randomModel returns it nothing changes it. The line format and the
// inport's values are written once for the driver and once for the reference, and the two have to
// agree character for character.
constexpr int kSteps = 64;
// Seeds run from 1 to this number. Each one costs a generator run, a compile with link, and a run
// of the program.
constexpr int kModels = 12;

// Looks up a block type's Init and Update by name. The callers use the result without testing it,
// so each type that randomModel can draw needs a row here.
const BlockFunctionEntry* functionsOf(const std::string& kind) {
    // Static, because the function hands out the address of a row, which has to outlive the call.
    static const std::vector<std::pair<std::string, BlockFunctionEntry>> rows = {
        {"AutoSwitch_FiP16", AutoSwitch_FiP16_FunctionEntry},
        {"Constant_Bool", Constant_Bool_FunctionEntry},
        {"Constant_FiP16", Constant_FiP16_FunctionEntry},
        {"Gain_FiP16", Gain_FiP16_FunctionEntry},
        {"I_FiP16", I_FiP16_FunctionEntry},
        {"LoopBreaker_FiP16", LoopBreaker_FiP16_FunctionEntry},
        {"Negation_FiP16", Negation_FiP16_FunctionEntry},
        {"Sin3Gen_FiP16", Sin3Gen_FiP16_FunctionEntry},
        {"SinGen_FiP16", SinGen_FiP16_FunctionEntry},
        {"TypeConv_FiP16_Bool", TypeConv_FiP16_Bool_FunctionEntry},
    };
    for (const auto& [name, row] : rows) {
        if (name == kind) {
            return &row;
        }
    }
    return nullptr;
}

// A signal as the model file names it: a block's output field, or the inport.
struct Source {
    int block = -1;  // -1: the inport
    // Stays null together with block -1, so a default Source{} already means the inport.
    const Field* field = nullptr;
};

// One drawn block. Both vectors run parallel to what fieldsOf gives for the kind, so entry k
// belongs to the k-th parameter or input field and has to be pushed in that order.
struct Block {
    std::string name;
    const modelgen::BlockKind* kind;
    std::vector<int64_t> parameters;  // raw, per parameter field in order
    std::vector<Source> inputs;       // per input field in order
};

// A Source names its block by the index in this vector, so the blocks must not be reordered after
// wiring. fileOf shuffles a separate list of indexes for that reason.
struct RandomModel {
    std::vector<Block> blocks;  // file order
    // Set only when an input really takes the inport, because the generator reports an inport that
    // nothing reads as a fault.
    bool usesInport = false;
};

// Keeps the order of the type's field table, which everything indexed by parameter or input
// position relies on. The pointers lead into that table and are not copies.
std::vector<const Field*> fieldsOf(const modelgen::BlockKind& kind, Kind which) {
    std::vector<const Field*> fields;
    for (size_t i = 0; i < kind.type->fieldCount; ++i) {
        if (kind.type->fields[i].kind == which) {
            fields.push_back(&kind.type->fields[i]);
        }
    }
    return fields;
}

// Works in two passes: first all blocks with their parameters, then the wiring, because a
// LoopBreaker may read a block that comes after it.
RandomModel randomModel(std::mt19937& rng) {
    // A uniform index from 0 to n - 1. n must be at least 1, since 0 - 1 wraps to the largest
    // size_t.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    RandomModel model;
    // The constants come first, so that every Init that reads one finds it set.
    const std::vector<std::string> constants = {"Constant_FiP16", "Constant_FiP16",
                                                "Constant_Bool"};
    // LoopBreaker_FiP16 is listed twice, so it comes up in two of nine draws on average.
    const std::vector<std::string> stepped = {
        "Gain_FiP16",          "SinGen_FiP16",      "Sin3Gen_FiP16",
        "Negation_FiP16",      "AutoSwitch_FiP16",  "I_FiP16",
        "TypeConv_FiP16_Bool", "LoopBreaker_FiP16", "LoopBreaker_FiP16"};
    std::vector<std::string> kinds = constants;
    // Gives 3 to 14 stepped blocks, so 6 to 17 blocks with the three constants.
    const size_t count = 3 + pick(12);
    for (size_t i = 0; i < count; ++i) {
        kinds.push_back(stepped[pick(stepped.size())]);
    }
    for (size_t i = 0; i < kinds.size(); ++i) {
        Block b;
        // The index makes the name unique, and the leading letter makes it usable as a C++ member
        // name, which driverOf needs.
        b.name = "b" + std::to_string(i);
        b.kind = modelgen::findBlockKind(kinds[i]);
        for (const Field* f : fieldsOf(*b.kind, Kind::Parameter)) {
            const modelgen::RawRange type = *modelgen::rawRangeOf(f->type);
            int64_t low = type.min;
            int64_t high = type.max;
            // The block's own limits can only narrow the type's range. A uint8 gainShift starts at
            // 0..255 and, with the block's 0..31, ends at 0..31.
            for (const modelgen::ParameterRange& r : b.kind->ranges) {
                if (std::string(r.field) == f->name) {
                    low = std::max<int64_t>(low, r.min);
                    high = std::min<int64_t>(high, r.max);
                }
            }
            b.parameters.push_back(std::uniform_int_distribution<int64_t>(low, high)(rng));
        }
        model.blocks.push_back(b);
    }
    // Inputs: from an earlier block, so the graph has no loop of its own; a LoopBreaker
    // reads any block but another LoopBreaker, closing loops through itself.
    for (size_t i = 0; i < model.blocks.size(); ++i) {
        Block& b = model.blocks[i];
        const bool breaker = b.kind->breaksLoops;
        for (const Field* f : fieldsOf(*b.kind, Kind::Input)) {
            std::vector<Source> candidates;
            const size_t end = breaker ? model.blocks.size() : i;
            for (size_t s = 0; s < end; ++s) {
                const Block& source = model.blocks[s];
                if (s == i || source.kind->breaksLoops) {
                    continue;
                }
                // An Init reads only constants (the initial value of an integrator).
                const bool atInit = std::find(b.kind->readAtInit.begin(), b.kind->readAtInit.end(),
                                              f->name) != b.kind->readAtInit.end();
                if (atInit && source.kind->stepped) {
                    continue;
                }
                for (const Field* out : fieldsOf(*source.kind, Kind::Output)) {
                    // Types have to match exactly, since the generator refuses a FiP16 input fed
                    // by a Bool and the reference would read the wrong number of bytes.
                    if (out->type == f->type) {
                        candidates.push_back({static_cast<int>(s), out});
                    }
                }
            }
            // About one in six of these inputs takes the inport. The single entry replaces all
            // candidates, so the pick below cannot choose anything else.
            if (f->type == Type::FiP16 && !breaker && pick(6) == 0) {
                candidates.assign(1, Source{});
                model.usesInport = true;
            }
            // The list is never empty here: blocks 0 to 2 are constants of both signal types, are
            // not stepped, and stand before every block that has inputs.
            b.inputs.push_back(candidates[pick(candidates.size())]);
        }
    }
    return model;
}

// Writes the drawn model as the generator's input. No stepOrder is given, so the generator has to
// find a valid order from the wiring.
json fileOf(const RandomModel& model, std::mt19937& rng, const std::string& name) {
    json blocks = json::array();
    std::vector<size_t> order(model.blocks.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // The 3 is the number of constants at the front of randomModel's list and has to change with
    // it. They keep their place so that their Init still runs before the Inits that read them.
    std::shuffle(order.begin() + 3, order.end(), rng);
    for (size_t i : order) {
        const Block& b = model.blocks[i];
        json block = {{"name", b.name}, {"type", b.kind->type->name}};
        const auto params = fieldsOf(*b.kind, Kind::Parameter);
        for (size_t p = 0; p < params.size(); ++p) {
            // The raw form hands over the exact stored integer, so no rounding from a decimal
            // number can make the two sides differ.
            block["parameters"][params[p]->name] = "raw:" + std::to_string(b.parameters[p]);
        }
        const auto inputs = fieldsOf(*b.kind, Kind::Input);
        for (size_t k = 0; k < inputs.size(); ++k) {
            const Source& s = b.inputs[k];
            block["inputs"][inputs[k]->name] =
                s.block < 0 ? std::string("inports.drive")
                            : model.blocks[s.block].name + "." + s.field->name;
        }
        blocks.push_back(block);
    }
    // The board has to be the one given on the generator's command line in the test below, or the
    // run is refused.
    json file = {
        {"name", name}, {"board", "f051"}, {"scope", {{"bufferSize", 64}}}, {"blocks", blocks}};
    if (model.usesInport) {
        file["inports"] = json::array({{{"name", "drive"}, {"type", "FiP16"}}});
    }
    return file;
}

// The inport's value on each step, the same for the driver and the reference.
int16_t driveAt(int step) {
    // The ramp leaves the 16-bit range during the run: step 50 gives 31850, step 51 gives 33087,
    // which the cast wraps to -32449.
    return static_cast<int16_t>(step * 1237 - 30000);
}

// Prints by block name in drawn order, so the shuffled order in the JSON does not affect the text.
std::string driverOf(const RandomModel& model) {
    std::ostringstream c;
    c << "#include <cstdio>\n#include \"Quarn.h\"\nint main() {\n    Quarn_Init();\n"
      << "    for (int step = 0; step < " << kSteps << "; ++step) {\n";
    if (model.usesInport) {
        // The inport is set before the update, as the reference does, so both sides use the new
        // value within the same step. The formula is a textual copy of driveAt; change both
        // together.
        c << "        quarnModel.inports.drive = static_cast<FiP16>(step * 1237 - 30000);\n";
    }
    c << "        Quarn_Update();\n";
    for (const Block& b : model.blocks) {
        for (const Field* out : fieldsOf(*b.kind, Kind::Output)) {
            c << "        std::printf(\"%d \", static_cast<int>(quarnModel." << b.name << "."
              << out->name << "));\n";
        }
    }
    c << "        std::printf(\"\\n\");\n    }\n}\n";
    return c.str();
}

// The graph evaluated with the library's functions, block by block.
std::string reference(const RandomModel& model) {
    // Raw storage for one block object of whatever type, aligned for the pointers in it. The size
    // check below guards the 256 bytes.
    struct Object {
        alignas(8) unsigned char bytes[256];
    };
    // Sized once and never grown, because the blocks store addresses into each other's bytes.
    std::vector<Object> objects(model.blocks.size());
    // Still 0 while the Inits run; the driver too sets the inport only after Quarn_Init.
    int16_t drive = 0;
    for (size_t i = 0; i < model.blocks.size(); ++i) {
        const Block& b = model.blocks[i];
        EXPECT_LE(b.kind->type->objectSize, sizeof(Object));
        std::memset(objects[i].bytes, 0, sizeof(Object));
        const auto params = fieldsOf(*b.kind, Kind::Parameter);
        for (size_t p = 0; p < params.size(); ++p) {
            const int64_t v = b.parameters[p];
            // Copies the low bytes of the 64-bit value, which come first on a little-endian
            // machine: -2 for a two-byte field is FE FF.
            std::memcpy(objects[i].bytes + params[p]->offset, &v,
                        modeldesc::typeSize(params[p]->type, sizeof(void*)));
        }
        const auto inputs = fieldsOf(*b.kind, Kind::Input);
        for (size_t k = 0; k < inputs.size(); ++k) {
            const Source& s = b.inputs[k];
            const void* signal = s.block < 0 ? static_cast<const void*>(&drive)
                                             : objects[s.block].bytes + s.field->offset;
            // An input field holds the address of its signal, not a value, so an Update sees
            // whatever the source holds at that moment. A source later in the vector can be wired
            // before it is filled.
            std::memcpy(objects[i].bytes + inputs[k]->offset, &signal, sizeof signal);
        }
    }
    // Runs only after all wiring is done, since an Init may read through its input pointers.
    for (size_t i = 0; i < model.blocks.size(); ++i) {
        functionsOf(model.blocks[i].kind->type->name)->Init(objects[i].bytes);
    }
    // LoopBreakers first (they pass on last step's value); every other stepped block
    // after the blocks it reads.
    std::vector<size_t> order;
    std::vector<int> state(model.blocks.size(), 0);
    // Depth first: a block's sources are appended before the block itself, so visiting b4, which
    // reads b3, gives b3, b4. The lambda receives itself as an argument because it cannot name
    // itself. The recursion ends because an ordinary block reads only lower indexes.
    auto visit = [&](auto&& self, size_t i) -> void {
        if (state[i] != 0) {
            return;
        }
        state[i] = 1;
        for (const Source& s : model.blocks[i].inputs) {
            if (s.block >= 0 && !model.blocks[s.block].kind->breaksLoops) {
                self(self, static_cast<size_t>(s.block));
            }
        }
        // Constants are visited but not listed; their output stays as Init left it.
        if (model.blocks[i].kind->stepped) {
            order.push_back(i);
        }
    };
    for (size_t i = 0; i < model.blocks.size(); ++i) {
        if (model.blocks[i].kind->breaksLoops) {
            state[i] = 1;
            order.push_back(i);
        }
    }
    // Starts from every block, because one that nobody reads is still stepped and printed.
    for (size_t i = 0; i < model.blocks.size(); ++i) {
        visit(visit, i);
    }
    std::ostringstream text;
    for (int step = 0; step < kSteps; ++step) {
        drive = driveAt(step);
        for (size_t i : order) {
            functionsOf(model.blocks[i].kind->type->name)->Update(objects[i].bytes);
        }
        for (size_t i = 0; i < model.blocks.size(); ++i) {
            for (const Field* out : fieldsOf(*model.blocks[i].kind, Kind::Output)) {
                int64_t value = 0;
                std::memcpy(&value, objects[i].bytes + out->offset,
                            modeldesc::typeSize(out->type, sizeof(void*)));
                // The bytes FF FF arrive as 65535 in the zeroed 64-bit value; the cast restores
                // the sign and gives -1. Other outputs count as one byte.
                const int shown = out->type == Type::FiP16 ? static_cast<int16_t>(value)
                                                           : static_cast<int>(value & 0xFF);
                text << shown << " ";
            }
        }
        text << "\n";
    }
    return text.str();
}

// Returns both output streams as one text. A failed command, or one that could not be started,
// marks the test as failed but does not stop it, so the output is still returned.
std::string run(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n = 0;
    while (pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    if (status != 0) {
        ADD_FAILURE() << command << "\n" << out;
    }
    return out;
}

// The assertion leaves the test at the first seed that differs. The final cleanup is then skipped,
// so that seed's folder stays with its model, driver and generated code.
TEST(GeneratedStep, MatchesTheLibraryBlockByBlockOnRandomModels) {
    // The process ID keeps runs at the same time out of each other's folders.
    const fs::path dir =
        fs::temp_directory_path() / ("modelgen-property-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    for (int seed = 1; seed <= kModels; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The same engine goes on to fileOf, so the seed fixes the file order as well as the
        // graph. Another standard library may draw other models from it.
        std::mt19937 rng(static_cast<uint32_t>(seed));
        const RandomModel model = randomModel(rng);
        const fs::path here = dir / std::to_string(seed);
        fs::create_directories(here);
        const json file = fileOf(model, rng, "random" + std::to_string(seed));
        // The unnamed streams close at the end of their statements, so both files are complete
        // before the commands read them.
        std::ofstream(here / "model.json") << file.dump(2);
        std::ofstream(here / "driver.cpp") << driverOf(model);

        run(std::string(QUARN_MODELGEN) + " --board f051 --image random " +
            (here / "model.json").string() + " " + here.string());
        // The generated files lie beside the driver, so one include path is enough.
        // ModelDescription.cpp is not compiled, as the driver uses only the model itself.
        run(std::string(QUARN_PROPERTY_CXX) + " -I" + here.string() + " " +
            (here / "driver.cpp").string() + " " + (here / "Quarn.cpp").string() + " " +
            QUARN_PROPERTY_LIBS + " -o " + (here / "step").string());
        const std::string generated = run((here / "step").string());
        const std::string expected = reference(model);
        ASSERT_EQ(generated, expected) << file.dump(2);
    }
    fs::remove_all(dir);
}

}  // namespace
