// Parameter sets for the pages: the target's values saved under a name on the server
// or loaded back from there (or from a file the page sends), each compared first with
// the values in force and with the start-up values. Saving and loading go through the
// same operations as `tolk param save` and `param load`, and every page's log learns
// who saved or loaded which set (the "parameterSet" event).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "ClientApi.h"
#include "Dashboard.h"
#include "EventHub.h"
#include "SetFolder.h"

namespace tolk {

class DashboardSets {
  public:
    // Neither is owned.
    DashboardSets(Dashboard& dashboard, EventHub& hub, SetFolder folder)
        : dashboard_(dashboard), hub_(hub), folder_(std::move(folder)) {}

    // {"folder", "sets": SetFolder::list()}.
    nlohmann::json list() const;
    // The kept file as it stands.
    std::string file(const std::string& name) const;
    // {"name", "replace": false, "set": a set to keep instead of the target's values}.
    // `who` asks, from the page's tab `tab` ("" for another client).
    nlohmann::json save(const nlohmann::json& body, const std::string& who, const std::string& tab);
    // {"name"}: as POST /api/v1/params with the kept set; `refused` as there.
    nlohmann::json load(const nlohmann::json& body, const std::string& who, const std::string& tab,
                        bool& refused);
    // {"name"} a kept set, {"set"} a set sent, {} the values in force, compared with the
    // start-up values and with the values in force: {"set", "startup": {"read",
    // "changes"}, "current": {"changes"}}, each change as parameterDiffJson gives it.
    nlohmann::json diff(const nlohmann::json& body);

  private:
    Dashboard& dashboard_;
    EventHub& hub_;
    const SetFolder folder_;
};

}  // namespace tolk
