// TCP on 127.0.0.1 for the tests that talk to a simulator or a server on a port of its own.
#pragma once

#include <cstdint>

namespace tools {

// A socket connected to 127.0.0.1:port, or -1 when nothing accepts there.
int connectLoopback(uint16_t port);

}  // namespace tools
