// TCP on 127.0.0.1 for the tests that run a simulator or a server on a port of their own.
#pragma once

#include <cstdint>

namespace tools {

// A loopback port that was free a moment ago. Another process may take it before the
// caller binds it, so a caller that starts a listener on it retries with a new port.
uint16_t freeLoopbackPort();

// A socket connected to 127.0.0.1:port, or -1 when nothing accepts there.
int connectLoopback(uint16_t port);

}  // namespace tools
