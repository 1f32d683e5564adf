/*
 * Simulates a timer with prescaler, repetition counter, compare channels and complementary
 * outputs. advance() turns cycles into timer clock ticks, countTicks() divides them by the
 * prescaler, and stepCounter() moves the counter in stretches that end at most at the next
 * overflow. An overflow may lead to updateEvent(), which copies the preloaded registers into the
 * active ones that the counting works with. After each stretch and each register write
 * refreshOutputs() derives the pin levels and reports a change to the machine. nextEventCycle()
 * uses the same distances to tell when the timer next needs attention.
 */
#include "sim/Timer.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint32_t kCr1Cen = 1u << 0;
constexpr uint32_t kCr1Udis = 1u << 1;
constexpr uint32_t kCr1Urs = 1u << 2;
constexpr uint32_t kCr1Opm = 1u << 3;
constexpr uint32_t kCr1Dir = 1u << 4;
constexpr uint32_t kCr1Arpe = 1u << 7;
constexpr uint32_t kSrUif = 1u << 0;
constexpr uint32_t kSrBif = 1u << 7;
constexpr uint32_t kEgrUg = 1u << 0;
constexpr uint32_t kEgrBg = 1u << 7;
constexpr uint32_t kBdtrOssi = 1u << 10;
constexpr uint32_t kBdtrOssr = 1u << 11;
constexpr uint32_t kBdtrMoe = 1u << 15;
// These two are values of the three-bit MMS field in CR2, not bit masks.
constexpr uint32_t kMmsUpdate = 2u;
constexpr uint32_t kMmsReset = 0u;

}  // namespace

void Timer::reset() {
    cr1_ = cr2_ = smcr_ = dier_ = sr_ = ccer_ = cnt_ = psc_ = rcr_ = bdtr_ = dcr_ = or_ = 0;
    ccmr_[0] = ccmr_[1] = 0;
    // Both the preloaded and the active reload value start at full range, as an active value of 0
    // would keep the counter from running.
    arr_ = 0xFFFF;
    for (uint32_t& ccr : ccr_) {
        ccr = 0;
    }
    for (uint32_t& ccr : ccrActive_) {
        ccr = 0;
    }
    pscActive_ = 0;
    arrActive_ = 0xFFFF;
    rcrActive_ = 0;
    pscCount_ = 0;
    repCount_ = 0;
    countingDown_ = false;
    outputs_ = 0;
    driven_ = 0;
    refs_ = 0;
    ticks_.restart(machine_.eventCycle());
}

// The counter needs its enable bit, a reload value other than 0 and its bus clock. Timer 1 has its
// own clock gate bit; every other number uses bit 18.
bool Timer::running() const {
    const uint32_t gate = number_ == 1 ? 1u << 11 : 1u << 18;
    return (cr1_ & kCr1Cen) != 0 && arrActive_ != 0 && machine_.clockEnabled(ClockGate::Apb2, gate);
}

// The distance is in counter steps, after the prescaler. It is at least 1, which stepCounter()
// relies on to make progress.
uint64_t Timer::ticksToNextOverflow() const {
    const uint64_t arr = arrActive_;
    const uint64_t cnt = cnt_;
    if (centre()) {
        // A centre-aligned count turns at 0 and at ARR and stays on neither for an extra step:
        // with ARR 10, going up from 3 takes 7 steps. On the turning point itself the answer is 1.
        return countingDown_ ? (cnt == 0 ? 1 : cnt) : (cnt >= arr ? 1 : arr - cnt);
    }
    if (down()) {
        // The value 0 lasts a full step before the counter wraps to ARR, hence the extra one.
        return cnt + 1;
    }
    // From 3 with ARR 10 this gives 8 steps, seven to reach 10 and one to wrap to 0. A counter
    // already above ARR misses it and runs on to the 16-bit wrap.
    return cnt > arr ? 0x10000 - cnt : arr - cnt + 1;
}

