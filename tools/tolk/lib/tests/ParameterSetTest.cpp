/*
 * Checks the JSON form of a saved parameter set: that writing and reading give back the same
 * values, and that a damaged file is refused with a message a user can act on. Most cases pass
 * text straight to parseParameterSet together with a file name, which the message must repeat; the
 * last test goes through parameterSetFromFile to cover the reading itself. The tables pair an
 * input with a piece of the expected message, so rewording a message in the library means changing
 * them too.
 */
#include <gtest/gtest.h>

#include "Error.h"
#include "ParameterSet.h"

namespace {

using namespace tolk;

TEST(TolkParameterSet, JsonRoundTrip_KeepsNamesTypesAndRawValues) {
    // One parameter has a real value beside the raw one (8192 / 32768 = 0.25), the other has none.
    // The negative raw shows that the sign survives the way through the text.
    ParameterSet set{"firmware_f051",
                     0x51A0B0E1,
                     {{"sine.offset", ValueType::FiP16, 8192, 0.25},
                      {"sine.phaseShift", ValueType::Int16, -3, std::nullopt}}};
    const ParameterSet back = parseParameterSet(parameterSetJson(set).dump(), "mem");
    EXPECT_EQ(back.image, "firmware_f051");
    EXPECT_EQ(back.modelIdentifier, 0x51A0B0E1u);
    ASSERT_EQ(back.parameters.size(), 2u);
    EXPECT_EQ(back.parameters[0].name, "sine.offset");
    EXPECT_EQ(back.parameters[0].raw, 8192);
    EXPECT_EQ(back.parameters[1].type, ValueType::Int16);
    EXPECT_EQ(back.parameters[1].raw, -3);
}

TEST(TolkParameterSet, MalformedFiles_AreRefusedNamingTheFile) {
    // Ends right after "parameters":, so each case has to add the value and the closing brace of
    // the file.
    const char* head = R"({"format": "tolk-parameter-set", "version": 1, "image": "x",
                          "modelIdentifier": 5, "parameters": )";
    // The checks go from the outside in: JSON syntax, format, version, then the list and its
    // entries. The entry without a number appears twice, once to look for the file name and once
    // for the reason.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"{", "not valid JSON"},
        {R"({"format": "quarn-model-description"})", "not a parameter set"},
        {R"({"format": "tolk-parameter-set", "version": 2})", "version 2"},
        {std::string(head) + R"([{"name": "a.b", "type": "pointer", "raw": 1}]})",
         "not a value type"},
        {std::string(head) + R"([{"name": "a.b", "type": "FiP16"}]})", "set.json"},
        {std::string(head) + R"({"a.b": 1}})", "\"parameters\" must be a list"},
        {std::string(head) + "null}", "\"parameters\" must be a list"},
        {std::string(head) + "{}}", "\"parameters\" must be a list"},
        {std::string(head) + R"([{"name": "a.b", "type": "FiP16"}]})",
         "needs \"raw\" or \"value\""},
    };
    for (const auto& [text, expected] : cases) {
        try {
            parseParameterSet(text, "set.json");
            ADD_FAILURE() << "taken: " << text;
        } catch (const Error& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find(expected), std::string::npos) << m;
            EXPECT_NE(m.find("set.json"), std::string::npos) << m;
            // The JSON library puts "json.exception" into its own messages. Its absence shows that
            // the user gets a sentence of this library instead.
            EXPECT_EQ(m.find("json.exception"), std::string::npos) << m;
        }
    }
}

