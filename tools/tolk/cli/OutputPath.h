// Output files named on the command line are checked before anything is sent to the
// target, so that a capture or a read is not lost to a path that cannot be written.
#pragma once

#include <string>

namespace tolk {

// Throws UsageError naming `option` when `path` is a folder, exists read-only, or
// lies in a folder that does not exist or cannot be written.
void checkOutputPath(const std::string& path, const std::string& option);

}  // namespace tolk
