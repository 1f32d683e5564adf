// The link between the emulator's board process, which holds the client's TCP
// connection for the whole run, and the firmware processes that serve it one reset
// after another: a socket pair of datagrams, each one byte of kind and the client's
// (or the stub's) bytes. The board process keeps both ends open, so what one
// firmware process leaves unread waits there for the next.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gdbserver {

enum class LinkKind : uint8_t {
    Data = 'd',      // client bytes (to the firmware process) or stub bytes (from it)
    Attached = 'a',  // a client connected
    Detached = 'x',  // it left
};

// Data bytes in one datagram at most.
constexpr size_t kLinkChunk = 4096;

}  // namespace gdbserver
