// `tolk serve`: one process that owns the link to the target and serves the
// dashboard to any number of browser tabs.
#pragma once

#include <string>
#include <utility>

#include "Description.h"

namespace tolk {

struct ServeOptions {
    std::string port;  // as for every subcommand: device, tcp:HOST:PORT, exec:COMMAND
    unsigned baud = 115200;
    int timeoutMs = 1000;
    std::string listen = "127.0.0.1:8080";
    bool newToken = false;   // make a new kept token instead of reading it
    std::string setsFolder;  // where the pages' parameter sets are kept; "": the default
};

// Splits "HOST:PORT" ("[::1]:8080" for IPv6) into the address to bind and the port.
// Throws UsageError for anything else.
std::pair<std::string, int> parseListen(const std::string& listen);

// Serves until SIGINT or SIGTERM and returns the exit status; prints the URL to open
// (with its token) on stdout once it listens. Throws Error when it cannot start.
int runServe(const ServeOptions& options, const Description& model);

}  // namespace tolk
