// The page's static files, built into the binary so that `tolk serve` needs nothing
// beside itself at run time. The build generates the table from tools/tolk/web and
// the front-end libraries that the set-up script installs.
#pragma once

#include <cstddef>
#include <string>

namespace tolk {

struct Asset {
    const char* path;  // as requested: "/", "/app.js", "/lib/uPlot.iife.min.js"
    const char* contentType;
    const unsigned char* data;
    size_t size;
};

// nullptr for a path that is not one of the files.
const Asset* findAsset(const std::string& path);

}  // namespace tolk
