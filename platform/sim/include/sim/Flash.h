// Flash interface: the access control register (wait states, prefetch). Other
// registers hold what is written; programming is not modelled.
#pragma once

#include "sim/Peripheral.h"

namespace sim {

class Flash final : public Peripheral {
  public:
    explicit Flash(Machine& machine) : Peripheral(machine) { reset(); }
    void reset() override;
    uint32_t latency() const { return acr_ & 7u; }
    bool readChangesState(uint32_t offset) const override {
        (void)offset;
        return false;
    }

  protected:
    uint32_t read32(uint32_t offset) override;
    void write32(uint32_t offset, uint32_t value) override;

  private:
    uint32_t acr_ = 0;
    uint32_t other_[8] = {};
};

}  // namespace sim
