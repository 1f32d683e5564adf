// What a capture holds per channel, for the short report after it: each column's
// name, type and the smallest and largest value recorded (reals for FiP16 and
// float32, integers otherwise).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Scope.h"

namespace tolk {

struct ColumnSummary {
    std::string name;
    ValueType type;
    // Unset when the capture holds no records or only non-finite values.
    std::optional<double> min;
    std::optional<double> max;
};

std::vector<ColumnSummary> summariseCapture(const Capture& capture);

}  // namespace tolk
