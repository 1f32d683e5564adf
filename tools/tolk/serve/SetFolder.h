// The parameter sets the server keeps for its pages: each one a file NAME.json in a
// folder of its own, in the very format `tolk param save` writes and `param load`
// reads, so a file copied in or out works both ways. A name is a plain file name of a
// safe character set; anything that could reach outside the folder is refused with
// the reason. A set is written whole or not at all: a temporary file in the same
// folder, flushed to the disk, then renamed over the old one.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "DashboardJson.h"
#include "ParameterSet.h"

namespace tolk {

// No set of that name is kept (404 for the page).
class NotFoundError : public RequestError {
  public:
    using RequestError::RequestError;
};

// The set could not be written or read on the server's disk (500 for the page).
class StorageError : public Error {
  public:
    using Error::Error;
};

class SetFolder {
  public:
    static constexpr size_t kMaxName = 64;

    explicit SetFolder(std::string path) : path_(std::move(path)) {}

    // $XDG_DATA_HOME/tolk/sets, else ~/.local/share/tolk/sets.
    static std::string defaultPath();

    // The set name in `given` ("tuned" or "tuned.json"): 1 to kMaxName letters, digits,
    // '_', '-' and '.', not beginning with '.' or '-'. Throws RequestError saying
    // what is wrong with it otherwise.
    static std::string checkedName(const std::string& given);

    const std::string& path() const { return path_; }

    // Writes the set as NAME.json, creating the folder when it is missing, and
    // returns the file's path. Throws ConflictError when one of that name is kept and
    // `replace` is false, StorageError when it cannot be written (the old file
    // stays).
    std::string save(const std::string& name, const ParameterSet& set, bool replace) const;

    // The file's text and the set it holds. Throws NotFoundError, or Error for a file
    // that is no parameter set.
    std::string text(const std::string& name) const;
    ParameterSet load(const std::string& name) const;

    // [{"name", "image", "modelIdentifier", "parameters": count, "modified": seconds
    // since the epoch}] by name; a file that cannot be read as a set is listed with
    // "error" instead of its contents.
    nlohmann::json list() const;

  private:
    std::string fileOf(const std::string& name) const;

    std::string path_;
};

}  // namespace tolk
