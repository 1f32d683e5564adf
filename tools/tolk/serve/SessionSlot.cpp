#include "SessionSlot.h"

#include <cstdio>

#include "BuildCheck.h"
#include "DashboardJson.h"

namespace tolk {

Session& SessionSlot::get() {
    if (!session_ || generation_ != link_.generation()) {
        generation_ = link_.generation();
        session_ = std::make_unique<Session>(client_, model_);
        verified_ = false;
    }
    return *session_;
}

Session& SessionSlot::verified() {
    get();
    if (!verified_) {
        const uint32_t id = client_.modelIdentifier();
        if (id != model_.modelIdentifier) {
            char text[200];
            std::snprintf(text, sizeof(text),
                          "the target carries model identifier 0x%08X, but the description is "
                          "for 0x%08X (%s): it is shown read-only, nothing is changed",
                          id, model_.modelIdentifier, model_.image.c_str());
            throw ConflictError(text);
        }
        const std::string wrongBuild = buildMismatch(model_, client_.deviceInfo().tableAddress);
        if (!wrongBuild.empty()) {
            throw ConflictError(wrongBuild + ": it is shown read-only, nothing is changed");
        }
        // The check itself may have opened the link: the session returned, which a
        // caller may keep, is the one of the link that was checked.
        get();
        verified_ = true;
    }
    return *session_;
}

}  // namespace tolk
