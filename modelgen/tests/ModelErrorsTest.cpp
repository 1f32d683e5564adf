// Each fault a model file can have, shown with the message the generator prints for
// it: a small valid model, one change that breaks it, the message that names the
// block and the field and says what to do.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ModelFile.h"

namespace {

using nlohmann::json;

// A sine through a gain into a LED, with a loop closed through a LoopBreaker, and the
// button passed through to the other LED.
json validModel() {
    // The signal runs from sine through gain to sum, which also reads sine directly; feedback
    // returns sum's output to its control input. The cases below rely on the block names, on
    // amplitude coming first and on the positions of the two outports, and some expected messages
    // contain sizes and counts that follow from these blocks. A change here can therefore alter
    // several messages. The frequency input shows the second way to feed an input: a constant in
    // place of a source.
    return json::parse(R"({
        "name": "errorsBase",
        "board": "f051",
        "scope": {"bufferSize": 1000},
        "blocks": [
            {"name": "amplitude", "type": "Constant_FiP16", "parameters": {"value": 0.5}},
            {"name": "sine", "type": "SinGen_FiP16",
             "parameters": {"frequencyScale": 6554, "phaseShift": 0, "offset": 0},
             "inputs": {"amplitude": "amplitude.out", "frequency": "raw:262"}},
            {"name": "gain", "type": "Gain_FiP16", "parameters": {"gain": 16384, "gainShift": 1},
             "inputs": {"in": "sine.out"}},
            {"name": "feedback", "type": "LoopBreaker_FiP16", "inputs": {"in": "sum.out"}},
            {"name": "sum", "type": "AutoSwitch_FiP16",
             "parameters": {"thresholdUp": 0.25, "thresholdDown": -0.25},
             "inputs": {"inHigh": "gain.out", "control": "feedback.out", "inLow": "sine.out"}},
            {"name": "lit", "type": "TypeConv_FiP16_Bool", "inputs": {"in": "sum.out"}}
        ],
        "inports": [{"name": "button", "type": "Bool", "board": "button"}],
        "outports": [
            {"name": "ledA", "type": "Bool", "source": "lit.out", "board": "ledA"},
            {"name": "ledB", "type": "Bool", "source": "inports.button", "board": "ledB"}
        ]
    })");
}

// Passes the document on as text, so the cases go through the same readModel call as the tool. It
// also checks, for each document, that the return value is true exactly when no error was added.
std::vector<std::string> faultsOf(const json& doc) {
    modelgen::Model model;
    std::vector<std::string> errors;
    const bool ok = modelgen::readModel(doc.dump(), &model, &errors);
    EXPECT_EQ(ok, errors.empty());
    return errors;
}

// Returns a reference into the document, so an assignment through it changes the model itself. The
// first block of that name is taken. Adding to the blocks array may move its elements, so don't
// keep the reference across a push_back. An unknown name throws, which makes a misspelled case
// fail instead of testing an unchanged model.
json& block(json& doc, const std::string& name) {
    for (json& b : doc["blocks"]) {
        if (b["name"] == name) {
            return b;
        }
    }
    throw std::runtime_error("no block " + name);
}

// Each fault case starts from this model, so a fault already present here would mix with the one
// under test.
TEST(ModelErrors, TheBaseModelIsValid) {
    EXPECT_EQ(faultsOf(validModel()), std::vector<std::string>{});
}

// One row of the table: a change to a fresh copy of the valid model, and the full message it has
// to cause.
struct Fault {
    // Also becomes the test's name through faultName, so two rows must still differ once spaces
    // and punctuation are gone.
    const char* what;
    std::function<void(json&)> change;
    const char* message;
};

