// The registers the server shows, in the order of the target description (which is
// the order of the `g` packet and the numbers of `p` and `P`).
#pragma once

namespace gdbserver {

enum Register : int {
    kR0 = 0,  // r0..r12 follow in order
    kSp = 13,
    kLr = 14,
    kPc = 15,
    kXpsr = 16,
    kMsp = 17,
    kPsp = 18,
    kPrimask = 19,
    kControl = 20,
    kRegisterCount = 21,
};

}  // namespace gdbserver
