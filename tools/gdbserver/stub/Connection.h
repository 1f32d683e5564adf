// The stub's side of the client connection, whatever carries it: bytes from and to
// the client, and the moments a client attaches and leaves.
#pragma once

#include <string>
#include <string_view>

namespace gdbserver {

class Connection {
  public:
    enum class Event { Nothing, Data, Attached, Detached };

    virtual ~Connection() = default;
    // Waits up to `timeoutMs` (-1: for ever, 0: only looks) for the next event; for
    // Data the bytes are in `bytes`.
    virtual Event receive(std::string& bytes, int timeoutMs) = 0;
    virtual void send(std::string_view bytes) = 0;
};

}  // namespace gdbserver
