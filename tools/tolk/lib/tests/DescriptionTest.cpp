/*
 * Checks how a model description in JSON text is read, searched by name and matched against the
 * build a target runs. The tests start from one text made by sample, parse it as it is or after a
 * text replacement, and then look at the resulting Description or at the message of the Error. The
 * edits find their place by literal text, so the wording and spacing of the sample are part of the
 * tests: whoever changes them must change the search strings too. Each test parses its own copy,
 * so the order of the tests does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "BuildCheck.h"
#include "Description.h"
#include "Error.h"

namespace {

using namespace tolk;

// Builds a complete description with one block, two inports and one outport. Only the pointer size
// and the image length vary. The default length of 6 is the sum of the three parameters of the
// block, int16, int16 and FiP16, at 2 bytes each; the id, inputs, output and state do not count.
// Any other length makes the text inconsistent, which InconsistentFile_IsRefused uses.
std::string sample(int pointerSize, int imageLength = 6) {
    return R"({"format": "quarn-model-description", "version": 1, "image": "firmware_f051",
      "processorCode": 849, "modelIdentifier": 3735928559, "pointerSize": )" +
           std::to_string(pointerSize) + R"(, "sampleRateHz": 10000,
      "scope": {"parameterId": 20, "bufferCapacity": 3000},
      "blocks": [
        {"name": "sine", "type": "SinGen_FiP16", "blockFunctionId": 417, "parameterId": 14,
         "imageLength": )" +
           std::to_string(imageLength) + R"(,
         "fields": [
           {"name": "ID", "kind": "id", "type": "uint16"},
           {"name": "amplitude", "kind": "input", "type": "FiP16", "element": 1, "source": "a.out"},
           {"name": "frequency", "kind": "input", "type": "FiP16", "element": 2, "source": "f.out"},
           {"name": "out", "kind": "output", "type": "FiP16", "element": 3},
           {"name": "frequencyScale", "kind": "parameter", "type": "int16"},
           {"name": "phaseShift", "kind": "parameter", "type": "int16"},
           {"name": "offset", "kind": "parameter", "type": "FiP16"},
           {"name": "phase", "kind": "state", "type": "uint16"}]}],
      "inports": [{"name": "button", "id": 16, "size": 1, "type": "Bool"},
                  {"name": "temperature", "id": 17, "size": 2, "type": "int16", "unit": "degC"}],
      "outports": [{"name": "ledA", "id": 18, "size": 1, "type": "Bool", "source": "x.out"}]})";
}

TEST(TolkDescription, FieldOffsets_FollowPointerSize) {
    for (int p : {4, 8}) {
        Description d = Description::fromText(sample(p), "sample");
        // 3735928559 is above 2147483647, so the identifier survives only if it is read as an
        // unsigned 32-bit number.
        EXPECT_EQ(d.modelIdentifier, 3735928559u);
        const Block* sine = d.findBlock("sine");
        // The assertion ends the test here if the block is missing, since the loop below
        // dereferences the pointer.
        ASSERT_NE(sine, nullptr);
        std::vector<size_t> offsets;
        for (const BlockField& f : sine->fields) {
            offsets.push_back(f.offset);
        }
        const size_t q = static_cast<size_t>(p);
        // An input takes a pointer in the block structure whatever its value type, and the first
        // one is aligned to it. With 4-byte pointers the offsets are 0, 4, 8, 12, 14, 16, 18, 20:
        // the uint16 ID is padded to 4, two pointers follow, then the 2-byte fields without gaps.
        // With 8-byte pointers they are 0, 8, 16, 24, 26, 28, 30, 32.
        EXPECT_EQ(offsets, (std::vector<size_t>{0, q, 2 * q, 3 * q, 3 * q + 2, 3 * q + 4, 3 * q + 6,
                                                3 * q + 8}))
            << "pointer size " << p;
        // Only the fields of kind "parameter" are listed, in file order, so index 1 here is the
        // sixth field of the block.
        ASSERT_EQ(sine->parameters().size(), 3u);
        EXPECT_EQ(sine->parameters()[1]->name, "phaseShift");
    }
}

TEST(TolkDescription, ResolvesBlocksFieldsAndPorts) {
    Description d = Description::fromText(sample(8), "sample");
    EXPECT_EQ(d.resolve("sine").what, Named::What::Block);
    EXPECT_EQ(d.resolve("sine.phaseShift").field->name, "phaseShift");
    // A port is found by its bare name or with its group in front, as in "outports.ledA", and the
    // result tells the direction through outport.
    EXPECT_EQ(d.resolvePort("temperature").id, 17);
    EXPECT_TRUE(d.resolvePort("ledA").outport);
    EXPECT_EQ(d.resolvePort("outports.ledA").id, 18);
    EXPECT_EQ(d.resolveSignal("inports.button").port->id, 16);
}

TEST(TolkDescription, UnknownName_SuggestsClosest) {
    Description d = Description::fromText(sample(8), "sample");
    try {
        // One letter is left out, so the name matches nothing but is still close enough to be
        // suggested. The hint must give the full dotted name, ready to be typed again.
        d.resolve("sine.phaseShit");
        // FAIL records the failure and returns from the test. It does not throw an Error, so the
        // handler below cannot swallow it.
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("did you mean: sine.phaseShift"), std::string::npos)
            << e.what();
    }
    try {
        d.resolvePort("temprature");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("temperature"), std::string::npos) << e.what();
    }
}

TEST(TolkDescription, WrongKindOfName_IsRefusedWithWhatFits) {
    Description d = Description::fromText(sample(8), "sample");
    // These names all exist in the sample, so the refusal comes from their kind and not from a
    // failed search: an output and an inport are not parameters, and a whole block is neither a
    // port nor a signal.
    EXPECT_THROW(d.resolveParameter("sine.out"), Error);
    EXPECT_THROW(d.resolveParameter("temperature"), Error);
    EXPECT_THROW(d.resolvePort("sine"), Error);
    EXPECT_THROW(d.resolveSignal("sine"), Error);
}

// Adds JSON text to the "offset" field, directly after its type. The argument must start with a
// comma, since it continues the members of that object. If the searched text is no longer in the
// sample, replace throws std::out_of_range, so a test cannot go on with an unchanged description.
std::string withQuantity(const std::string& quantity) {
    std::string text = sample(8);
    const std::string field = R"("name": "offset", "kind": "parameter", "type": "FiP16")";
    text.replace(text.find(field), field.size(), field + quantity);
    return text;
}

TEST(TolkDescription, ElementQuantities_AreReadAndChecked) {
    Description d = Description::fromText(
        withQuantity(R"(, "unit": "V", "scale": 3.3, "range": [-3.3, 3.3])"), "sample");
    // The reference goes through the field pointer, so it is good only while the BlockField behind
    // it lives. The description is therefore kept in a local variable for the whole test.
    const Quantity& q = d.resolve("sine.offset").field->quantity;
    EXPECT_EQ(q.unit, "V");
    EXPECT_DOUBLE_EQ(q.scale, 3.3);
    EXPECT_DOUBLE_EQ(*q.min, -3.3);
    EXPECT_DOUBLE_EQ(*q.max, 3.3);
    EXPECT_EQ(Description::quantityOf(d.resolve("temperature")).unit, "degC");
    // The sample gives phaseShift neither unit nor scale, and such a field must not count as
    // scaled.
    EXPECT_FALSE(d.resolve("sine.phaseShift").field->quantity.scaled());
    // In turn: a scale of zero, a scale given as a string, a range whose ends are equal, a range
    // with one end, and a range whose second end is not a number.
    for (const char* bad : {R"(, "scale": 0)", R"(, "scale": "2")", R"(, "range": [1, 1])",
                            R"(, "range": [0])", R"(, "range": [0, "x"])"}) {
        EXPECT_THROW(Description::fromText(withQuantity(bad), "sample"), Error) << bad;
    }
}

TEST(TolkDescription, InconsistentFile_IsRefused) {
    // The three 2-byte parameters need 6 bytes, so a stated length of 4 contradicts the field
    // list.
    EXPECT_THROW(Description::fromText(sample(8, 4), "sample"), Error);  // image length
    EXPECT_THROW(Description::fromText(sample(2), "sample"), Error);     // pointer size
    EXPECT_THROW(Description::fromText("{", "sample"), Error);
    EXPECT_THROW(Description::fromText(R"({"format": "other"})", "sample"), Error);
}

// Every number of the file is checked for its type and range, and the message names
// the field, so a damaged or hand-edited file never yields a value that wraps or is cut.
TEST(TolkDescription, NumberOfWrongTypeOrRange_IsRefusedNamingTheField) {
    struct Case {
        std::string from, to;  // a replacement in the sample
        std::string field;     // what the message must name
    };
    // Each case spoils one number and keeps the rest valid, so the message can only be about that
    // field. Several values lie just past a limit: 65536 does not fit 16 bits and would wrap to 0,
    // and 4294967296 does the same with 32 bits. A buffer capacity of 4294967295 fits 32 bits but
    // exceeds kMaxScopeBuffer. A parameterId of 14.0 is refused although it is whole, because it
    // is written as a floating-point number. A size of 3 is a sound number but does not agree with
    // the 2 bytes of an int16.
    const std::vector<Case> cases = {
        {R"("bufferCapacity": 3000)", R"("bufferCapacity": 4294967295)", "scope bufferCapacity"},
        {R"("bufferCapacity": 3000)", R"("bufferCapacity": 0)", "scope bufferCapacity"},
        {R"("bufferCapacity": 3000)", R"("bufferCapacity": 3000.5)", "scope bufferCapacity"},
        {R"("parameterId": 20)", R"("parameterId": 0)", "scope parameterId"},
        {R"("imageLength": 6)", R"("imageLength": -4)", "block 'sine' imageLength"},
        {R"("imageLength": 6)", R"("imageLength": "6")", "block 'sine' imageLength"},
        {R"("sampleRateHz": 10000)", R"("sampleRateHz": -10000)", "sampleRateHz"},
        {R"("sampleRateHz": 10000)", R"("sampleRateHz": 1e30)", "sampleRateHz"},
        {R"("pointerSize": 8)", R"("pointerSize": 8.5)", "pointerSize"},
        {R"("pointerSize": 8)", R"("pointerSize": 6)", "pointerSize"},
        {R"("processorCode": 849)", R"("processorCode": 65536)", "processorCode"},
        {R"("modelIdentifier": 3735928559)", R"("modelIdentifier": 4294967296)", "modelIdentifier"},
        {R"("modelIdentifier": 3735928559)", R"("modelIdentifier": -1)", "modelIdentifier"},
        {R"("blockFunctionId": 417)", R"("blockFunctionId": 70000)",
         "block 'sine' blockFunctionId"},
        {R"("parameterId": 14)", R"("parameterId": 14.0)", "block 'sine' parameterId"},
        {R"("element": 3})", R"("element": 65536})", "field 'out' element"},
        {R"("size": 2, "type": "int16")", R"("size": 1e30, "type": "int16")",
         "inport 'temperature' size"},
        {R"("size": 2, "type": "int16")", R"("size": 3, "type": "int16")",
         "inport 'temperature' size"},
        {R"("id": 18)", R"("id": -18)", "outport 'ledA' id"},
        {R"("id": 18)", R"("id": null)", "outport 'ledA' id"},
        {R"("name": "sine")", R"("name": 5)", "name"},
    };
    for (const Case& c : cases) {
        std::string text = sample(8);
        // Only the first match is replaced, so the search text must be long enough to hit the
        // field that the case names. The inport size, for instance, is searched together with its
        // type.
        const size_t at = text.find(c.from);
        // Without this check a case whose text has left the sample would go unnoticed until
        // replace throws, with no hint of which case it was.
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, c.from.size(), c.to);
        try {
            Description::fromText(text, "sample");
            // ADD_FAILURE lets the loop go on, so one run reports every case that was wrongly
            // accepted.
            ADD_FAILURE() << c.to << " was accepted";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos)
                << c.to << ": " << e.what();
        }
    }
}

TEST(TolkDescription, NumbersAtTheEndsOfTheirRanges_AreTaken) {
    std::string text = sample(4);
    // The first "3000" in the text is the buffer capacity; the 10000 of the sample rate does not
    // contain it.
    text.replace(text.find("3000"), 4, "1048576");
    // 29 is the length of the searched text: 19 characters up to the number and its 10 digits.
    text.replace(text.find(R"("modelIdentifier": 3735928559)"), 29,
                 R"("modelIdentifier": 4294967295)");
    Description d = Description::fromText(text, "sample");
    EXPECT_EQ(d.scopeBufferCapacity, kMaxScopeBuffer);
    EXPECT_EQ(d.modelIdentifier, 0xFFFFFFFFu);
}

}  // namespace

// The build a description is for: stated in the file (older files: from the pointer
// size), and checked against where the target keeps its tables.
TEST(TolkDescription, Build_IsReadAndCheckedAgainstTheTableAddress) {
    // The test stands outside the unnamed namespace but still sees sample and the tolk names,
    // because the contents of that namespace, its using directive included, are visible in the
    // enclosing scope.
    EXPECT_EQ(Description::fromText(sample(8), "sample").build, Build::HostSimulator);
    EXPECT_EQ(Description::fromText(sample(4), "sample").build, Build::ArmImage);
    std::string text = sample(8);
    // A replacement of length 0 inserts the member before "pointerSize". The stated build must
    // win: a pointer size of 8 alone would give the simulator.
    text.replace(text.find(R"("pointerSize")"), 0, R"("build": "arm-image", )");
    EXPECT_EQ(Description::fromText(text, "sample").build, Build::ArmImage);
    text = sample(8);
    text.replace(text.find(R"("pointerSize")"), 0, R"("build": "board", )");
    EXPECT_THROW(Description::fromText(text, "sample"), Error);

    // The addresses include values next to a border: 0x07FFFFFC is the last 4-byte word below
    // 0x08000000 and belongs to the simulator, while 0x08001234 belongs to the ARM image.
    // 0x20000000 is an ARM address too, but 0x30000000 is not.
    const struct {
        uint32_t tableAddress;
        Build build;
    } cases[] = {{0x20000000u, Build::ArmImage},      {0x200003F0u, Build::ArmImage},
                 {0x08001234u, Build::ArmImage},      {0x00404E20u, Build::HostSimulator},
                 {0x07FFFFFCu, Build::HostSimulator}, {0x30000000u, Build::HostSimulator}};
    const Description host = Description::fromText(sample(8), "f051-sim.json");
    const Description arm = Description::fromText(sample(4), "f051.json");
    for (const auto& c : cases) {
        EXPECT_EQ(buildOfTableAddress(c.tableAddress), c.build) << c.tableAddress;
        // Each address is tried with both descriptions. The one for its build must give an empty
        // text, the other a message with the origin of that description and the path that suits
        // the build found at the address.
        const Description& right = c.build == Build::HostSimulator ? host : arm;
        const Description& wrong = c.build == Build::HostSimulator ? arm : host;
        EXPECT_EQ(buildMismatch(right, c.tableAddress), "");
        const std::string why = buildMismatch(wrong, c.tableAddress);
        EXPECT_NE(why.find(wrong.origin), std::string::npos) << why;
        EXPECT_NE(why.find(c.build == Build::HostSimulator
                               ? "build/host/tools/simulator/firmware_f051_sim --describe"
                               : "build/f051/firmware_f051/firmware_f051.json"),
                  std::string::npos)
            << why;
    }
}