// Every number is taken as written or the file is refused: nothing may wrap, be cut
// or be rounded into another value, nor pass the model check by truncation.
TEST(TolkParameterSet, InexactNumbers_RefuseTheWholeFileNamingTheField) {
    // Makes a file with a sound first parameter, followed by the one under test. A bad second
    // entry must therefore refuse the whole file, even though the first could have been taken.
    const auto file = [](const std::string& identifier, const std::string& parameter) {
        return R"({"format": "tolk-parameter-set", "version": 1, "image": "firmware_f051",
                   "modelIdentifier": )" +
               identifier + R"(, "parameters": [{"name": "sine.offset", "type": "FiP16",
                   "raw": 8192}, )" +
               parameter + "]}";
    };
    const std::string good = R"({"name": "sine.phaseShift", "type": "int16", "raw": 3})";
    // Some values are chosen because a careless conversion would make them look right. 5664457697
    // is 4294967296 + 1369490401, so cut to 32 bits it would equal the good identifier.
    // 18446744073709551615 read as a signed 64-bit number is -1, which fits an int16. A raw of 2.0
    // is refused although it is whole, since raw must be written as an integer. The NUL is added
    // as a std::string of length 1, because a C string would end at it and append nothing.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {file("1369490401", R"({"name": "a.b", "type": "int16", "raw": 18446744073709551615})"),
         "parameter 'a.b': bad value 'raw:18446744073709551615' for a int16 field"},
        {file("1369490401", R"({"name": "a.b", "type": "int16", "raw": -40000})"),
         "raw:N takes an integer from -32768 to 32767"},
        {file("1369490401", R"({"name": "a.b", "type": "uint8", "raw": 1.5})"),
         "parameter 'a.b': \"raw\" must be an integer"},
        {file("1369490401", R"({"name": "a.b", "type": "uint8", "raw": 2.0})"),
         "\"raw\" must be an integer"},
        {file("1369490401", R"({"name": "a.b", "type": "Bool", "raw": 2})"),
         "raw:N takes an integer from 0 to 1"},
        {file("1369490401", R"({"name": "a.b", "type": "int16", "value": 1.5})"),
         "\"value\" must be an integer for a int16 field"},
        {file("1369490401", R"({"name": "a.b", "type": "FiP16", "value": 2.5})"),
         "a FiP16 value lies in -1.0 .. 1.0"},
        {file("1369490401", R"({"name": "a.b", "type": "int16", "raw": "3"})"),
         "\"raw\" must be a number"},
        {file("5664457697", good), "\"modelIdentifier\" must be 0 to 4294967295"},
        {file("1369490401.5", good), "\"modelIdentifier\" must be a whole number"},
        {file("-1", good), "\"modelIdentifier\" must be 0 to 4294967295"},
        {R"({"format": "tolk-parameter-set", "version": 1.5})", "version 1.5 is not known"},
        {file("1369490401", good) + " []", "not valid JSON"},
        {file("1369490401", good) + std::string(1, '\0') + "[]", "a NUL byte"},
    };
    for (const auto& [text, expected] : cases) {
        try {
            parseParameterSet(text, "set.json");
            ADD_FAILURE() << "taken: " << text;
        } catch (const Error& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find(expected), std::string::npos) << m;
            // A search backwards from position 0 can match only there, so this demands that the
            // message begins with the file name.
            EXPECT_EQ(m.rfind("set.json", 0), 0u) << m;
        }
    }
    // The same helper with sound numbers must be taken. This shows that the refusals above come
    // from the altered number and not from the text around it.
    const ParameterSet exact = parseParameterSet(file("1369490401", good), "set.json");
    EXPECT_EQ(exact.modelIdentifier, 1369490401u);
    ASSERT_EQ(exact.parameters.size(), 2u);
    EXPECT_EQ(exact.parameters[1].raw, 3);
}

// A description or a set is read with a bound: a device that never ends, a directory
// or a file far above any real one is refused in a sentence.
TEST(TolkParameterSet, UnboundedOrUnreadableFiles_AreRefused) {
    // /dev/zero never reports an end, so the read has to stop at the bound by itself; without one
    // this case would not return. The last path must not exist in the temporary directory.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"/dev/zero", "is larger than 4 MiB"},
        {testing::TempDir(), "it is a directory, not a file"},
        {testing::TempDir() + "/no-such-set.json", "No such file"},
    };
    for (const auto& [path, expected] : cases) {
        try {
            parameterSetFromFile(path);
            ADD_FAILURE() << "taken: " << path;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
    }
}

}  // namespace
