// Reading the JSON that comes from outside (model descriptions, parameter sets, the
// dashboard's request bodies) exactly: a file is read with a bound, a text with bytes
// after its value is refused, and a number is taken only when it is what the field
// holds, never wrapped, cut or rounded on the way. Every refusal names the file or
// the field in this tool's words, not the JSON library's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace tolk {

// The largest description is a few tens of KiB and a parameter set smaller still;
// a file far above that is no such file and is refused unread.
constexpr size_t kMaxJsonFileBytes = 4 * 1024 * 1024;

// The text of the file at `path`, at most `limit` bytes. Throws Error naming `what`
// ("the model description 'x.json'") when it cannot be read, is a directory, or holds
// more than `limit` bytes (a device or pipe is read up to the bound, no further).
std::string readBoundedFile(const std::string& path, const std::string& what,
                            size_t limit = kMaxJsonFileBytes);

// The JSON value of `text`, which holds that value alone. Throws Error "WHAT is not
// valid JSON: ..." with where the text goes wrong.
nlohmann::json parseJsonText(const std::string& text, const std::string& what);

// A JSON library failure as a sentence, without the library's error code.
std::string jsonErrorText(const nlohmann::json::exception& e);

// At most a few dozen characters of `value`, for an error that quotes it.
std::string jsonQuote(const nlohmann::json& value);

// A whole number within [min, max]: a fraction, a number written with an exponent or
// a decimal point, a negative number where none belongs or one beyond `max` is an
// Error naming `field`, never a value that wraps or is cut.
uint64_t wholeNumber(const nlohmann::json& value, uint64_t min, uint64_t max,
                     const std::string& field);

// The decimal text of an integer JSON number, exactly as given (beyond 2^63 too);
// empty for anything else.
std::string integerText(const nlohmann::json& value);

}  // namespace tolk
