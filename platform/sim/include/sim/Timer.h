// An advanced-control or general-purpose timer (TIM1, TIM17): prescaler, up, down
// and centre-aligned counting, auto-reload and repetition counter with their
// preloads (a centre-aligned start counts as an underflow for a repetition count
// loaded before it, so an odd count then updates on the overflows), update event
// with UG (with UDIS set, UG only restarts the counter), UIF and TRGO on update,
// compare channels in PWM mode with main and complementary outputs for the pins,
// driven or left floating as the break and dead-time register's output control says.
#pragma once

#include "sim/Machine.h"
#include "sim/Peripheral.h"

namespace sim {

class Timer final : public Peripheral {
  public:
    Timer(Machine& machine, int number, int channels)
        : Peripheral(machine), number_(number), channels_(channels) {
        reset();
    }
    void reset() override;
    void advance(uint64_t toCycle) override;
    uint64_t nextEventCycle() const override;
    bool changesOnlyAtEvents() const override { return false; }  // the counter runs
    bool readChangesState(uint32_t offset) const override {
        (void)offset;
        return false;
    }

    // What output channel 1..4 (complementary: CHxN) does to its pin: the level it
    // drives, or Floating while the output control leaves it undriven.
    PinState output(int channel, bool complementary) const;
    bool updateIrqLine() const { return (sr_ & dier_ & 1u) != 0; }
    bool ccIrqLine() const { return (sr_ & dier_ & 0x1Eu) != 0; }
    bool anyIrqLine() const { return (sr_ & dier_ & 0xFFu) != 0; }

  protected:
    uint32_t read32(uint32_t offset) override;
    void write32(uint32_t offset, uint32_t value) override;
    uint32_t peek32(uint32_t offset) override;

  private:
    bool running() const;
    bool centre() const { return (cr1_ & (3u << 5)) != 0; }
    bool down() const { return (cr1_ & (1u << 4)) != 0; }
    uint64_t ticksToNextOverflow() const;
    uint64_t ticksToNextCompare() const;
    uint64_t ticksToNextEvent() const;
    void countTicks(uint64_t ticks);
    void stepCounter(uint64_t steps);
    void overflow();  // an overflow or underflow: repetition counter, update event
    void updateEvent(bool fromSoftware);
    void restartCounter();  // counter back to its start, prescaler count to 0
    bool reference(int channel) const;
    void refreshOutputs();
    bool outputsRouted() const;

    int number_;
    int channels_;
    uint32_t cr1_, cr2_, smcr_, dier_, sr_, ccmr_[2], ccer_, cnt_, psc_, arr_, rcr_, ccr_[4], bdtr_,
        dcr_, or_;
    uint32_t pscActive_ = 0, arrActive_ = 0, rcrActive_ = 0, ccrActive_[4] = {};
    uint32_t pscCount_ = 0;  // kernel ticks into the current prescaler period
    uint32_t repCount_ = 0;
    bool countingDown_ = false;
    uint8_t refs_ = 0;     // OCxREF per channel
    uint8_t outputs_ = 0;  // bit 2*(ch-1): CHx, bit 2*(ch-1)+1: CHxN
    uint8_t driven_ = 0;   // the same bits: the output drives its pin
    TickCounter ticks_;
};

}  // namespace sim
