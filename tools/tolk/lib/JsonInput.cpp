#include "JsonInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Error.h"

namespace tolk {

using nlohmann::json;

std::string readBoundedFile(const std::string& path, const std::string& what, size_t limit) {
    // Plain reads: a stream opens a directory as if it were a file and reads nothing,
    // and reads /dev/zero for as long as memory lasts.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw Error("cannot read " + what + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        throw Error("cannot read " + what + ": it is a directory, not a file");
    }
    std::string text;
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw Error("cannot read " + what + ": " + std::strerror(error));
        }
        if (n == 0) {
            break;
        }
        if (text.size() + static_cast<size_t>(n) > limit) {
            ::close(fd);
            throw Error(what + " is larger than " + std::to_string(limit / (1024 * 1024)) +
                        " MiB, far more than any such file holds; it was not read");
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

json parseJsonText(const std::string& text, const std::string& what) {
    // The parser stops at a NUL byte as at the end of the text, so what follows one
    // would be ignored unseen.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        throw Error(what + " is not valid JSON: a NUL byte at byte " + std::to_string(nul + 1));
    }
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        throw Error(what + " is not valid JSON: " + jsonErrorText(e));
    }
}

std::string jsonErrorText(const json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, ..." without its code.
    std::string text = e.what();
    const size_t code = text.find("] ");
    if (text.rfind("[json.exception.", 0) == 0 && code != std::string::npos) {
        text.erase(0, code + 2);
    }
    return text;
}

std::string jsonQuote(const json& value) {
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    constexpr size_t kMost = 40;
    if (text.size() > kMost) {
        text = text.substr(0, kMost) + "...";
    }
    return text;
}

std::string integerText(const json& value) {
    return value.is_number_integer() ? value.dump() : std::string();
}

uint64_t wholeNumber(const json& value, uint64_t min, uint64_t max, const std::string& field) {
    const std::string range = std::to_string(min) + " to " + std::to_string(max);
    if (!value.is_number_integer()) {
        throw Error(field + " must be a whole number from " + range + ", not " + jsonQuote(value));
    }
    // A negative number is stored signed; a non-negative one may be read unsigned.
    const bool negative = !value.is_number_unsigned() && value.get<int64_t>() < 0;
    const uint64_t v = negative ? 0 : value.get<uint64_t>();
    if (negative || v < min || v > max) {
        throw Error(field + " must be " + range + ", not " + jsonQuote(value));
    }
    return v;
}

}  // namespace tolk
