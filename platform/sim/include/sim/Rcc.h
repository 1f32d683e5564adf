// Reset and clock control: oscillators with their start-up times and ready flags,
// the PLL (PLLXTPRE in CFGR being PREDIV[0] of CFGR2, as on the chip), the SYSCLK
// switch and its status, bus dividers, USART kernel clocks, peripheral clock enables
// and resets, and the reset flags.
#pragma once

#include "sim/Machine.h"
#include "sim/Peripheral.h"

namespace sim {

class Rcc final : public Peripheral {
  public:
    Rcc(Machine& machine, Chip chip) : Peripheral(machine), chip_(chip) { reset(); }

    void reset() override;
    void advance(uint64_t toCycle) override;
    uint64_t nextEventCycle() const override;
    bool readChangesState(uint32_t offset) const override {
        (void)offset;
        return false;
    }

    // Test fault: the PLL never reports lock.
    void setPllNeverLocks(bool never) { pllNeverLocks_ = never; }
    // Reset flags in CSR as left by the reset that started this run.
    void setResetCause(ResetCause cause);
    // The watchdog forces LSI on when it starts.
    void forceLsiOn();

    uint32_t ahbenr() const { return ahbenr_; }
    uint32_t apb2enr() const { return apb2enr_; }
    uint32_t apb1enr() const { return apb1enr_; }

    // Start-up times of the oscillators.
    static constexpr uint64_t kPllLockNs = 100'000;
    static constexpr uint64_t kLsiStartNs = 60'000;
    static constexpr uint64_t kHsi14StartNs = 2'000;
    static constexpr uint64_t kHsi48StartNs = 5'000;

  protected:
    uint32_t read32(uint32_t offset) override;
    void write32(uint32_t offset, uint32_t value) override;

  private:
    Clocks compute() const;
    void update();  // applies the switch if possible and publishes the clock tree
    uint32_t pllInputHz() const;

    Chip chip_;
    bool pllNeverLocks_ = false;
    uint32_t cr_, cfgr_, cir_, apb2rstr_, apb1rstr_, ahbenr_, apb2enr_, apb1enr_, bdcr_, csr_,
        ahbrstr_, cfgr2_, cfgr3_, cr2_;
    uint32_t sws_ = 0;
    bool pllRdy_ = false, lsiRdy_ = false, hsi14Rdy_ = false, hsi48Rdy_ = false;
    uint64_t pllReadyNs_ = kNever, lsiReadyNs_ = kNever, hsi14ReadyNs_ = kNever,
             hsi48ReadyNs_ = kNever;
    uint32_t resetFlags_ = 1u << 27 | 1u << 26;  // power-on and pin reset
};

}  // namespace sim
