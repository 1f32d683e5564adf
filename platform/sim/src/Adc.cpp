/*
 * Turns register writes, triggers and the passing of virtual time into conversions, using three
 * pending deadlines in nanoseconds: converter ready, calibration done and conversion done.
 * nextEventCycle() reports the earliest deadline and advance() carries out whatever has come due.
 * A finished conversion stores its result, raises the flags and chains to the next selected
 * channel, starting from its own end time, so a late advance() does not stretch a sequence. The
 * channel and the sequence flag carry the scan position from one conversion to the next.
 */
#include "sim/Adc.h"

namespace sim {

namespace {

constexpr uint32_t kIsrAdrdy = 1u << 0;
constexpr uint32_t kIsrEoc = 1u << 2;
constexpr uint32_t kIsrEos = 1u << 3;
constexpr uint32_t kIsrOvr = 1u << 4;
constexpr uint32_t kCrAden = 1u << 0;
constexpr uint32_t kCrAddis = 1u << 1;
constexpr uint32_t kCrAdstart = 1u << 2;
constexpr uint32_t kCrAdstp = 1u << 4;
constexpr uint32_t kCrAdcal = 1u << 31;
constexpr uint32_t kCfgr1Scandir = 1u << 2;
constexpr uint32_t kCfgr1Align = 1u << 5;
constexpr uint32_t kCfgr1Ovrmod = 1u << 12;
constexpr uint32_t kCfgr1Cont = 1u << 13;
constexpr uint32_t kCcrVrefen = 1u << 22;
constexpr uint32_t kCcrTsen = 1u << 23;
constexpr uint64_t kStabilisationNs = 1000;
// In ADC clock cycles: at 14 MHz a calibration takes 83 cycles, rounded up to 5929 ns.
constexpr uint32_t kCalibrationCycles = 83;
constexpr uint32_t kCalibrationFactor = 0x42;

}  // namespace

// The channel readings stay as they are, since they stand for the signals outside the chip.
void Adc::reset() {
    isr_ = ier_ = cr_ = cfgr1_ = cfgr2_ = smpr_ = chselr_ = dr_ = ccr_ = 0;
    tr_ = 0x0FFF0000u;
    converting_ = false;
    sequenceActive_ = false;
    channel_ = -1;
    doneNs_ = readyNs_ = calibrationDoneNs_ = kNever;
}

// A channel out of range is ignored and the value is cut to 12 bits. It is looked up when a
// conversion ends, so a change made during a conversion shows in its result.
void Adc::setReading(int channel, uint16_t value) {
    if (channel >= 0 && channel < kChannels) {
        readings_[channel] = static_cast<uint16_t>(value & 0xFFFu);
    }
}

// 0 means that no clock reaches the converter; callers test for it before they divide.
uint32_t Adc::clockHz() const {
    const Clocks& clocks = machine_.clocks();
    switch (cfgr2_ >> 30) {
        case 0:
            return clocks.hsi14;  // the ADC's own oscillator
        case 1:
            return clocks.pclk / 2;
        case 2:
            return clocks.pclk / 4;
        default:
            return 0;
    }
}

// Scans from the channel next to `after`, or from the first in scan order for -1, and returns -1
// at the end. With channels 0, 2 and 5 selected, an upward scan gives 2 after 0, while a downward
// scan starts at 5.
int Adc::nextChannel(int after) const {
    if ((cfgr1_ & kCfgr1Scandir) == 0) {
        for (int ch = after + 1; ch < kChannels; ++ch) {
            if ((chselr_ >> ch) & 1u) {
                return ch;
            }
        }
    } else {
        // A new downward scan has to begin above the top channel; counting down from -1 would find
        // nothing.
        for (int ch = (after < 0 ? kChannels : after) - 1; ch >= 0; --ch) {
            if ((chselr_ >> ch) & 1u) {
                return ch;
            }
        }
    }
    return -1;
}

uint32_t Adc::converted(int channel) const {
    uint32_t raw = readings_[channel];
    // Internal sources read nothing while their buffer is switched off.
    if ((channel == 16 && (ccr_ & kCcrTsen) == 0) || (channel == 17 && (ccr_ & kCcrVrefen) == 0)) {
        raw = 0;
    }
    const uint32_t res = (cfgr1_ >> 3) & 3u;
    uint32_t value = raw >> (2 * res);
    if ((cfgr1_ & kCfgr1Align) != 0) {
        // At 12, 10 and 8 bits the result is shifted up to end at bit 15; at 6 bits it stays
        // within the low byte, so a raw 0xABC becomes 0x2A and then 0xA8.
        static constexpr unsigned kLeftShift[4] = {4, 6, 8, 2};
        value <<= kLeftShift[res];
    }
    return value;
}

void Adc::startConversion(uint64_t ns) {
    const uint32_t hz = clockHz();
    const int channel = nextChannel(sequenceActive_ ? channel_ : -1);
    if (hz == 0 || channel < 0) {
        return;
    }
    // Sampling time plus the successive approximation, in half cycles: 12.5 cycles
    // at 12 bits, two fewer for each step down of the resolution (10.5, 8.5, 6.5).
    static constexpr uint32_t kSampleHalves[8] = {3, 15, 27, 57, 83, 111, 143, 479};
    const uint32_t res = (cfgr1_ >> 3) & 3u;
    const uint64_t halves = kSampleHalves[smpr_ & 7u] + 25 - 4 * res;
    channel_ = channel;
    sequenceActive_ = true;
    converting_ = true;
    // Rounded up, so that a conversion never ends early. Shortest sampling at 12 bits takes 3 + 25
    // = 28 half cycles, which is 1000 ns at 14 MHz.
    doneNs_ = ns + (halves * 1'000'000'000ull + 2ull * hz - 1) / (2ull * hz);
}

void Adc::finishConversion() {
    // Kept before it is cleared, because the next conversion starts at this moment.
    const uint64_t at = doneNs_;
    converting_ = false;
    doneNs_ = kNever;
    const uint32_t value = converted(channel_);
    if ((isr_ & kIsrEoc) != 0) {
        // The previous result was not read: overrun. Preserved mode keeps it.
        isr_ |= kIsrOvr;
        if ((cfgr1_ & kCfgr1Ovrmod) != 0) {
            dr_ = value;
        }
    } else {
        dr_ = value;
    }
    isr_ |= kIsrEoc;
    if (nextChannel(channel_) >= 0) {
        startConversion(at);
        return;
    }
    isr_ |= kIsrEos;
    sequenceActive_ = false;
    channel_ = -1;
    if ((cfgr1_ & kCfgr1Cont) != 0 && (cr_ & kCrAdstart) != 0) {
        // With a hardware trigger selected ADSTART stays set, so the next trigger can start
        // another sequence.
        startConversion(at);
    } else if (((cfgr1_ >> 10) & 3u) == 0) {
        cr_ &= ~kCrAdstart;  // a software-started sequence ends here
    }
}

void Adc::trigger(TriggerSource source) {
    // Work due by now is finished first; otherwise a sequence that ends at this very cycle would
    // still count as active and swallow the trigger.
    advance(machine_.eventCycle());
    const uint32_t exten = (cfgr1_ >> 10) & 3u;
    const uint32_t extsel = (cfgr1_ >> 6) & 7u;
    // TRG0 is TIM1_TRGO. A trigger during a conversion sequence is ignored.
    if (source != TriggerSource::Tim1Trgo || extsel != 0 || exten == 0 || (cr_ & kCrAdstart) == 0 ||
        (cr_ & kCrAden) == 0 || sequenceActive_) {
        return;
    }
    startConversion(machine_.eventNs());
}

void Adc::advance(uint64_t toCycle) {
    const uint64_t now = machine_.nsAt(toCycle);
    if (readyNs_ <= now) {
        readyNs_ = kNever;
        isr_ |= kIsrAdrdy;
    }
    if (calibrationDoneNs_ <= now) {
        calibrationDoneNs_ = kNever;
        cr_ &= ~kCrAdcal;
        dr_ = kCalibrationFactor;
    }
    // One call may cover several conversions, as each may start the next. The loop ends because
    // every conversion takes at least 1 ns.
    while (converting_ && doneNs_ <= now) {
        finishConversion();
    }
}

uint64_t Adc::nextEventCycle() const {
    uint64_t next = kNever;
    for (uint64_t ns : {readyNs_, calibrationDoneNs_, converting_ ? doneNs_ : kNever}) {
        if (ns != kNever) {
            const uint64_t cycle = machine_.cycleAtNs(ns);
            next = cycle < next ? cycle : next;
        }
    }
    return next;
}

uint32_t Adc::peek32(uint32_t offset) {
    switch (offset) {
        case 0x00:
            return isr_;
        case 0x04:
            return ier_;
        case 0x08:
            return cr_;
        case 0x0C:
            return cfgr1_;
        case 0x10:
            return cfgr2_;
        case 0x14:
            return smpr_;
        case 0x20:
            return tr_;
        case 0x28:
            return chselr_;
        case 0x40:
            return dr_;
        case 0x308:
            return ccr_;
        default:
            return 0;
    }
}

// Shares peek32() for the value, which stays free of side effects for accesses that only need the
// current contents.
uint32_t Adc::read32(uint32_t offset) {
    const uint32_t value = peek32(offset);
    if (offset == 0x40) {
        isr_ &= ~kIsrEoc;  // reading the data clears end of conversion
    }
    return value;
}

void Adc::write32(uint32_t offset, uint32_t value) {
    const uint64_t now = machine_.eventNs();
    switch (offset) {
        case 0x00:
            // Writing 1 clears a flag and writing 0 leaves it, so 0x04 clears EOC alone.
            isr_ &= ~(value & 0x9Fu);
            break;
        case 0x04:
            ier_ = value & 0x9Fu;
            break;
        case 0x08: {
            // Control bits are set by software and cleared by the hardware.
            const bool enabled = (cr_ & kCrAden) != 0;
            if ((value & kCrAdcal) != 0 && !enabled && (cr_ & kCrAdcal) == 0) {
                const uint32_t hz = clockHz();
                if (hz != 0) {
                    cr_ |= kCrAdcal;
                    calibrationDoneNs_ =
                        now + (kCalibrationCycles * 1'000'000'000ull + hz - 1) / hz;
                }
            }
            // Comes after the calibration step: a write with both bits starts the calibration, and
            // the enable is then refused.
            if ((value & kCrAden) != 0 && !enabled && (cr_ & kCrAdcal) == 0) {
                cr_ |= kCrAden;
                readyNs_ = clockHz() != 0 ? now + kStabilisationNs : kNever;
            }
            // The conversion in progress is dropped without a result or a flag. ADSTP itself is
            // not stored, so it reads back as 0.
            if ((value & kCrAdstp) != 0 && (cr_ & kCrAdstart) != 0) {
                cr_ &= ~kCrAdstart;
                converting_ = false;
                sequenceActive_ = false;
                channel_ = -1;
                doneNs_ = kNever;
            }
            // `enabled` is the state before this write, so ADDIS has no effect on a converter
            // enabled by the same write. ADSTP is handled first, so stopping and disabling can
            // share one write.
            if ((value & kCrAddis) != 0 && enabled && (cr_ & kCrAdstart) == 0) {
                cr_ &= ~(kCrAden | kCrAddis);
                readyNs_ = kNever;
            }
            if ((value & kCrAdstart) != 0 && (cr_ & kCrAden) != 0 && (cr_ & kCrAdstart) == 0 &&
                (value & (kCrAddis | kCrAdstp)) == 0) {
                cr_ |= kCrAdstart;
                // With a hardware trigger selected ADSTART only arms the converter, and trigger()
                // starts the sequence.
                if (((cfgr1_ >> 10) & 3u) == 0) {
                    startConversion(now);
                }
            }
            break;
        }
        case 0x0C:
            cfgr1_ = value & 0x7CC1FFFFu;
            break;
        case 0x10:
            cfgr2_ = value & 0xC0000000u;
            break;
        case 0x14:
            smpr_ = value & 7u;
            break;
        case 0x20:
            tr_ = value & 0x0FFF0FFFu;
            break;
        case 0x28:
            chselr_ = value & 0x7FFFFu;
            break;
        case 0x308:
            ccr_ = value & (7u << 22);
            break;
        default:
            break;
    }
}

}  // namespace sim
