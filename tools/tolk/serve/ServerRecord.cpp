/*
 * Keeps two kinds of small private file under the user's configuration directory: the dashboard's
 * token, and a JSON record for each listening port. Both are written by writePrivateFile once the
 * folders above them have been made, outermost first. Records are read back through
 * readRecordFile, which yields nothing for a malformed file or a dead process, so lookup by port,
 * lookup by link and removal treat such a file as absent. Nothing is cached in memory: the files
 * are the state that separate processes share.
 */
#include "ServerRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Error.h"
#include "Guard.h"

namespace tolk {

namespace {

// A relative XDG_CONFIG_HOME is ignored, since it would mean a different folder for each working
// directory.
std::string configDirectory() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config";
}

std::string serversDirectory() {
    return configDirectory() + "/tolk/servers";
}

// Creates `path` as a folder of the user's alone unless it is one already.
void makePrivateDirectory(const std::string& path) {
    // mkdir makes one level only, so callers create the parent before the child. EEXIST is the
    // normal case after the first run.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        throw Error("cannot create " + path + ": " + std::strerror(errno));
    }
}

// Signal 0 delivers nothing and only asks whether the process exists; EPERM means it does but
// belongs to another user. Zero and negative values are refused first because kill takes them as
// process groups.
bool alive(long pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

std::optional<ServerRecord> readRecordFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, text that is not JSON gives a discarded value, which fails the
    // is_object test below.
    const nlohmann::json j = nlohmann::json::parse(text.str(), nullptr, false);
    // is_object has to come first, as value() throws on anything else. The null default makes a
    // missing key fail its type test instead of throwing, so the at() calls below cannot miss.
    if (!j.is_object() || !j.value("url", nlohmann::json()).is_string() ||
        !j.value("token", nlohmann::json()).is_string() ||
        !j.value("link", nlohmann::json()).is_string() ||
        !j.value("pid", nlohmann::json()).is_number_integer()) {
        return std::nullopt;
    }
    ServerRecord r{j.at("url").get<std::string>(), j.at("token").get<std::string>(),
                   j.at("link").get<std::string>(), j.at("pid").get<long>()};
    if (!alive(r.pid)) {
        return std::nullopt;  // left behind by a server that was killed
    }
    return r;
}

// Writes `text` to `path` (mode 0600) through a temporary file and a rename, so that
// a reader finds the old file or the new one, never a part.
void writePrivateFile(const std::string& path, const std::string& text) {
    // The process id keeps two servers from writing the same temporary file, and the shared folder
    // keeps the rename within one file system.
    const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
        throw Error("cannot write " + temporary + ": " + std::strerror(errno));
    }
    // A short write counts as a failure, so a cut-off text is never renamed into place.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // The reason is saved before unlink, which may overwrite errno.
        const std::string why = std::strerror(errno);
        ::unlink(temporary.c_str());
        throw Error("cannot write " + path + ": " + why);
    }
}

// A device named two ways (a symlink, ./) is one device.
std::string canonicalLink(const std::string& port) {
    // These forms are not file paths, so they are compared as they are written.
    if (port.rfind("tcp:", 0) == 0 || port.rfind("exec:", 0) == 0 ||
        port.rfind("http://", 0) == 0) {
        return port;
    }
    char resolved[PATH_MAX];
    // A symlink to /dev/ttyUSB0 resolves to /dev/ttyUSB0. A path that does not resolve, such as an
    // unplugged device, keeps the name it was given.
    return ::realpath(port.c_str(), resolved) != nullptr ? std::string(resolved) : port;
}

}  // namespace

std::string keptTokenPath() {
    return configDirectory() + "/tolk/token";
}

std::string keptToken(bool rotate) {
    const std::string path = keptTokenPath();
    if (!rotate) {
        // O_NOFOLLOW makes the open fail on a symlink, which leads to a new token just as a
        // missing file does.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW);
        struct stat st {};
        // The checks use the open descriptor rather than the path, so the file examined is the
        // very one that is read.
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
            (st.st_mode & 077) == 0) {
            // Up to 64 bytes are read, more than the 32 a token needs, so that a longer text shows
            // its wrong length instead of being cut to a valid one.
            char text[65] = {};
            const ssize_t n = ::read(fd, text, sizeof(text) - 1);
            std::string token(text, n > 0 ? static_cast<size_t>(n) : 0);
            while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) {
                token.pop_back();
            }
            ::close(fd);
            // Only 32 lowercase hex digits are accepted; an empty, damaged or differently written
            // file falls through and is replaced.
            if (token.size() == 32 &&
                token.find_first_not_of("0123456789abcdef") == std::string::npos) {
                return token;
            }
        } else if (fd >= 0) {
            ::close(fd);  // readable by others: a token that may be known is not kept
        }
    }
    makePrivateDirectory(configDirectory());
    makePrivateDirectory(configDirectory() + "/tolk");
    const std::string token = makeToken();
    writePrivateFile(path, token + "\n");
    return token;
}

std::string serverRecordPath(int port) {
    return serversDirectory() + "/" + std::to_string(port) + ".json";
}

std::string writeServerRecord(int port, const ServerRecord& record) {
    makePrivateDirectory(configDirectory());
    makePrivateDirectory(configDirectory() + "/tolk");
    makePrivateDirectory(serversDirectory());
    const std::string path = serverRecordPath(port);
    writePrivateFile(path, nlohmann::json{{"url", record.url},
                                          {"token", record.token},
                                          {"link", record.link},
                                          {"pid", record.pid}}
                                   .dump(2) +
                               "\n");
    return path;
}

void removeServerRecord(const std::string& path) {
    const std::optional<ServerRecord> r = readRecordFile(path);
    // A server started later on the same port may have replaced the record, and its file has to
    // stay.
    if (r && r->pid == static_cast<long>(::getpid())) {
        ::unlink(path.c_str());
    }
}

std::optional<ServerRecord> readServerRecord(int port) {
    return readRecordFile(serverRecordPath(port));
}

std::optional<ServerRecord> serverHolding(const std::string& port) {
    if (port.rfind("exec:", 0) == 0 || port.rfind("http://", 0) == 0) {
        return std::nullopt;  // each exec: runs a target of its own
    }
    DIR* dir = ::opendir(serversDirectory().c_str());
    if (dir == nullptr) {
        return std::nullopt;
    }
    std::optional<ServerRecord> found;
    const std::string wanted = canonicalLink(port);
    // Entries come in no set order, and the first live match ends the search.
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // At least one character must precede the suffix: "8080.json" passes, while ".json" and a
        // temporary "8080.json.123.tmp" are skipped.
        if (name.size() < 6 || name.compare(name.size() - 5, 5, ".json") != 0) {
            continue;
        }
        std::optional<ServerRecord> r = readRecordFile(serversDirectory() + "/" + name);
        // Both sides are resolved, so a server started on a symlink is found by the device's real
        // name and the other way round.
        if (r && canonicalLink(r->link) == wanted) {
            found = r;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace tolk
