/*
 * Stores parameter sets as NAME.json files in one folder. Names pass through checkedName before
 * they become part of a path, which fileOf does for saving and reading alike. Saving goes through
 * a temporary file that is flushed and then renamed; loading parses what text() returns; listing
 * scans the folder and loads each set in turn. There is no index in memory, so a file copied in by
 * hand appears in the next listing.
 */
#include "SetFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Error.h"
#include "JsonInput.h"

namespace tolk {

namespace {

constexpr const char* kSuffix = ".json";

// The parameter is unsigned because isalnum is undefined for negative values, which a plain char
// above 0x7F may have.
bool safeCharacter(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c == '.';
}

// Writes all of `text` to `fd`, through short writes and interruptions.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write has stored nothing, so the same part is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero is taken as a failure too, or the loop could spin without progress.
        if (n <= 0) {
            return false;
        }
        // If 600 of 1000 bytes were taken, the next write starts at offset 600 with 400 left.
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string SetFolder::defaultPath() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/tolk/sets";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/share/tolk/sets";
}

std::string SetFolder::checkedName(const std::string& given) {
    std::string name = given;
    const size_t suffix = std::strlen(kSuffix);
    // One suffix is removed, before the other checks: "tuned.json" becomes "tuned" and
    // "a.json.json" becomes "a.json". A bare ".json" is not longer than the suffix, so it stays
    // and is refused below for its leading dot.
    if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kSuffix) == 0) {
        name.resize(name.size() - suffix);
    }
    const std::string rule = "a set name is 1 to " + std::to_string(kMaxName) +
                             " letters, digits, '_', '-' and '.', not beginning with '.' or '-'";
    if (name.empty()) {
        throw RequestError("the set needs a name: " + rule);
    }
    // A std::string can hold a NUL, but c_str() would end the path there and name another file.
    if (name.find('\0') != std::string::npos) {
        throw RequestError("a set name cannot hold a NUL character: " + rule);
    }
    // The length is counted without the suffix, so 64 characters followed by ".json" still pass.
    if (name.size() > kMaxName) {
        throw RequestError("the set name is " + std::to_string(name.size()) +
                           " characters long: " + rule);
    }
    // The final character check would refuse these as well; testing them here gives the more
    // helpful message.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
        throw RequestError("the set name '" + name +
                           "' names a path: sets are kept in one folder of their own, so " + rule);
    }
    // This also rules out "." and "..", and keeps set names apart from the dotted temporary names
    // save() uses.
    if (name.front() == '.' || name.front() == '-') {
        throw RequestError("the set name '" + name + "' begins with '" + name.front() +
                           "': " + rule);
    }
    const auto bad = std::find_if_not(name.begin(), name.end(), [](char c) {
        return safeCharacter(static_cast<unsigned char>(c));
    });
    if (bad != name.end()) {
        const unsigned char c = static_cast<unsigned char>(*bad);
        // Bytes outside printable ASCII are shown as a number, so the message carries no control
        // character or broken UTF-8. For "é" in UTF-8 the byte reported is 0xC3.
        const std::string shown =
            c >= 0x20 && c < 0x7F ? "'" + std::string(1, *bad) + "'" : "byte " + hexText(c, 2);
        throw RequestError("the set name holds " + shown + ": " + rule);
    }
    return name;
}

std::string SetFolder::fileOf(const std::string& name) const {
    return path_ + "/" + checkedName(name) + kSuffix;
}

std::string SetFolder::save(const std::string& name, const ParameterSet& set, bool replace) const {
    // The name is checked before the disk is touched, so a refused name does not even create the
    // folder.
    const std::string file = fileOf(name);
    std::error_code error;
    std::filesystem::create_directories(path_, error);
    if (error) {
        throw StorageError("cannot create the folder of parameter sets " + path_ + ": " +
                           error.message());
    }
    struct stat st {};
    // lstat does not follow links, so even a dangling symlink of that name counts as kept.
    if (!replace && ::lstat(file.c_str(), &st) == 0) {
        throw ConflictError("a set named '" + checkedName(name) + "' is kept already (" + file +
                            "); replace it or choose another name");
    }
    // Beginning with '.', the temporary name is never a set's, and never listed.
    std::string temporary = path_ + "/." + checkedName(name) + ".XXXXXX";
    // mkstemp fills in the X's in place, so from here on `temporary` holds the real name that
    // rename and unlink need.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        throw StorageError("cannot write in " + path_ + ": " + std::strerror(errno));
    }
    const std::string text = parameterSetJson(set).dump(2) + "\n";
    std::string failure;
    // The chain stops at the first failure, leaving errno as its reason. fchmod is needed because
    // mkstemp creates the file with mode 0600, and fsync comes before the rename so that the final
    // name does not appear ahead of its contents after a crash.
    if (!writeAll(fd, text) || ::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) {
        failure = std::strerror(errno);
    }
    // The descriptor is closed in every case, but an earlier failure remains the one reported.
    if (::close(fd) != 0 && failure.empty()) {
        failure = std::strerror(errno);
    }
    if (failure.empty() && ::rename(temporary.c_str(), file.c_str()) != 0) {
        failure = std::strerror(errno);
    }
    // Only the temporary file is removed; a set already kept under this name has not been touched.
    if (!failure.empty()) {
        ::unlink(temporary.c_str());
        throw StorageError("cannot write " + file + ": " + failure);
    }
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    // Failing to open the folder is no error, since the set is already in place by now.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return file;
}

std::string SetFolder::text(const std::string& name) const {
    const std::string file = fileOf(name);
    struct stat st {};
    // stat follows links, so a symlink to a regular file is a set, while a folder named like one
    // is not.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw NotFoundError("no set named '" + checkedName(name) + "' is kept in " + path_);
    }
    return readBoundedFile(file, "the parameter set " + file);
}

ParameterSet SetFolder::load(const std::string& name) const {
    return parseParameterSet(text(name), fileOf(name));
}

nlohmann::json SetFolder::list() const {
    nlohmann::json sets = nlohmann::json::array();
    DIR* dir = ::opendir(path_.c_str());
    if (dir == nullptr) {
        return sets;  // nothing saved yet
    }
    std::vector<std::string> names;
    const size_t suffix = std::strlen(kSuffix);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string file = entry->d_name;
        if (file.size() <= suffix || file.compare(file.size() - suffix, suffix, kSuffix) != 0) {
            continue;
        }
        const std::string stem = file.substr(0, file.size() - suffix);
        try {
            // The stem must come back unchanged. "a.json.json" has the stem "a.json", which
            // checkedName turns into "a", so listing it would offer a name that opens a different
            // file.
            if (checkedName(stem) == stem) {
                names.push_back(stem);
            }
        } catch (const RequestError&) {
            // Not one of ours (a hidden or oddly named file): not offered.
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        nlohmann::json entry{{"name", name}};
        struct stat st {};
        const std::string file = fileOf(name);
        // The file may have gone since the scan, or may not be a regular file; it is then left
        // out.
        if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        entry["modified"] = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9;
        // A file that does not parse keeps its name and time and gains the reason, so it does not
        // spoil the rest of the list.
        try {
            const ParameterSet set = load(name);
            entry["image"] = set.image;
            entry["modelIdentifier"] = hex32(set.modelIdentifier);
            entry["parameters"] = set.parameters.size();
        } catch (const Error& e) {
            entry["error"] = e.what();
        }
        sets.push_back(entry);
    }
    return sets;
}

}  // namespace tolk
