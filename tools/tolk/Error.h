// The one exception type of the host tool: its message is what the person at the
// command line reads, so every thrower says what failed in their terms.
#pragma once

#include <stdexcept>
#include <string>

namespace tolk {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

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
