// ADC1 with its common register: enable and ready, calibration, software and
// external triggers (TIM1 TRGO), sampling plus 12.5 cycles of conversion at the
// selected ADC clock, sequences over the selected channels, EOC/EOS/OVR with both
// overrun modes, the interrupt line from ISR and IER, and settable readings.
#pragma once

#include "sim/Machine.h"
#include "sim/Peripheral.h"

namespace sim {

class Adc final : public Peripheral {
  public:
    explicit Adc(Machine& machine) : Peripheral(machine) { reset(); }
    void reset() override;
    void advance(uint64_t toCycle) override;
    uint64_t nextEventCycle() const override;
    bool readChangesState(uint32_t offset) const override { return offset == 0x40; }  // DR

    // The raw value (12-bit, before resolution and alignment) a channel converts.
    // Channel 16 is the temperature sensor, 17 the internal reference.
    void setReading(int channel, uint16_t value);
    void trigger(TriggerSource source);
    bool irqLine() const { return (isr_ & ier_ & 0x9Fu) != 0; }

    static constexpr int kChannels = 19;

  protected:
    uint32_t read32(uint32_t offset) override;
    void write32(uint32_t offset, uint32_t value) override;
    uint32_t peek32(uint32_t offset) override;

  private:
    uint32_t clockHz() const;
    void startConversion(uint64_t ns);
    void finishConversion();
    int nextChannel(int after) const;
    uint32_t converted(int channel) const;

    uint32_t isr_, ier_, cr_, cfgr1_, cfgr2_, smpr_, tr_, chselr_, dr_, ccr_;
    uint16_t readings_[kChannels] = {};
    bool converting_ = false;
    bool sequenceActive_ = false;
    int channel_ = -1;          // channel being converted
    uint64_t doneNs_ = kNever;  // end of the conversion in progress
    uint64_t readyNs_ = kNever;
    uint64_t calibrationDoneNs_ = kNever;
};

}  // namespace sim
