// The target description of the emulated Cortex-M0 as GDB reads it (target.xml):
// the M-profile core registers, under the feature name that makes GDB treat the
// target as M-profile (and unwind through exception frames), the stack pointers of
// the M-profile system feature, and PRIMASK and CONTROL in a feature of our own.
#pragma once

#include <string>

namespace gdbserver {

const std::string& cortexM0Description();

}  // namespace gdbserver
