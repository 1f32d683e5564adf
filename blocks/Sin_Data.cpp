/*
 * Builds the packed sine table at compile time from Sin_Table16.
 */
#include "Sin_Data.h"

namespace {

constexpr std::array<uint32_t, kSinStepCount> withSteps() {
    std::array<uint32_t, kSinStepCount> table{};
    for (uint32_t i = 0; i < kSinStepCount; ++i) {
        const int32_t step = Sin_Table16[i + 1] - Sin_Table16[i];
        // The uint16_t cast keeps a negative value's sign bits out of the step half: -804 with
        // step 804 gives 0x0324FCDC.
        table[i] = (static_cast<uint32_t>(static_cast<uint16_t>(Sin_Table16[i]))) |
                   (static_cast<uint32_t>(step) << 16);
    }
    return table;
}

}  // namespace

constinit const std::array<uint32_t, kSinStepCount> Sin_TableWithSteps = withSteps();