// The messages are compared whole, so they also fix the lists of known block types, boards,
// parameters and outputs: a new block type changes the first message. The figures of the scope
// case depend on the valid model: 8192 bytes less 3840 and less the 120 of the model's objects
// leave 4232.
const Fault kFaults[] = {
    {"unknown block type", [](json& m) { block(m, "gain")["type"] = "Gain_FiP32"; },
     "block 'gain', field 'type': unknown block type 'Gain_FiP32' (one of Constant_Bool, "
     "Gain_FiP16, SinGen_FiP16, TypeConv_FiP16_Bool, Constant_FiP16, I_FiP16, Sin3Gen_FiP16, "
     "Negation_FiP16, AutoSwitch_FiP16, LoopBreaker_FiP16)"},
    {"unknown parameter", [](json& m) { block(m, "gain")["parameters"]["gian"] = 1; },
     "block 'gain': Gain_FiP16 has no parameter 'gian' (its parameters: gain, gainShift)"},
    {"an input given as a parameter", [](json& m) { block(m, "gain")["parameters"]["in"] = 0.5; },
     "block 'gain': Gain_FiP16 has no parameter 'in' (its parameters: gain, gainShift); 'in' "
     "is an input: give it under 'inputs'"},
    {"mistyped parameter", [](json& m) { block(m, "gain")["parameters"]["gain"] = "half"; },
     "block 'gain', parameter 'gain': \"half\" is not a number; give a raw integer as "
     "\"raw:N\""},
    {"mistyped Bool",
     [](json& m) {
         // The valid model has no Bool parameter, so this case adds a block that has one.
         m["blocks"].push_back(
             {{"name", "on"}, {"type", "Constant_Bool"}, {"parameters", {{"value", "yes"}}}});
     },
     "block 'on', parameter 'value': \"yes\" is not a number; give a raw integer as "
     "\"raw:N\"; a Bool takes true, false, 0 or 1"},
    {"missing parameter", [](json& m) { block(m, "gain")["parameters"].erase("gainShift"); },
     "block 'gain', parameter 'gainShift': missing; give its value (uint8) under 'parameters'"},
    {"fraction for a whole-number parameter",
     [](json& m) { block(m, "gain")["parameters"]["gainShift"] = 1.5; },
     "block 'gain', parameter 'gainShift': 1.5 is not a whole number; uint8 takes whole "
     "numbers"},
    {"real out of range", [](json& m) { block(m, "amplitude")["parameters"]["value"] = 1.5; },
     "block 'amplitude', parameter 'value': 1.5 is out of range -1..1; the nearest legal value is "
     "1 "
     "(raw:32767)"},
    {"raw value out of range",
     [](json& m) { block(m, "gain")["parameters"]["gain"] = "raw:40000"; },
     "block 'gain', parameter 'gain': \"raw:40000\" is out of range raw:-32768..raw:32767; the "
     "nearest legal value is raw:32767"},
    {"value out of the block's own range",
     [](json& m) { block(m, "gain")["parameters"]["gainShift"] = 40; },
     "block 'gain', parameter 'gainShift': 40 is out of range 0..31; the nearest legal value "
     "is 31"},
    {"constant input out of range", [](json& m) { block(m, "sine")["inputs"]["frequency"] = -3; },
     "block 'sine', input 'frequency': -3 is out of range -1..1; the nearest legal value is -1 "
     "(raw:-32768)"},
    {"input from a missing block", [](json& m) { block(m, "gain")["inputs"]["in"] = "sin.out"; },
     "block 'gain', input 'in': 'sin.out': there is no block 'sin'"},
    {"input from a missing output",
     [](json& m) { block(m, "gain")["inputs"]["in"] = "sine.value"; },
     "block 'gain', input 'in': 'sine.value': block 'sine' (SinGen_FiP16) has no output "
     "'value' (its outputs: out)"},
    {"input from a missing inport",
     [](json& m) { block(m, "gain")["inputs"]["in"] = "inports.knob"; },
     "block 'gain', input 'in': 'inports.knob': there is no inport 'knob'"},
    {"input of the wrong type",
     [](json& m) { block(m, "gain")["inputs"]["in"] = "inports.button"; },
     "block 'gain', input 'in': takes FiP16, but 'inports.button' is Bool; a "
     "TypeConv_FiP16_Bool turns FiP16 into Bool"},
    {"outport of the wrong type", [](json& m) { m["outports"][0]["source"] = "sum.out"; },
     "outport 'ledA', field 'source': the outport is Bool, but 'sum.out' is FiP16"},
    {"input not connected", [](json& m) { block(m, "gain")["inputs"].erase("in"); },
     "block 'gain', input 'in': not connected; give its source (\"block.output\", "
     "\"inports.name\") or a constant value"},
    {"loop without a LoopBreaker",
     [](json& m) { block(m, "sine")["inputs"]["amplitude"] = "gain.out"; },
     "loop without a LoopBreaker: sine -> gain -> sine; put a LoopBreaker_FiP16 into it to take "
     "the signal of the step before"},
    {"duplicate names", [](json& m) { block(m, "lit")["name"] = "gain"; },
     "duplicate name 'gain': block 'gain' and block 'gain'; every block and port needs a name "
     "of its own"},
    {"a block named like a port", [](json& m) { m["outports"][1]["name"] = "sine"; },
     "duplicate name 'sine': block 'sine' and outport 'sine'; every block and port needs a name "
     "of its own"},
    {"duplicate IDs",
     [](json& m) {
         // Every block gets an ID, as giving only some is a fault of its own. Counting in file
         // order gives amplitude 1 and sine 2, up to lit 6; setting lit to 2 then collides with
         // sine.
         int id = 1;
         for (json& b : m["blocks"]) {
             b["parameterId"] = id++;
         }
         block(m, "lit")["parameterId"] = 2;
     },
     "duplicate ID 2: block 'sine' and block 'lit'"},
    {"IDs for some blocks only", [](json& m) { block(m, "gain")["parameterId"] = 9; },
     "block 'amplitude': field 'parameterId' missing; give it for every block or for none"},
    {"inport never used",
     [](json& m) {
         // The new port has neither a reader nor a board signal. Either one would be enough to
         // make it count as used.
         m["inports"].push_back({{"name", "knob"}, {"type", "FiP16"}});
     },
     "inport 'knob' is never used: no block input or outport reads it and no board signal "
     "feeds it; remove it, read it, or give it a 'board' signal"},
    {"outport without a source", [](json& m) { m["outports"][0].erase("source"); },
     "outport 'ledA': field 'source' missing; give the signal it exports (\"block.output\" or "
     "\"inports.name\")"},
    {"two outports on one pin", [](json& m) { m["outports"][1]["board"] = "ledA"; },
     "outport 'ledB', field 'board': 'ledA' is already driven by outport 'ledA'"},
    {"board signal the board lacks", [](json& m) { m["outports"][1]["board"] = "led"; },
     "outport 'ledB', field 'board': board A (STM32F051R8) has no output 'led' (its outputs: "
     "ledA, ledB)"},
    {"too many parameters for the ID space",
     [](json& m) {
         // The added constants alone equal the limit of 65535. With the six blocks and three ports
         // already there, 65544 IDs are needed even before the scope is counted.
         for (int i = 0; i < 65535; ++i) {
             m["blocks"].push_back({{"name", "c" + std::to_string(i)},
                                    {"type", "Constant_FiP16"},
                                    {"parameters", {{"value", 0}}}});
         }
     },
     "too many parameters for the ID space: 65546 IDs needed (blocks, ports and the scope), at "
     "most 65535 fit"},
    {"ID past the ID space", [](json& m) { m["scope"]["parameterId"] = 70000; },
     "scope, field 'parameterId': 70000 is out of range 1..65535"},
    {"scope larger than the board's RAM", [](json& m) { m["scope"]["bufferSize"] = 7000; },
     "scope, field 'bufferSize': 7000 bytes do not fit into the RAM of board A (STM32F051R8): "
     "of its 8192 bytes the frame and the stack take 3840 and the model's objects 120; at most "
     "4232 bytes are left for the scope"},
    {"step order against the signal flow",
     [](json& m) {
         // Only gain and sine are swapped. The constant amplitude is left out on purpose, since
         // naming a constant is the fault of the next case.
         m["stepOrder"] = {"feedback", "gain", "sine", "sum", "lit"};
     },
     "field 'stepOrder': block 'gain' steps before 'sine', whose output it reads; move it after "
     "that block"},
    {"a constant in the step order",
     [](json& m) { m["stepOrder"] = {"amplitude", "feedback", "sine", "gain", "sum", "lit"}; },
     "field 'stepOrder': block 'amplitude' is a Constant_FiP16, which is never stepped; leave it "
     "out"},
    {"step order missing a block",
     [](json& m) {
         // Leaves out lit but also amplitude, and only lit is to be reported, because constants do
         // not belong in the list.
         m["stepOrder"] = {"feedback", "sine", "gain", "sum"};
     },
     "field 'stepOrder': block 'lit' is missing; list every block but the constants"},
    {"comment over two lines", [](json& m) { block(m, "gain")["comment"] = "half\nof it"; },
     "block 'gain', field 'comment': \"half\\nof it\" holds a control character (a line "
     "break, a tab, ...); keep it on one line"},
    {"value in a unit outside its range",
     [](json& m) {
         // The given range is in the unit, so 2000 is compared with 0..1000 Hz as written, and the
         // nearest legal value is named in Hz too.
         block(m, "amplitude")["parameters"]["value"] = {
             {"value", 2000}, {"unit", "Hz"}, {"scale", 1000}, {"range", {0, 1000}}};
     },
     "block 'amplitude', parameter 'value', field 'value': 2000 Hz is out of range 0..1000 Hz; "
     "the nearest legal value is 1000 Hz"},
    {"value in a unit beyond what the field stores",
     [](json& m) {
         // With no range given, the limit is what the field can store: 1500 over the scale of 1000
         // is 1.5, beyond -1..1. The message therefore shows both the value in Hz and the stored
         // one.
         block(m, "amplitude")["parameters"]["value"] = {
             {"value", 1500}, {"unit", "Hz"}, {"scale", 1000}};
     },
     "block 'amplitude', parameter 'value', field 'value': 1500 Hz at scale 1000 is 1.5 "
     "stored: 1.5 is out of range -1..1; the nearest legal value is 1 (raw:32767)"},
    {"scale of 0",
     [](json& m) {
         // The stored value is the given value divided by the scale, so a scale of 0 has no
         // result.
         block(m, "amplitude")["parameters"]["value"] = {{"value", 1}, {"unit", "V"}, {"scale", 0}};
     },
     "block 'amplitude', parameter 'value', field 'scale': 0 is not a number other than 0 (the "
     "factor from the stored value to the unit)"},
    {"range upside down",
     [](json& m) {
         // The value 0.5 would be legal by itself; only the order of the two limits is at fault.
         block(m, "amplitude")["parameters"]["value"] = {{"value", 0.5}, {"range", {1, 0}}};
     },
     "block 'amplitude', parameter 'value', field 'range': [1,0] is not [min, max] with min "
     "below max, in the unit"},
    {"value in a unit missing",
     [](json& m) {
         block(m, "amplitude")["parameters"]["value"] = {{"unit", "V"}};
     },
     "block 'amplitude', parameter 'value': field 'value' missing; give the value in its unit"},
    {"unknown field beside a value in a unit",
     [](json& m) {
         // The plain value is complete and legal, so the misspelled key is the only fault. It has
         // to be reported, or the unit would be lost without notice.
         block(m, "amplitude")["parameters"]["value"] = {{"value", 0.5}, {"units", "V"}};
     },
     "block 'amplitude', parameter 'value': unknown field 'units' (known: value, unit, scale, "
     "range)"},
    {"port scale not a number", [](json& m) { m["outports"][0]["scale"] = "x"; },
     "outport 'ledA', field 'scale': \"x\" is not a number other than 0 (the factor from the "
     "stored value to the unit)"},
    {"name with a line break in a message",
     [](json& m) { block(m, "gain")["inputs"]["in"] = "sine\n.out"; },
     "block 'gain', input 'in': 'sine\\x0A.out': there is no block 'sine\\x0A'"},
    {"unknown field", [](json& m) { block(m, "gain")["paramters"] = json::object(); },
     "block 'gain': unknown field 'paramters' (known: name, type, parameterId, comment, "
     "parameters, inputs)"},
    {"unknown board", [](json& m) { m["board"] = "f103"; },
     "model, field 'board': unknown board 'f103' (one of f051, f072)"},
    {"sample rate the board does not run", [](json& m) { m["sampleRateHz"] = 20000; },
     "model, field 'sampleRateHz': board A (STM32F051R8) steps its model at 10000 Hz; give "
     "10000 or leave the field out"},
    {"bad model identifier", [](json& m) { m["modelIdentifier"] = "0x1FFFFFFFF"; },
     "model, field 'modelIdentifier': \"0x1FFFFFFFF\" is not a 32-bit number from 1 to "
     "0xFFFFFFFF (leave it out to derive it from the model)"},
    {"not a JSON document", [](json& m) { m = "not an object"; },
     "not a model: the document is not a JSON object"},
};