uint64_t Timer::ticksToNextCompare() const {
    uint64_t best = kNever;
    for (int ch = 0; ch < channels_; ++ch) {
        const uint32_t mode = (ccmr_[ch / 2] >> (8 * (ch % 2))) & 3u;
        // The mask 5 covers the main and the complementary enable bit of the channel. A channel
        // with neither output nor interrupt enabled needs no event of its own.
        const bool watched = ((ccer_ >> (4 * ch)) & 5u) != 0 || ((dier_ >> (ch + 1)) & 1u) != 0;
        if (mode != 0 || !watched) {
            continue;
        }
        const uint64_t ccr = ccrActive_[ch];
        uint64_t steps = kNever;
        const bool goingDown = centre() ? countingDown_ : down();
        // Only a match ahead in the present direction counts. One that lies beyond the overflow is
        // found later, because the overflow is an event too and the search starts again from
        // there.
        if (!goingDown && ccr > cnt_ && ccr <= arrActive_) {
            steps = ccr - cnt_;
        } else if (goingDown && ccr < cnt_) {
            steps = cnt_ - ccr;
        }
        best = std::min(best, steps);
    }
    return best;
}

uint64_t Timer::ticksToNextEvent() const {
    const uint64_t steps = std::min(ticksToNextOverflow(), ticksToNextCompare());
    const uint64_t prescale = static_cast<uint64_t>(pscActive_) + 1;
    // Ticks already gathered in the prescaler come off: 3 steps with a prescaler of 8 and 5 ticks
    // gathered leave 24 - 5 = 19. The overflow distance is always finite, so steps is never kNever
    // and the product stays small.
    return steps * prescale - pscCount_;
}

uint64_t Timer::nextEventCycle() const {
    if (!running()) {
        return kNever;
    }
    const Clocks& clocks = machine_.clocks();
    return ticks_.cycleAfter(ticksToNextEvent(), clocks.timclk, clocks.hclk);
}

void Timer::advance(uint64_t toCycle) {
    const Clocks& clocks = machine_.clocks();
    const bool run = running();
    const uint64_t ticks = ticks_.advance(toCycle, run ? clocks.timclk : 0, clocks.hclk);
    if (run && ticks != 0) {
        countTicks(ticks);
    }
}

void Timer::countTicks(uint64_t ticks) {
    const uint64_t prescale = static_cast<uint64_t>(pscActive_) + 1;
    const uint64_t total = pscCount_ + ticks;
    // The remainder is kept for the next call, so the result does not depend on how time is cut
    // up: 5 gathered ticks and 19 new ones make exactly 3 steps of 8.
    pscCount_ = static_cast<uint32_t>(total % prescale);
    stepCounter(total / prescale);
}

void Timer::stepCounter(uint64_t steps) {
    // running() is asked again on each pass, since an overflow can clear the enable bit in
    // one-pulse mode or load a reload value of 0.
    while (steps > 0 && running()) {
        const uint64_t toOverflow = ticksToNextOverflow();
        const bool goingDown = centre() ? countingDown_ : down();
        const uint64_t move = std::min(steps, toOverflow);
        const uint32_t from = cnt_;
        if (move < toOverflow) {
            cnt_ =
                goingDown ? cnt_ - static_cast<uint32_t>(move) : cnt_ + static_cast<uint32_t>(move);
        } else if (centre()) {
            // The turning point is set directly from the active reload value, before overflow()
            // below can replace that value.
            cnt_ = countingDown_ ? 0 : arrActive_;
        } else {
            cnt_ = down() ? arrActive_ : 0;
        }
        // Compare flags for every channel whose value the counter reached.
        for (int ch = 0; ch < channels_; ++ch) {
            const uint32_t ccr = ccrActive_[ch];
            const bool hit = goingDown
                                 ? (ccr < from && ccr >= cnt_) || (cnt_ > from && ccr == cnt_)
                                 : (ccr > from && ccr <= cnt_) || (cnt_ < from && ccr == cnt_);
            if (hit) {
                // Bit 0 of the status register is the update flag, so the channel with index 0
                // uses bit 1.
                sr_ |= 1u << (ch + 1);
            }
        }
        steps -= move;
        if (move == toOverflow) {
            if (centre()) {
                // The direction turns before overflow() and refreshOutputs() run, so the PWM
                // comparison already sees the new direction.
                countingDown_ = !countingDown_;
            }
            overflow();
        }
        refreshOutputs();
    }
}

