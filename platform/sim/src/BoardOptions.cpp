/*
 * Derives the options that hold after a reset.
 */
#include "sim/Board.h"

namespace sim {

BoardOptions BoardOptions::afterResetAt(uint64_t resetNs) const {
    BoardOptions next = *this;
    // A reset at 500 clears 500 but keeps 501.
    if (hangAtNs != 0 && resetNs >= hangAtNs) {
        next.hangAtNs = 0;
    }
    return next;
}

}  // namespace sim
