#include "sim/Board.h"

namespace sim {

BoardOptions BoardOptions::forChip(Chip chip) {
    BoardOptions options;
    options.chip = chip;
    if (chip == Chip::F051) {
        // User button on PA0 with an external pull-down: low until pressed. With the
        // board's 3.0 V supply, 1936 rescales to the 30 degC calibration reading.
        options.inputs = {{'A', 0, false}};
        options.adcReading = 1936;
    } else {
        // User button on PC13 with an external pull-up: high until pressed.
        options.inputs = {{'C', 13, true}};
        options.adcReading = 1760;
    }
    return options;
}

BoardOptions BoardOptions::afterResetAt(uint64_t resetNs) const {
    BoardOptions next = *this;
    if (hangAtNs != 0 && resetNs >= hangAtNs) {
        next.hangAtNs = 0;
    }
    return next;
}

}  // namespace sim
