// What the tool's fuzz targets share: a failed property stops the run where it broke.
#pragma once

namespace tolk_fuzz {

inline void check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

}  // namespace tolk_fuzz
