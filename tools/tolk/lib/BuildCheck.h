// Both builds of an image carry the same model and identifier, so the identifier
// check cannot tell the host simulator's description from the ARM image's; their
// offsets differ with the pointer size. Where the target keeps its tables tells them
// apart: the chip's flash and SRAM lie at fixed addresses, a host program elsewhere.
#pragma once

#include <cstdint>
#include <string>

#include "Description.h"

namespace tolk {

// The build a target runs, judged from the address of its table of tables.
Build buildOfTableAddress(uint32_t tableAddress);

// Empty when the description belongs to the build the target runs; otherwise the
// sentence that says so and names the description to give instead.
std::string buildMismatch(const Description& model, uint32_t tableAddress);

}  // namespace tolk