// A repetition count of N lets N overflows pass and acts on the one after, so RCR 2 gives an
// update on every third. In centre-aligned mode both turning points count.
void Timer::overflow() {
    if (repCount_ != 0) {
        --repCount_;
        // Leaving here also skips the one-pulse stop, so such a timer runs until its repetitions
        // are used up.
        return;
    }
    if ((cr1_ & kCr1Udis) == 0) {
        updateEvent(false);
    }
    // The stop does not depend on UDIS: the counter halts even when the update event is
    // suppressed.
    if ((cr1_ & kCr1Opm) != 0) {
        cr1_ &= ~kCr1Cen;
    }
}

void Timer::restartCounter() {
    // A down counter starts from the active reload value. updateEvent() therefore loads that value
    // first and calls this afterwards.
    cnt_ = (down() && !centre()) ? arrActive_ : 0;
    countingDown_ = false;
    pscCount_ = 0;
}

// Makes the preloaded values active all at once, so period, duty cycle and prescaler change
// together. An overflow leaves the counter alone, as stepCounter() has already placed it; a
// software update restarts it.
void Timer::updateEvent(bool fromSoftware) {
    pscActive_ = psc_;
    arrActive_ = arr_;
    rcrActive_ = rcr_;
    repCount_ = rcr_;
    for (int ch = 0; ch < channels_; ++ch) {
        ccrActive_[ch] = ccr_[ch];
    }
    if (fromSoftware) {
        restartCounter();
    }
    // URS hides the flag only for an update made by software; one from an overflow sets it
    // regardless.
    if (!fromSoftware || (cr1_ & kCr1Urs) == 0) {
        sr_ |= kSrUif;
    }
    const uint32_t mms = (cr2_ >> 4) & 7u;
    // In update mode each update event triggers, in reset mode only the one from the UG bit. Only
    // timer 1 passes its trigger on.
    if (number_ == 1 && (mms == kMmsUpdate || (fromSoftware && mms == kMmsReset))) {
        machine_.trigger(TriggerSource::Tim1Trgo);
    }
}

// The channel number starts at 1 here, unlike the index used in the loops of this class.
bool Timer::reference(int channel) const {
    const int ch = channel - 1;
    const uint32_t mode = (ccmr_[ch / 2] >> (4 + 8 * (ch % 2))) & 7u;
    const bool goingDown = centre() ? countingDown_ : down();
    const uint32_t ccr = ccrActive_[ch];
    switch (mode) {
        case 4:
            return false;
        case 5:
            return true;
        case 6:
            // With a compare value of 4, counting up is active for 0 to 3 and counting down for 4
            // to 0. Mode 7 is the exact inverse.
            return goingDown ? cnt_ <= ccr : cnt_ < ccr;
        case 7:
            return goingDown ? cnt_ > ccr : cnt_ >= ccr;
        default:
            return (refs_ >> ch) & 1u;  // frozen: keep the last level
    }
}

PinState Timer::output(int channel, bool complementary) const {
    if (channel < 1 || channel > channels_) {
        return PinState::Floating;
    }
    // Each channel has two neighbouring bits, main then complementary: channel 2 complementary is
    // bit 3. refreshOutputs() fills driven_ and outputs_ in the same layout.
    const unsigned bit = 2u * static_cast<unsigned>(channel - 1) + (complementary ? 1u : 0u);
    if (((driven_ >> bit) & 1u) == 0) {
        return PinState::Floating;
    }
    return ((outputs_ >> bit) & 1u) != 0 ? PinState::High : PinState::Low;
}

