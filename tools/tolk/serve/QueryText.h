// The parts of a request's query the server reads itself, and the name a page gives
// its tab there and in its requests.
#pragma once

#include <string>

namespace tolk {

// One query parameter of "a=1&b=2", with %XX and + decoded; "" when absent.
std::string queryParameter(const std::string& query, const std::string& name);

// A tab's name: 1 to 40 letters, digits, '-' or '_' (the page makes a random one).
bool isTabName(const std::string& text);

}  // namespace tolk
