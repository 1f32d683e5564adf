// The machine's virtual clock: the cycle-to-time relation, which changes with HCLK,
// and the clock tree and gates that the RCC model reports.
//
// Time is kept in segments of constant HCLK: a segment starts at a cycle and a time,
// and within it ns = cycles * 1e9 / HCLK. A change of HCLK starts a new segment at
// the cycle being processed, so the time of earlier cycles never moves.
#include <numeric>

#include "sim/Flash.h"
#include "sim/Machine.h"
#include "sim/Rcc.h"

namespace sim {

namespace {

constexpr uint64_t kNsPerSecond = 1'000'000'000ull;

}  // namespace

void Machine::setSegment(uint64_t cycle, uint64_t ns, uint32_t hclk) {
    segmentCycle_ = cycle;
    segmentNs_ = ns;
    hclk_ = hclk;
    ++segment_;
    const uint64_t common = std::gcd(kNsPerSecond, static_cast<uint64_t>(hclk));
    nsNum_ = kNsPerSecond / common;
    nsDen_ = hclk / common;
    nsFastCycles_ = UINT64_MAX / nsNum_;
    cycleFastNs_ = (UINT64_MAX - nsNum_) / nsDen_;
}

uint64_t Machine::nsAt(uint64_t cycle) const {
    if (cycle <= segmentCycle_) {
        return segmentNs_;
    }
    const uint64_t dc = cycle - segmentCycle_;
    if (dc <= nsFastCycles_) {
        return segmentNs_ + dc * nsNum_ / nsDen_;
    }
    const unsigned __int128 wide = dc;
    return segmentNs_ + static_cast<uint64_t>(wide * kNsPerSecond / hclk_);
}

uint64_t Machine::cycleAtNs(uint64_t ns) const {
    if (ns == kNever) {
        return kNever;
    }
    if (ns <= segmentNs_) {
        return segmentCycle_;
    }
    const uint64_t dn = ns - segmentNs_;
    unsigned __int128 dc = 0;
    if (dn <= cycleFastNs_) {
        dc = (dn * nsDen_ + nsNum_ - 1) / nsNum_;
    } else {
        const unsigned __int128 wide = dn;
        dc = (wide * hclk_ + kNsPerSecond - 1) / kNsPerSecond;
    }
    const unsigned __int128 at = dc + segmentCycle_;
    return at >= kNever ? kNever - 1 : static_cast<uint64_t>(at);
}

void Machine::setStartNs(uint64_t ns) {
    setSegment(cycle_, ns, hclk_);
}

void Machine::clockTreeChanged(const Clocks& clocks) {
    for (Scheduled* object : scheduled_) {
        if (object != rcc_.get()) {
            object->advance(stepCycle_);
        }
    }
    if (clocks.hclk != hclk_ && clocks.hclk != 0) {
        setSegment(stepCycle_, nsAt(stepCycle_), clocks.hclk);
    }
    clocks_ = clocks;
    scheduleChanged();
    checkFlashLatency();
}

void Machine::setClockGates(uint32_t ahb, uint32_t apb2, uint32_t apb1) {
    gates_[static_cast<int>(ClockGate::Ahb)] = ahb;
    gates_[static_cast<int>(ClockGate::Apb2)] = apb2;
    gates_[static_cast<int>(ClockGate::Apb1)] = apb1;
    for (Region& r : regions_) {
        r.quick = r.model != nullptr && r.eventDriven && clockEnabled(r.gate, r.gateBit);
    }
}

void Machine::checkFlashLatency() {
    if (flash_ && clocks_.sysclk > 24000000u && flash_->latency() == 0) {
        flashViolation_ = true;
    }
}

}  // namespace sim
