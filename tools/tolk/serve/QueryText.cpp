/*
 * Searches a query pair by pair for a name, decoding only the value it finds, and checks the form
 * of tab names.
 */
#include "QueryText.h"

#include <algorithm>
#include <cctype>

namespace tolk {

std::string queryParameter(const std::string& query, const std::string& name) {
    size_t at = 0;
    while (at <= query.size()) {
        // After the last pair npos is cut to the size, so `at` passes the end and the loop stops.
        const size_t end = std::min(query.find('&', at), query.size());
        const std::string pair = query.substr(at, end - at);
        at = end + 1;
        // Comparing the '=' too keeps "tab" from matching "table=1"; the first match wins.
        if (pair.compare(0, name.size() + 1, name + "=") != 0) {
            continue;
        }
        std::string value;
        // "%41+b" gives "A b"; a '%' without two hex digits after it stays as it is.
        for (size_t i = name.size() + 1; i < pair.size(); ++i) {
            const char c = pair[i];
            if (c == '+') {
                value += ' ';
            } else if (c == '%' && i + 2 < pair.size() &&
                       std::isxdigit(static_cast<unsigned char>(pair[i + 1])) &&
                       std::isxdigit(static_cast<unsigned char>(pair[i + 2]))) {
                value += static_cast<char>(std::stoi(pair.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                value += c;
            }
        }
        return value;
    }
    return "";
}

bool isTabName(const std::string& text) {
    return !text.empty() && text.size() <= 40 &&
           std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

}  // namespace tolk
