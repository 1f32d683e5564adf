// Registers that only hold what is written (SYSCFG, PWR), the debug unit with its
// device ID, and the sink for peripherals the simulator does not model.
#pragma once

#include "sim/Board.h"
#include "sim/Peripheral.h"

namespace sim {

class PlainRegisters final : public Peripheral {
  public:
    // size: bytes of registers kept; `readOnlyZero`: a sink that keeps nothing.
    PlainRegisters(Machine& machine, uint32_t size, bool sink)
        : Peripheral(machine), size_(size), sink_(sink) {
        reset();
    }
    void reset() override;
    bool readChangesState(uint32_t offset) const override {
        (void)offset;
        return false;
    }

  protected:
    uint32_t read32(uint32_t offset) override;
    void write32(uint32_t offset, uint32_t value) override;

  private:
    uint32_t size_;
    bool sink_;
    uint32_t words_[64] = {};
};

class Dbgmcu final : public Peripheral {
  public:
    Dbgmcu(Machine& machine, Chip chip) : Peripheral(machine), chip_(chip) { reset(); }
    void reset() override { cr_ = apb1fz_ = apb2fz_ = 0; }
    bool readChangesState(uint32_t offset) const override {
        (void)offset;
        return false;
    }

  protected:
    uint32_t read32(uint32_t offset) override;
    void write32(uint32_t offset, uint32_t value) override;

  private:
    Chip chip_;
    uint32_t cr_ = 0, apb1fz_ = 0, apb2fz_ = 0;
};

}  // namespace sim