// The output control of a channel with break feature (dead time not modelled):
//   MOE set: an enabled output follows OCxREF with its polarity (the complementary
//     one the inverse while both run); a disabled one floats, unless OSSR is set and
//     its partner runs, which holds it at its inactive level (its polarity bit).
//   MOE clear: both float, unless OSSI is set and one of them is enabled, which
//     holds both at their idle levels (OISx, OISxN).
void Timer::refreshOutputs() {
    // The new state is built in locals, because reference() still reads the old refs_ for frozen
    // channels and the old pin state is needed for the comparison at the end.
    uint8_t outputs = 0;
    uint8_t driven = 0;
    uint8_t refs = 0;
    const bool moe = (bdtr_ & kBdtrMoe) != 0;
    const bool ossr = (bdtr_ & kBdtrOssr) != 0;
    const bool ossi = (bdtr_ & kBdtrOssi) != 0;
    for (int ch = 0; ch < channels_; ++ch) {
        const uint32_t bits = ccer_ >> (4 * ch);
        const bool hasComplementary = ch < 3;
        const bool cce = (bits & 1u) != 0;
        const bool ccp = (bits & 2u) != 0;
        const bool ccne = (bits & 4u) != 0 && hasComplementary;
        const bool ccnp = (bits & 8u) != 0;
        const bool isOutput = ((ccmr_[ch / 2] >> (8 * (ch % 2))) & 3u) == 0;
        // A channel set up as an input has no reference and counts as low.
        const bool ref = isOutput && reference(ch + 1);
        refs = static_cast<uint8_t>(ref ? refs | (1u << ch) : refs);
        bool main = false;
        bool comp = false;
        bool mainDriven = false;
        bool compDriven = false;
        if (moe) {
            mainDriven = cce || (ossr && ccne);
            compDriven = ccne || (ossr && cce && hasComplementary);
            // Comparing with the polarity bit inverts the level when that bit is set. If the
            // output is driven without being enabled, the polarity bit alone gives the inactive
            // level.
            main = cce ? ref != ccp : ccp;
            // With both outputs on, a high reference and no inversion, main is high and
            // complementary low. With only the complementary one enabled it follows the reference
            // directly.
            comp = ccne ? (cce ? !ref : ref) != ccnp : ccnp;
        } else if (ossi && (cce || ccne)) {
            mainDriven = true;
            compDriven = hasComplementary;
            // The idle levels lie in pairs from bit 8 of CR2: index 1 uses bits 10 and 11.
            main = ((cr2_ >> (8 + 2 * ch)) & 1u) != 0;
            comp = ((cr2_ >> (9 + 2 * ch)) & 1u) != 0;
        }
        const auto mainBit = static_cast<uint8_t>(1u << (2 * ch));
        const auto compBit = static_cast<uint8_t>(1u << (2 * ch + 1));
        if (mainDriven) {
            driven = static_cast<uint8_t>(driven | mainBit);
            outputs = main ? static_cast<uint8_t>(outputs | mainBit) : outputs;
        }
        if (compDriven) {
            driven = static_cast<uint8_t>(driven | compBit);
            outputs = comp ? static_cast<uint8_t>(outputs | compBit) : outputs;
        }
    }
    refs_ = refs;
    // The machine is told only about a real change, so calling this after every register write
    // causes no needless pin updates.
    if (outputs != outputs_ || driven != driven_) {
        outputs_ = outputs;
        driven_ = driven;
        machine_.alternateOutputsChanged();
    }
}

uint32_t Timer::peek32(uint32_t offset) {
    switch (offset) {
        case 0x00:
            // In centre-aligned mode the direction bit shows the live direction, not what was last
            // written.
            return centre() ? (cr1_ & ~kCr1Dir) | (countingDown_ ? kCr1Dir : 0) : cr1_;
        case 0x04:
            return cr2_;
        case 0x08:
            return smcr_;
        case 0x0C:
            return dier_;
        case 0x10:
            return sr_;
        case 0x18:
            return ccmr_[0];
        case 0x1C:
            return ccmr_[1];
        case 0x20:
            return ccer_;
        case 0x24:
            return cnt_;
        case 0x28:
            return psc_;
        case 0x2C:
            return arr_;
        case 0x30:
            return rcr_;
        case 0x34:
        case 0x38:
        case 0x3C:
        case 0x40: {
            const int ch = static_cast<int>((offset - 0x34) / 4);
            return ch < channels_ ? ccr_[ch] : 0;
        }
        case 0x44:
            return bdtr_;
        case 0x48:
            return dcr_;
        case 0x50:
            return or_;
        default:
            return 0;
    }
}

uint32_t Timer::read32(uint32_t offset) {
    return peek32(offset);
}

