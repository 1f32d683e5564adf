// Byte links to the target: a serial device, a TCP connection, or a program started
// with its stdin and stdout as the link (exec:).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Error.h"

namespace tolk {

// The program behind an exec: link was ended by a stop signal from outside (SIGINT,
// SIGTERM, SIGKILL, SIGHUP): somebody meant it to go, so it is not started again.
class TargetStoppedError : public Error {
  public:
    using Error::Error;
};

class Transport {
  public:
    virtual ~Transport() = default;

    // Sends all bytes. Throws Error when the link is gone.
    virtual void write(const std::vector<uint8_t>& bytes) = 0;

    // Waits up to `timeout` for bytes and returns how many it stored (0: none came).
    // Throws Error when the link has closed.
    virtual size_t read(uint8_t* buffer, size_t size, std::chrono::milliseconds timeout) = 0;

    // Drops whatever the target sent that nobody asked for (a late reply, noise).
    void discardInput();

    // What the link is, for messages: "/dev/ttyUSB0", "tcp 127.0.0.1:5000", ...
    virtual std::string describe() const = 0;
};

// Throws UsageError when PORT cannot name a link: empty, exec: without a command, a
// tcp: form without HOST:PORT or with a port outside 1 to 65535.
void checkPort(const std::string& port);

// PORT: a serial device path (raw, 8N1, no flow control, at `baud`), tcp:HOST:PORT,
// or exec:COMMAND (COMMAND is split at blanks, with quoting, and run with
// "--serial stdio" appended). Throws UsageError as checkPort() does, and Error with a
// readable reason when the link cannot be opened.
std::unique_ptr<Transport> openTransport(const std::string& port, unsigned baud);

}  // namespace tolk
