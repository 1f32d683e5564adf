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
    prBusyNs_ = rlrBusyNs_ = winrBusyNs_ = 0;
}

uint64_t Iwdg::tickNs() const {
    return kLsiPeriodNs * (4ull << prActive_);
}

uint32_t Iwdg::counter() const {
    if (!running_) {
        return rlrActive_;
    }
    const uint64_t elapsed = (machine_.nowNs() - reloadNs_) / tickNs();
    return elapsed >= rlrActive_ ? 0 : static_cast<uint32_t>(rlrActive_ - elapsed);
}

void Iwdg::reload() {
    prActive_ = pr_ > 6 ? 6 : pr_;
    rlrActive_ = rlr_;
    reloadNs_ = machine_.eventNs();
}

void Iwdg::advance(uint64_t toCycle) {
    if (!running_ || expired_) {
        return;
    }
    // The reset comes when the counter passes 0: reload + 1 ticks after the refresh.
    const uint64_t expiry = reloadNs_ + (static_cast<uint64_t>(rlrActive_) + 1) * tickNs();
    if (machine_.nsAt(toCycle) >= expiry) {
        expired_ = true;
        machine_.requestReset(ResetCause::Watchdog);
    }
}

uint64_t Iwdg::nextEventCycle() const {
    if (!running_ || expired_) {
        return kNever;
    }
    return machine_.cycleAtNs(reloadNs_ + (static_cast<uint64_t>(rlrActive_) + 1) * tickNs());
}

uint32_t Iwdg::read32(uint32_t offset) {
    const uint64_t now = machine_.eventNs();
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
    const uint64_t now = machine_.eventNs();
    switch (offset) {
        case 0x00:
            switch (value & 0xFFFFu) {
                case kKeyStart:
                    if (!running_) {
                        running_ = true;
                        machine_.rcc().forceLsiOn();
                        reload();
                    }
                    break;
                case kKeyAccess:
                    access_ = true;
                    break;
                case kKeyReload:
                    access_ = false;
                    if (running_ && counter() > winr_) {
                        // Refreshed before the window opened.
                        expired_ = true;
                        machine_.requestReset(ResetCause::Watchdog);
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