void Timer::write32(uint32_t offset, uint32_t value) {
    switch (offset) {
        case 0x00: {
            const bool wasCounting = (cr1_ & kCr1Cen) != 0;
            cr1_ = value & 0x3FFu;
            // Leaving centre-aligned mode forgets the direction, so a later return to it begins by
            // counting up.
            if (!centre()) {
                countingDown_ = false;
            }
            // A centre-aligned counter that starts from 0 leaves the point where it
            // underflows: the start counts as an underflow for a repetition count
            // loaded while it stood still (no update event of its own). So an odd
            // RCR written before the start puts the update on the overflow; one
            // written while the counter runs is loaded by the next update and keeps
            // that update's phase, which is the underflow when it comes from one.
            if (!wasCounting && (cr1_ & kCr1Cen) != 0 && centre() && cnt_ == 0 && !countingDown_ &&
                repCount_ != 0) {
                // With RCR 1 loaded by UG, the start takes repCount_ from 1 to 0. The first turn
                // at the top then gives the update, and so does every later turn at the top.
                --repCount_;
            }
            break;
        }
        case 0x04:
            cr2_ = value & 0x7FFDu;
            break;
        case 0x08:
            smcr_ = value & 0xFFF7u;
            break;
        case 0x0C:
            dier_ = value & 0x7FFFu;
            break;
        case 0x10:
            sr_ &= value;  // flags clear on writing 0
            break;
        case 0x14:
            if ((value & kEgrUg) != 0 && (cr1_ & kCr1Udis) != 0) {
                // No update event: the counter and the prescaler start again, the
                // preloaded registers and the flags stay as they are. In reset mode
                // TRGO is the UG bit itself.
                restartCounter();
                if (number_ == 1 && ((cr2_ >> 4) & 7u) == kMmsReset) {
                    machine_.trigger(TriggerSource::Tim1Trgo);
                }
            } else if ((value & kEgrUg) != 0) {
                updateEvent(true);
            }
            // The mask limits software-generated flags to channels that exist, plus bit 6. For 4
            // channels (2 << 4) - 2 is 30, which is bits 1 to 4.
            sr_ |= value & (((2u << channels_) - 2) | (1u << 6));
            if ((value & kEgrBg) != 0) {
                sr_ |= kSrBif;
                // Clearing MOE sends the outputs to their idle levels or lets them float, through
                // the refresh at the end of this method.
                bdtr_ &= ~kBdtrMoe;
            }
            break;
        case 0x18:
            ccmr_[0] = value & 0xFFFFu;
            break;
        case 0x1C:
            ccmr_[1] = channels_ > 2 ? value & 0xFFFFu : 0;
            break;
        case 0x20:
            ccer_ = value & 0xFFFFu;
            break;
        case 0x24:
            cnt_ = value & 0xFFFFu;
            break;
        case 0x28:
            // The prescaler has no direct path: it takes effect only when updateEvent() copies it.
            // The repetition count below works the same way.
            psc_ = value & 0xFFFFu;
            break;
        case 0x2C:
            arr_ = value & 0xFFFFu;
            // Without ARPE the new period applies at once. If the counter is already beyond it,
            // ticksToNextOverflow() lets it run on to the 16-bit wrap.
            if ((cr1_ & kCr1Arpe) == 0) {
                arrActive_ = arr_;
            }
            break;
        case 0x30:
            rcr_ = value & 0xFFu;
            break;
        case 0x34:
        case 0x38:
        case 0x3C:
        case 0x40: {
            const int ch = static_cast<int>((offset - 0x34) / 4);
            if (ch < channels_) {
                ccr_[ch] = value & 0xFFFFu;
                // The preload bit is bit 3 for the first channel of a register and bit 11 for the
                // second. When it is set, the value waits for the next update event.
                const bool preload = ((ccmr_[ch / 2] >> (3 + 8 * (ch % 2))) & 1u) != 0;
                if (!preload) {
                    ccrActive_[ch] = ccr_[ch];
                }
            }
            break;
        }
        case 0x44:
            bdtr_ = value & 0xFFFFu;
            break;
        case 0x48:
            dcr_ = value & 0x1F1Fu;
            break;
        case 0x50:
            or_ = value;
            break;
        default:
            break;
    }
    refreshOutputs();
}

}  // namespace sim