// Needs no setup of its own: each table row becomes one test that builds its document from
// scratch.
class ModelFault : public testing::TestWithParam<Fault> {};

// Looks for the message among all faults and does not require it to be the only one, because a
// change can cause others. Renaming lit to gain, for example, also leaves the outport that reads
// lit.out without its block. On failure the whole list is printed, which shows a message that
// differs only in wording.
TEST_P(ModelFault, IsReportedWithWhatToDo) {
    json doc = validModel();
    GetParam().change(doc);
    const std::vector<std::string> faults = faultsOf(doc);
    EXPECT_NE(std::find(faults.begin(), faults.end(), GetParam().message), faults.end())
        << GetParam().what << ": expected\n  " << GetParam().message << "\namong\n  "
        << testing::PrintToString(faults);
}

// Builds a test name from the row's description, since GoogleTest does not accept spaces or
// punctuation there. Every other character is dropped and the next letter is capitalised: "IDs for
// some blocks only" becomes IDsForSomeBlocksOnly, and "the block's own range" becomes
// TheBlockSOwnRange.
std::string faultName(const testing::TestParamInfo<Fault>& info) {
    std::string name;
    bool upper = true;
    for (const char* p = info.param.what; *p != '\0'; ++p) {
        // The cast is needed because isalnum and toupper are undefined for a negative char.
        if (std::isalnum(static_cast<unsigned char>(*p))) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Every, ModelFault, testing::ValuesIn(kFaults), faultName);

// The text ends after a comma, so parsing fails before any field can be checked, and exactly one
// error is expected.
TEST(ModelErrors, TextThatIsNotJsonNamesWhereItBreaks) {
    modelgen::Model model;
    std::vector<std::string> errors;
    EXPECT_FALSE(modelgen::readModel("{\"name\": \"x\",", &model, &errors));
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 matches only at the start, so this tests the prefix. What follows is
    // the JSON library's wording, of which only the line number is checked.
    EXPECT_EQ(errors[0].rfind("not a JSON document: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("line 1"), std::string::npos) << errors[0];
}

// A value in its unit is stored as the value over the scale (a whole-number field the
// nearest integer), and the unit, scale and range stay with the parameter or port.
TEST(ModelUnits, ValueInItsUnitIsStoredOverTheScale) {
    json doc = validModel();
    // 250 over 1000 is 0.25, which is stored as 0.25 * 32768 = 8192. The range is in mV as well,
    // so 250 lies within it.
    block(doc, "amplitude")["parameters"]["value"] = {
        {"value", 250}, {"unit", "mV"}, {"scale", 1000}, {"range", {-1000, 1000}}};
    // 3.1 over 0.5 is 6.2, and the whole-number field takes the nearest integer, 6.
    block(doc, "gain")["parameters"]["gainShift"] = {{"value", 3.1}, {"scale", 0.5}};
    // A range alone, without unit or scale, is enough for the port to keep a quantity; the second
    // outport gets nothing and serves as the counterpart.
    doc["outports"][0]["range"] = {0, 1};
    modelgen::Model model;
    std::vector<std::string> errors;
    ASSERT_TRUE(modelgen::readModel(doc.dump(), &model, &errors)) << testing::PrintToString(errors);
    const modelgen::ModelBlock& amplitude = model.blocks[0];
    // Stops here if the first block is another one, since the checks after it would then describe
    // the wrong block.
    ASSERT_EQ(amplitude.name, "amplitude");
    EXPECT_EQ(amplitude.parameters, std::vector<int32_t>{8192});
    ASSERT_EQ(amplitude.quantities.size(), 1u);
    EXPECT_EQ(amplitude.quantities[0].unit, "mV");
    EXPECT_EQ(amplitude.quantities[0].scale, 1000.0);
    ASSERT_TRUE(amplitude.quantities[0].range.has_value());
    EXPECT_EQ(amplitude.quantities[0].range->min, -1000.0);
    // Finds gain by its name, so the test does not depend on where the block stands in the model
    // that was read.
    for (const modelgen::ModelBlock& b : model.blocks) {
        if (b.name == "gain") {
            // Parameters and quantities are both in field order: gain first, then gainShift. The
            // gain was written as a plain number, so its quantity counts as not given.
            EXPECT_EQ(b.parameters, (std::vector<int32_t>{16384, 6}));
            EXPECT_FALSE(b.quantities[0].given());
            EXPECT_EQ(b.quantities[1].scale, 0.5);
        }
    }
    EXPECT_TRUE(model.outports[0].quantity.range.has_value());
    EXPECT_FALSE(model.outports[1].quantity.given());
}

// The three faults lie in different places: a block's type, a parameter's value and the model's
// board. The exact count shows that reading goes on after each one, and that none causes follow-up
// messages: sum still reads gain.out although gain's type is unknown, and the ports still name
// signals of a board that was not found.
TEST(ModelErrors, EveryFaultOfOneReadIsReported) {
    json doc = validModel();
    block(doc, "gain")["type"] = "Gain_FiP32";
    block(doc, "amplitude")["parameters"]["value"] = 2;
    doc["board"] = "f103";
    EXPECT_EQ(faultsOf(doc).size(), 3u) << testing::PrintToString(faultsOf(doc));
}

}  // namespace
