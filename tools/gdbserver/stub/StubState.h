// What the stub keeps across the processes that run the image one reset after
// another: a plain record, in memory they all share, so a session survives a reset.
#pragma once

#include <cstdint>

namespace gdbserver {

struct StubState {
    bool attached = false;  // a client is connected
    bool noAck = false;     // the client asked for QStartNoAckMode
    bool running = false;   // resumed: the client waits for a stop reply
    // The image starts held: waiting for a client to continue it (--gdb-wait), or
    // after `monitor reset`.
    bool holdAtStart = false;
    int lastSignal = 5;  // of the last stop, for `?`
};

}  // namespace gdbserver
