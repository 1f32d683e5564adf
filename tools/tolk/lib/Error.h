// The host tool's exceptions: the tools' one error type, whose message is what the
// person at the command line reads, and the reply time-out kept apart from it.
#pragma once

#include "ToolError.h"

namespace tolk {

using Error = tools::Error;

// No reply frame arrived in time; kept apart so that callers can tell it from the rest.
class TimeoutError : public Error {
  public:
    using Error::Error;
};

// A value or option of the command line that cannot be used as given; the tool
// exits with its usage status for it.
class UsageError : public Error {
  public:
    using Error::Error;
};

}  // namespace tolk
