// The Cortex-M0 system control space: SysTick, the NVIC (enables, pending latches,
// priorities) and the SCB registers the HAL uses (ICSR, AIRCR system reset, system
// handler priorities). Which exception to take next is decided here; taking it is
// the CPU's business (the native board or an instruction-set engine).
#pragma once

#include "sim/Peripheral.h"

namespace sim {

class SystemControl final : public Peripheral {
  public:
    explicit SystemControl(Machine& machine) : Peripheral(machine) { reset(); }
    void reset() override;
    void advance(uint64_t toCycle) override;
    uint64_t nextEventCycle() const override;

    bool changesOnlyAtEvents() const override { return false; }  // SysTick counts
    bool readChangesState(uint32_t offset) const override { return offset == 0x010; }

    // `lines`: the peripheral interrupt lines by IRQ number (Machine::irqLines()).
    int pendingException(int executionPriority, bool primask, uint32_t lines) const;
    bool anyPending(uint32_t lines) const {
        return nmiPend_ || pendSv_ || pendSt_ || ((ispr_ | lines) & iser_) != 0;
    }
    int exceptionPriority(int exception) const;
    void acknowledge(int exception);
    bool irqEnabled(int irq) const { return (iser_ >> irq) & 1u; }
    // The exception the core runs (0: thread mode), which ICSR.VECTACTIVE reports.
    // The core says so on every entry and return.
    void setActiveException(int exception) { active_ = exception; }
    int activeException() const { return active_; }
    bool sleepOnExit() const { return (scr_ & kScrSleepOnExit) != 0; }

  protected:
    uint32_t read32(uint32_t offset) override;
    void write32(uint32_t offset, uint32_t value) override;
    uint32_t peek32(uint32_t offset) override;

  private:
    static constexpr uint32_t kScrSleepOnExit = 1u << 1;

    uint64_t systickHz() const;

    // SysTick
    uint32_t ctrl_, load_, val_;
    bool countFlag_ = false;
    TickCounter ticks_;
    // NVIC
    uint32_t iser_, ispr_, ipr_[8];
    // SCB
    bool pendSt_ = false, pendSv_ = false, nmiPend_ = false;
    uint32_t scr_, shpr2_, shpr3_;
    int active_ = 0;
};

}  // namespace sim
