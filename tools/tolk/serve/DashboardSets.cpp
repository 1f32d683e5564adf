/*
 * Answers the pages' requests about parameter sets by joining the set folder, the dashboard's
 * values and the event hub. A set comes from the request body, from the folder by name or from the
 * values in force, and is then saved, loaded into the target or compared. Saving publishes its own
 * event here, while loading hands who asked and from which tab to the dashboard's clients.
 * Comparing writes nothing to the folder and publishes nothing itself.
 */
#include "DashboardSets.h"

#include "ParameterSetDiff.h"

namespace tolk {

using nlohmann::json;

namespace {

// A member that is true, false or absent (false).
bool flagMember(const json& body, const char* name) {
    const auto it = body.find(name);
    // Absent means false, but a null, 1 or "true" is present without being a boolean and is
    // refused.
    if (it == body.end()) {
        return false;
    }
    if (!it->is_boolean()) {
        throw RequestError(std::string("\"") + name + "\" must be true or false");
    }
    return it->get<bool>();
}

}  // namespace

json DashboardSets::list() const {
    return {{"folder", folder_.path()}, {"sets", folder_.list()}};
}

std::string DashboardSets::file(const std::string& name) const {
    return folder_.text(name);
}

json DashboardSets::save(const json& body, const std::string& who, const std::string& tab) {
    const std::string name = SetFolder::checkedName(stringMember(body, "name"));
    const bool replace = flagMember(body, "replace");
    // The presence of "set" decides the source, and the same flag later words "from" in the
    // answer.
    const bool given = body.contains("set");
    const ParameterSet set =
        given ? resolving([&] { return parseParameterSet(body.at("set").dump(), "the set sent"); })
              : dashboard_.currentValues();
    const std::string path = folder_.save(name, set, replace);
    const json answer{{"saved", name},
                      {"file", path},
                      {"image", set.image},
                      {"parameters", set.parameters.size()},
                      {"from", given ? "the set sent" : "the target"}};
    // Published after the folder's save has returned, so a save that throws is not announced.
    json event = answer;
    event["action"] = "saved";
    event["by"] = who;
    event["tab"] = tab;
    hub_.publish("parameterSet", event);
    return answer;
}

json DashboardSets::load(const json& body, const std::string& who, const std::string& tab,
                         bool& refused) {
    const std::string name = SetFolder::checkedName(stringMember(body, "name"));
    const ParameterSet set = resolving([&] { return folder_.load(name); });
    // The kept set is already read and parsed here, so a bad name or file ends the request before
    // the target is involved. The start-up values are taken ahead of loadSet, which diff() later
    // compares against.
    dashboard_.takeStartupValues();
    json report = dashboard_.clients().loadSet(set, "set '" + name + "'", who, tab, refused);
    dashboard_.changedByAClient();
    report["name"] = name;
    return report;
}

json DashboardSets::diff(const json& body) {
    std::string origin = "the values in force";
    double read = 0;
    const ParameterSet startup = dashboard_.startupValues(read);
    const ParameterSet current = dashboard_.currentValues();
    // With neither "name" nor "set" the values in force are compared, so "current" sets them
    // against themselves. When both are given, "name" wins.
    ParameterSet set = current;
    if (body.contains("name")) {
        const std::string name = SetFolder::checkedName(stringMember(body, "name"));
        set = resolving([&] { return folder_.load(name); });
        origin = "set '" + name + "'";
    } else if (body.contains("set")) {
        origin = optionalString(body, "source", "the set sent");
        set = resolving([&] { return parseParameterSet(body.at("set").dump(), origin); });
    }
    const Description& model = dashboard_.description();
    return {
        {"set", origin},
        {"image", set.image},
        {"sameModel", set.modelIdentifier == model.modelIdentifier},
        {"startup",
         {{"read", read}, {"changes", parameterDiffJson(diffParameterSets(model, startup, set))}}},
        {"current", {{"changes", parameterDiffJson(diffParameterSets(model, current, set))}}}};
}

}  // namespace tolk
