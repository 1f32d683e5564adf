// Independent watchdog: key register, prescaler, reload and window with their
// update-busy flags, counting LSI / prescaler down from the reload value; expiry and
// a refresh outside the window reset the machine.
//
// A main loop refreshes it on every pass, so a refresh must be cheap: it records
// the cycle only, and leaves the machine's schedule at the earlier expiry it had. On
// reaching that cycle the watchdog finds itself refreshed and schedules the real
// expiry.
//
// A board fault can make it ignore refreshes from a given time on, as if the main
// loop had hung there; the board lifts it at the reset that follows.
#pragma once

#include "sim/Peripheral.h"

namespace sim {

class Iwdg final : public Peripheral {
  public:
    explicit Iwdg(Machine& machine) : Peripheral(machine) { reset(); }
    void reset() override;
    void advance(uint64_t toCycle) override;
    uint64_t nextEventCycle() const override;
    bool readChangesState(uint32_t offset) const override {
        (void)offset;
        return false;
    }

    // A refresh may repeat while the window is open all the time and no new
    // prescaler or reload value waits to take effect, up to the start of a hang.
    uint64_t repeatableUntil(uint32_t offset, uint32_t value) const override;

    bool running() const { return running_; }
    // Counter value now (the reload value while stopped).
    uint32_t counter() const;

    // From `ns` on, refresh keys are ignored (kNever: never). Kept by reset(): the
    // board decides when the hang is over.
    void setHangAtNs(uint64_t ns);

    // Time for the status flags to follow a register write.
    static constexpr uint64_t kUpdateNs = 125'000;

  protected:
    uint32_t read32(uint32_t offset) override;
    void write32(uint32_t offset, uint32_t value) override;

  private:
    uint64_t tickNs() const;
    void reload();
    // Time of the last reload, and the expiry it gives.
    uint64_t reloadNs() const;
    uint64_t expiryNs() const;
    void schedule();
    bool hung() const;
    uint64_t hangCycle() const;

    bool running_ = false;
    bool access_ = false;
    uint32_t pr_, rlr_, winr_;
    uint32_t prActive_ = 0, rlrActive_ = 0xFFF;
    uint64_t reloadNs_ = 0;
    uint64_t reloadCycle_ = 0;
    bool reloadInCycles_ = false;  // reloadCycle_ holds the last reload, not reloadNs_
    // At or before the expiry, in the clock segment it was worked out in.
    mutable uint64_t scheduledCycle_ = kNever;
    mutable uint64_t scheduledSegment_ = 0;
    uint64_t prBusyNs_ = 0, rlrBusyNs_ = 0, winrBusyNs_ = 0;
    bool expired_ = false;
    uint64_t hangNs_ = kNever;
    // The first cycle of the hang, in the clock segment it was worked out in: a
    // refresh compares cycles, so the hang costs it no time conversion.
    mutable uint64_t hangCycle_ = kNever;
    mutable uint64_t hangSegment_ = 0;
};

}  // namespace sim
