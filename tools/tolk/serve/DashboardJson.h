// What the page sends and gets: the description, values, captures and requests
// turned into JSON and back, with the errors a request can meet.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Description.h"
#include "Error.h"
#include "ScopeRun.h"
#include "Values.h"

namespace tolk {

// The request itself is wrong (malformed body, unknown name, value out of range);
// nothing was sent to the target.
class RequestError : public Error {
  public:
    using Error::Error;
};

// The request is well formed but cannot be served now: the target carries another
// model, a capture is already running, there is no capture yet.
class ConflictError : public Error {
  public:
    using Error::Error;
};

std::string hex32(uint32_t v);

// {"value": the real value where there is one (else the integer; null for a float
// that is not finite), "raw": the integer}.
nlohmann::json valueToJson(const Value& v);

// A captured or watched value in its unit where the description gives a scale, as
// the CSV export writes it; else as valueToJson's "value".
nlohmann::json inUnitNumber(const Value& v, const Quantity& q);

// The description as the page needs it: blocks, fields with their value ranges,
// ports, the signals a watch or the scope can take. `link` names the link.
nlohmann::json modelJson(const Description& model, const std::string& link);

// The text the value parser reads for {"value": number} or {"raw": integer}: "raw:N"
// for a raw integer; for a value, a real with a decimal point or exponent for FiP16
// and float32, an integer for every other type. Throws RequestError.
std::string valueText(ValueType type, const nlohmann::json& body);

// The text the parameter edit reads in the field's unit for {"inUnit": number}: the
// number and the unit. Throws RequestError for a field without a unit or no number.
std::string inUnitText(const std::string& name, const BlockField& field,
                       const nlohmann::json& body);

// Members of a request body, checked; RequestError naming the member otherwise.
std::string stringMember(const nlohmann::json& body, const char* name);
int64_t integerMember(const nlohmann::json& body, const char* name, int64_t lo, int64_t hi,
                      std::optional<int64_t> fallback = std::nullopt);
std::string optionalString(const nlohmann::json& body, const char* name,
                           const std::string& fallback);
std::vector<std::string> nameList(const nlohmann::json& body, const char* name, size_t most);

// Runs `f`; an Error from a description lookup or a check (an unknown name, a bad
// value) is, for a page, a bad request.
template <typename F>
auto resolving(F f) {
    try {
        return f();
    } catch (const RequestError&) {
        throw;
    } catch (const Error& e) {
        throw RequestError(e.what());
    }
}

// How the page's scope runs: one capture, or captures one after the other until
// stopped, each waiting for its trigger (Normal) or recorded untriggered when none
// came in time (Auto).
enum class ScopeRunMode { Single, Normal, Auto };
// "run": "single" (the default), "normal" or "auto".
ScopeRunMode runModeFromJson(const nlohmann::json& body);
const char* runModeName(ScopeRunMode mode);

// {"channels": [names], "trigger": name or null, "level": real (a Bool's 0 or 1;
// default 0, for a Bool the level that fires with the edge), "edge":
// "rising"|"falling", "preTrigger": 0..1, "prescaler": 0..65535, "mode":
// "ring"|"linear", "waitRecords": n, "triggerWaitMs": n (default 60000 for a single
// capture, an hour for Normal and Auto, which wait until stopped or forced), "run":
// as runModeFromJson, "autoMs": n (Auto: how long a trigger is waited for, default
// 1000)}, checked against the description and the capture rules. Throws
// RequestError (UsageError for a value that does not fit).
CaptureRequest captureRequestFromJson(const nlohmann::json& body, const Description& model);

// A finished capture: times and, per channel, values in their unit and raw integers.
nlohmann::json captureJson(const CaptureResult& result, uint64_t number);

// The y axes for these signals, grouped as the command line's plots group them (by
// unit and range, full scale, by type): [{"label", "min", "max", "columns": [i]}].
nlohmann::json axesJson(const std::vector<CaptureColumn>& columns);
// How it was taken, as the CSV's comment says it.
nlohmann::json captureSettingsJson(const CaptureSettings& settings);

// The failure's kind for the API's error replies: "request", "usage", "conflict",
// "refused", "timeout" or "link".
const char* errorKind(const std::exception& e);

}  // namespace tolk
