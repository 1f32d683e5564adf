// The one exception type of the host tools: its message is what the person at the
// command line reads, so every thrower says what failed in their terms.
#pragma once

#include <stdexcept>
#include <string>

namespace tools {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace tools
