/*
 * Renders two constant tables into one XML text: the first gives a name and type for each register
 * number, the second cuts those numbers into consecutive ranges, one per feature. The text is
 * built on the first request, and later requests get the same string.
 */
#include "target/TargetDescription.h"

#include "stub/Target.h"
#include "target/Registers.h"

namespace gdbserver {

namespace {

struct RegisterEntry {
    const char* name;
    const char* type;
};

struct Feature {
    const char* name;
    int first;  // Register numbers [first, end)
    int end;
};

// Indexed by register number, so the rows must keep the order of the enum. A number added there
// without a row here would leave null pointers for build() to read.
constexpr RegisterEntry kRegisters[kRegisterCount] = {
    {"r0", "int"},      {"r1", "int"},       {"r2", "int"},       {"r3", "int"},
    {"r4", "int"},      {"r5", "int"},       {"r6", "int"},       {"r7", "int"},
    {"r8", "int"},      {"r9", "int"},       {"r10", "int"},      {"r11", "int"},
    {"r12", "int"},     {"sp", "data_ptr"},  {"lr", "int"},       {"pc", "code_ptr"},
    {"xpsr", "int"},    {"msp", "data_ptr"}, {"psp", "data_ptr"}, {"primask", "int"},
    {"control", "int"},
};
static_assert(kPc == kPcRegister);

// The ranges must join without gaps: 0 to 16, 17 to 18, 19 to 20. The assertion below checks only
// where the last one ends.
constexpr Feature kFeatures[] = {
    {"org.gnu.gdb.arm.m-profile", kR0, kXpsr + 1},
    {"org.gnu.gdb.arm.m-system", kMsp, kPsp + 1},
    {"org.quarn.arm.m0-special", kPrimask, kControl + 1},
};
static_assert(kFeatures[2].end == kRegisterCount);

std::string build() {
    std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
        "<target version=\"1.0\">\n"
        "  <architecture>arm</architecture>\n";
    for (const Feature& feature : kFeatures) {
        xml += "  <feature name=\"" + std::string(feature.name) + "\">\n";
        for (int n = feature.first; n < feature.end; ++n) {
            xml += "    <reg name=\"" + std::string(kRegisters[n].name) +
                   "\" bitsize=\"32\" regnum=\"" + std::to_string(n) + "\" type=\"" +
                   kRegisters[n].type + "\"/>\n";
        }
        xml += "  </feature>\n";
    }
    xml += "</target>\n";
    return xml;
}

}  // namespace

const std::string& cortexM0Description() {
    static const std::string xml = build();
    return xml;
}

}  // namespace gdbserver
