#include "sim/Iwdg.h"

#include "sim/Machine.h"
#include "sim/Rcc.h"

namespace sim {

namespace {

constexpr uint32_t kKeyReload = 0xAAAAu;
constexpr uint32_t kKeyStart = 0xCCCCu;
constexpr uint32_t kKeyAccess = 0x5555u;
constexpr uint64_t kLsiPeriodNs = 25'000;  // 40 kHz nominal

}  // namespace

void Iwdg::reset() {
    running_ = false;
    access_ = false;
    expired_ = false;
    pr_ = 0;
    rlr_ = 0xFFF;
    winr_ = 0xFFF;
    prActive_ = 0;
    rlrActive_ = 0xFFF;
    reloadNs_ = 0;
    reloadCycle_ = 0;
    reloadInCycles_ = false;
    scheduledCycle_ = kNever;
    prBusyNs_ = rlrBusyNs_ = winrBusyNs_ = 0;
}

uint64_t Iwdg::tickNs() const {
    return kLsiPeriodNs * (4ull << prActive_);
}

uint64_t Iwdg::reloadNs() const {
    return reloadInCycles_ ? machine_.nsAt(reloadCycle_) : reloadNs_;
}

uint64_t Iwdg::expiryNs() const {
    // The reset comes when the counter passes 0: reload + 1 ticks after the refresh.
    return reloadNs() + (static_cast<uint64_t>(rlrActive_) + 1) * tickNs();
}

void Iwdg::schedule() {
    scheduledCycle_ = running_ && !expired_ ? machine_.cycleAtNs(expiryNs()) : kNever;
    scheduledSegment_ = machine_.clockSegment();
}

void Iwdg::setHangAtNs(uint64_t ns) {
    hangNs_ = ns;
    hangCycle_ = machine_.cycleAtNs(ns);
    hangSegment_ = machine_.clockSegment();
}

uint64_t Iwdg::hangCycle() const {
    if (hangNs_ != kNever && hangSegment_ != machine_.clockSegment()) {
        hangCycle_ = machine_.cycleAtNs(hangNs_);
        hangSegment_ = machine_.clockSegment();
    }
    return hangNs_ == kNever ? kNever : hangCycle_;
}

bool Iwdg::hung() const {
    return hangNs_ != kNever && machine_.eventCycle() >= hangCycle();
}

uint64_t Iwdg::repeatableUntil(uint32_t offset, uint32_t value) const {
    if (offset != 0x00 || (value & 0xFFFFu) != kKeyReload) {
        return 0;
    }
    if (!running_ || hung()) {
        return kNever;  // the key changes nothing, now and later
    }
    if (winr_ < rlrActive_ || pr_ != prActive_ || rlr_ != rlrActive_) {
        return 0;  // a refresh can come too early, or takes new values
    }
    const uint64_t hang = hangCycle();
    return hang == kNever ? kNever : hang - 1;
}

uint32_t Iwdg::counter() const {
    if (!running_) {
        return rlrActive_;
    }
    const uint64_t elapsed = (machine_.nowNs() - reloadNs()) / tickNs();
    return elapsed >= rlrActive_ ? 0 : static_cast<uint32_t>(rlrActive_ - elapsed);
}

void Iwdg::reload() {
    const uint32_t pr = pr_ > 6 ? 6 : pr_;
    const bool shorter = pr < prActive_ || rlr_ < rlrActive_;
    prActive_ = pr;
    rlrActive_ = rlr_;
    reloadCycle_ = machine_.eventCycle();
    reloadInCycles_ = true;
    if (shorter) {
        schedule();  // the expiry may now come before the cycle scheduled so far
    }
}

void Iwdg::advance(uint64_t toCycle) {
    // Converted while the cycle still belongs to the current clock segment: a clock
    // change advances every model first.
    if (reloadInCycles_) {
        reloadNs_ = machine_.nsAt(reloadCycle_);
        reloadInCycles_ = false;
    }
    if (!running_ || expired_) {
        return;
    }
    if (machine_.nsAt(toCycle) >= expiryNs()) {
        expired_ = true;
        machine_.requestReset(ResetCause::Watchdog);
    }
    schedule();
}

uint64_t Iwdg::nextEventCycle() const {
    if (!running_ || expired_) {
        return kNever;
    }
    if (scheduledSegment_ != machine_.clockSegment()) {
        // HCLK changed since: the cycle of the expiry moved.
        scheduledCycle_ = machine_.cycleAtNs(expiryNs());
        scheduledSegment_ = machine_.clockSegment();
    }
    return scheduledCycle_;
}

uint32_t Iwdg::read32(uint32_t offset) {
    const uint64_t now = offset == 0x0C ? machine_.eventNs() : 0;
    switch (offset) {
        case 0x04:
            return pr_;
        case 0x08:
            return rlr_;
        case 0x0C:
            return (now < prBusyNs_ ? 1u : 0u) | (now < rlrBusyNs_ ? 2u : 0u) |
                   (now < winrBusyNs_ ? 4u : 0u);
        case 0x10:
            return winr_;
        default:
            return 0;  // KR is write-only
    }
}

void Iwdg::write32(uint32_t offset, uint32_t value) {
    // The time only for the registers that need it: key writes come on every pass
    // of a main loop.
    const uint64_t now = offset != 0x00 ? machine_.eventNs() : 0;
    switch (offset) {
        case 0x00:
            switch (value & 0xFFFFu) {
                case kKeyStart:
                    // Like every key but the access key, the start key ends write
                    // access to PR, RLR and WINR.
                    access_ = false;
                    if (!running_) {
                        running_ = true;
                        machine_.rcc().forceLsiOn();
                        reload();
                        schedule();
                    }
                    break;
                case kKeyAccess:
                    access_ = true;
                    break;
                case kKeyReload:
                    access_ = false;
                    if (hung()) {
                        // The hung main loop never gets here; the key changes nothing.
                        scheduleUnchanged();
                        break;
                    }
                    // The count never exceeds the reload value: with the window at or
                    // above it (disabled), no need to work the count out.
                    if (running_ && winr_ < rlrActive_ && counter() > winr_) {
                        // Refreshed before the window opened.
                        expired_ = true;
                        machine_.requestReset(ResetCause::Watchdog);
                    } else if (running_ && pr_ == prActive_ && rlr_ == rlrActive_ &&
                               scheduledSegment_ == machine_.clockSegment()) {
                        // The refresh of every main-loop pass: the same period from
                        // now, so the expiry only moves later and the scheduled cycle
                        // stays valid.
                        reloadCycle_ = machine_.eventCycle();
                        reloadInCycles_ = true;
                        scheduleUnchanged();
                    } else if (running_) {
                        reload();
                    }
                    break;
                default:
                    access_ = false;
                    break;
            }
            break;
        case 0x04:
            if (access_ && now >= prBusyNs_) {
                pr_ = value & 7u;
                prBusyNs_ = now + kUpdateNs;
            }
            break;
        case 0x08:
            if (access_ && now >= rlrBusyNs_) {
                rlr_ = value & 0xFFFu;
                rlrBusyNs_ = now + kUpdateNs;
            }
            break;
        case 0x10:
            if (access_ && now >= winrBusyNs_) {
                winr_ = value & 0xFFFu;
                winrBusyNs_ = now + kUpdateNs;
                if (running_) {
                    reload();  // a window write also reloads the counter
                }
            }
            break;
        default:
            break;
    }
}

}  // namespace sim
