/*
 * Checks an output path using file status and access rights alone, without creating or opening the
 * file. An existing path is judged by itself; for a new one the folder that would hold it must
 * exist and be writable.
 */
#include "OutputPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include "Error.h"

namespace tolk {

void checkOutputPath(const std::string& path, const std::string& option) {
    if (path.empty()) {
        throw UsageError(option + " needs a file name");
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            throw UsageError(option + " " + path + " is a folder; name a file");
        }
        if (::access(path.c_str(), W_OK) != 0) {
            throw UsageError(option + " " + path + " exists and cannot be written");
        }
        return;
    }
    const size_t slash = path.rfind('/');
    // The slash is kept so that "/a.csv" gives "/" and not an empty name; "out/a.csv" gives
    // "out/", and a bare "a.csv" gives ".".
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw UsageError(option + " " + path + ": the folder " + dir + " does not exist");
    }
    if (::access(dir.c_str(), W_OK) != 0) {
        throw UsageError(option + " " + path + ": the folder " + dir + " cannot be written");
    }
}

}  // namespace tolk
