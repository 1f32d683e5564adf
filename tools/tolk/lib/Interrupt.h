// Stopping on SIGINT and SIGTERM without leaving the target out of step. The handler
// only raises a flag; long operations (a capture, a watch, an upload) look at it
// between requests, put back what they started on the target and throw
// InterruptedError, so the reply in flight is always collected first. A second
// signal while the first is being handled ends the process at once.
#pragma once

#include "Error.h"

namespace tolk {

class InterruptedError : public Error {
  public:
    InterruptedError() : Error("interrupted") {}
};

// Installs the handlers for SIGINT and SIGTERM (idempotent).
void installStopSignals();

// True once SIGINT or SIGTERM has arrived.
bool stopRequested();

// Throws InterruptedError when stopRequested().
void throwIfStopRequested();

// The exit status of an interrupted command, as shells report a SIGINT.
constexpr int kExitInterrupted = 130;

}  // namespace tolk
