/*
 * Reduces a capture to one entry per column, in column order, by scanning the rows once per column
 * and keeping the least and greatest finite value.
 */
#include "ScopeSummary.h"

#include <algorithm>
#include <cmath>

namespace tolk {

std::vector<ColumnSummary> summariseCapture(const Capture& capture) {
    std::vector<ColumnSummary> out;
    for (size_t k = 0; k < capture.columns.size(); ++k) {
        ColumnSummary s{capture.columns[k].name, capture.columns[k].type, std::nullopt,
                        std::nullopt};
        for (const std::vector<Value>& row : capture.rows) {
            // A row too short to reach this column adds nothing to it.
            if (k >= row.size()) {
                continue;
            }
            const Value& v = row[k];
            const double x = v.real ? *v.real : static_cast<double>(v.raw);
            // A NaN or infinity is passed over so that it can't become a limit.
            if (!std::isfinite(x)) {
                continue;
            }
            s.min = s.min ? std::min(*s.min, x) : x;
            s.max = s.max ? std::max(*s.max, x) : x;
        }
        out.push_back(s);
    }
    return out;
}

}  // namespace tolk
