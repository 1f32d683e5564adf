/*
 * Decides from a table address which build a target runs and compares that with the build its
 * description was made for. buildMismatch() is the entry: it asks buildOfTableAddress() and, when
 * the two differ, words a refusal that says where the fitting description is found. No state is
 * kept and nothing is thrown; acting on a non-empty sentence is up to the caller.
 */
#include "BuildCheck.h"

#include <cstdio>

namespace tolk {

namespace {

// The Cortex-M0 parts' flash (0x0800_0000) and SRAM (0x2000_0000), with room to spare.
constexpr uint32_t kFlashBegin = 0x08000000u, kFlashEnd = 0x08100000u;
// Both ends are exclusive, and each range spans 1 MiB.
constexpr uint32_t kSramBegin = 0x20000000u, kSramEnd = 0x20100000u;

std::string hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", v);
    return text;
}

// "f051" for "firmware_f051": the preset that builds the image.
std::string presetOf(const std::string& image) {
    // rfind() from position 0 can match only at the start; a name without the prefix comes back
    // whole.
    const std::string prefix = "firmware_";
    return image.rfind(prefix, 0) == 0 ? image.substr(prefix.size()) : image;
}

}  // namespace

Build buildOfTableAddress(uint32_t a) {
    // 0x20000100 lies in SRAM and gives ArmImage, while 0x08100000 is just past the flash range
    // and gives HostSimulator.
    const bool chip = (a >= kFlashBegin && a < kFlashEnd) || (a >= kSramBegin && a < kSramEnd);
    return chip ? Build::ArmImage : Build::HostSimulator;
}

std::string buildMismatch(const Description& model, uint32_t tableAddress) {
    const Build target = buildOfTableAddress(tableAddress);
    if (target == model.build) {
        return "";
    }
    const std::string where = "its tables at " + hex32(tableAddress);
    if (target == Build::ArmImage) {
        return "refusing to act: the target runs the ARM image " + model.image + " (" + where +
               "), but '" + model.origin +
               "' describes the host simulator build (pointer size 8); give the description "
               "the ARM build wrote beside the image, build/" +
               presetOf(model.image) + "/" + model.image + "/" + model.image +
               ".json (the emulator's --describe prints it too)";
    }
    return "refusing to act: the target is the host simulator build of " + model.image + " (" +
           where + "), but '" + model.origin +
           "' describes the ARM image (pointer size 4); give the simulator's own description, "
           "written by build/host/tools/simulator/" +
           model.image + "_sim --describe";
}

}  // namespace tolk
