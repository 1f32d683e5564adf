// TCP on 127.0.0.1 for the tests that talk to a simulator or a server on a port of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tools {

// A socket connected to 127.0.0.1:port, or -1 when nothing accepts there.
int connectLoopback(uint16_t port);

// A socket listening on 127.0.0.1 on a port the kernel picks, which `port` is set to;
// -1 when none can be had.
int listenLoopback(uint16_t& port, int backlog);

// Sends every byte, without a SIGPIPE when the peer has gone; false then.
bool sendAll(int fd, const void* data, size_t size);

}  // namespace tools
