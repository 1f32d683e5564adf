/*
 * Models the clock controller: register writes start or stop oscillators and the PLL, and the
 * resulting frequencies go to the machine. A start sets a deadline in nanoseconds, which
 * nextEventCycle() turns into a cycle for the scheduler; advance() then marks the source ready.
 * Both paths end in update(), which completes a pending system clock switch and publishes what
 * compute() derives from the registers and ready flags. Ready and status bits live outside the
 * stored register words and are merged in on reads.
 */
#include "sim/Rcc.h"

#include "sim/Iwdg.h"
#include "sim/Machine.h"

namespace sim {

namespace {

constexpr uint32_t kCrHsiOn = 1u << 0;
constexpr uint32_t kCrHsiRdy = 1u << 1;
constexpr uint32_t kCrHseOn = 1u << 16;
constexpr uint32_t kCrPllOn = 1u << 24;
constexpr uint32_t kCrPllRdy = 1u << 25;
constexpr uint32_t kCfgrSw = 3u;
constexpr uint32_t kCfgrPllFields = 0x7Fu << 15;  // PLLSRC, PLLXTPRE, PLLMUL[3:0]
// PLLXTPRE in CFGR is not a bit of its own: it is PREDIV[0] of CFGR2 seen from CFGR.
constexpr uint32_t kCfgrPllXtpre = 1u << 17;
constexpr uint32_t kCsrLsiOn = 1u << 0;
constexpr uint32_t kCsrLsiRdy = 1u << 1;
constexpr uint32_t kCsrRmvf = 1u << 24;
constexpr uint32_t kCsrResetFlags = 0xFFu << 24;
constexpr uint32_t kCr2Hsi14On = 1u << 0;
constexpr uint32_t kCr2Hsi14Rdy = 1u << 1;
constexpr uint32_t kCr2Hsi48On = 1u << 16;
constexpr uint32_t kCr2Hsi48Rdy = 1u << 17;
constexpr uint32_t kHsiHz = 8000000;
constexpr uint32_t kHsi48Hz = 48000000;
constexpr uint32_t kLsiHz = 40000;
constexpr uint32_t kHsi14Hz = 14000000;

// Bit 3 turns division on and the low bits pick from the table, which has no 32: 11 gives 16 and
// 12 gives 64.
uint32_t ahbDivider(uint32_t hpre) {
    static constexpr uint32_t kDividers[8] = {2, 4, 8, 16, 64, 128, 256, 512};
    return (hpre & 8u) != 0 ? kDividers[hpre & 7u] : 1;
}

// Bit 2 turns division on: 3 gives 1, 4 gives 2 and 7 gives 16.
uint32_t apbDivider(uint32_t ppre) {
    return (ppre & 4u) != 0 ? 2u << (ppre & 3u) : 1;
}

}  // namespace

// Leaves resetFlags_ alone, so the cause given to setResetCause() does not depend on which of the
// two runs first.
void Rcc::reset() {
    cr_ = kCrHsiOn | (16u << 3) | (0x68u << 8);
    cfgr_ = 0;
    cir_ = 0;
    apb2rstr_ = apb1rstr_ = ahbrstr_ = 0;
    ahbenr_ = (1u << 2) | (1u << 4);  // SRAM and flash interface clocks
    apb2enr_ = apb1enr_ = 0;
    bdcr_ = 0;
    csr_ = 0;
    cfgr2_ = cfgr3_ = 0;
    cr2_ = 16u << 3;
    sws_ = 0;
    pllRdy_ = lsiRdy_ = hsi14Rdy_ = hsi48Rdy_ = false;
    // kNever stands for no start under way; advance() and nextEventCycle() rely on it.
    pllReadyNs_ = lsiReadyNs_ = hsi14ReadyNs_ = hsi48ReadyNs_ = kNever;
    machine_.setClockGates(ahbenr_, apb2enr_, apb1enr_);
    update();
}

void Rcc::setResetCause(ResetCause cause) {
    switch (cause) {
        case ResetCause::PowerOn:
            resetFlags_ = 1u << 27 | 1u << 26;
            break;
        case ResetCause::Watchdog:
            resetFlags_ = 1u << 29 | 1u << 26;
            break;
        case ResetCause::Software:
            resetFlags_ = 1u << 28 | 1u << 26;
            break;
        case ResetCause::Pin:
            resetFlags_ = 1u << 26;
            break;
    }
}

// Turns LSI on without a register write. The new deadline lies outside the normal write path, so
// the machine is told that its schedule changed. Does nothing if the on bit is already set.
void Rcc::forceLsiOn() {
    if ((csr_ & kCsrLsiOn) == 0) {
        csr_ |= kCsrLsiOn;
        if (!lsiRdy_) {
            lsiReadyNs_ = machine_.eventNs() + kLsiStartNs;
            machine_.scheduleChanged();
        }
    }
}

// Returns 0 when the selected source is not running, which update() takes as a reason not to
// switch to the PLL.
uint32_t Rcc::pllInputHz() const {
    const uint32_t prediv = (cfgr2_ & 0xFu) + 1;
    if (chip_ == Chip::F051) {
        // One source bit: HSI / 2 or HSE / PREDIV; there is no crystal on the board.
        return (cfgr_ & (1u << 16)) != 0 ? 0 : kHsiHz / 2;
    }
    switch ((cfgr_ >> 15) & 3u) {
        case 0:
            return kHsiHz / 2;
        case 1:
            return kHsiHz / prediv;
        case 2:
            return 0;  // HSE: no crystal
        default:
            return hsi48Rdy_ ? kHsi48Hz / prediv : 0;
    }
}

Clocks Rcc::compute() const {
    Clocks c;
    c.hsi = (cr_ & kCrHsiOn) != 0 ? kHsiHz : 0;
    const uint32_t mulField = (cfgr_ >> 18) & 0xFu;
    // Field 0 means times 2, and 14 and 15 both mean 16. With HSI / 2 as input, field 10 gives 4
    // MHz * 12 = 48 MHz.
    const uint32_t mul = mulField >= 14 ? 16 : mulField + 2;
    const uint32_t pll = pllRdy_ ? pllInputHz() * mul : 0;
    switch (sws_) {
        case 0:
            c.sysclk = c.hsi;
            break;
        case 2:
            c.sysclk = pll;
            break;
        case 3:
            c.sysclk = hsi48Rdy_ ? kHsi48Hz : 0;
            break;
        default:
            c.sysclk = 0;
            break;
    }
    c.hclk = c.sysclk / ahbDivider((cfgr_ >> 4) & 0xFu);
    const uint32_t apb = apbDivider((cfgr_ >> 8) & 7u);
    c.pclk = c.hclk / apb;
    // Timers run at twice the APB clock once that is divided: with hclk at 48 MHz and a divider of
    // 2, pclk is 24 MHz and timclk 48 MHz.
    c.timclk = apb == 1 ? c.pclk : 2 * c.pclk;
    c.hsi14 = hsi14Rdy_ ? kHsi14Hz : 0;
    c.lsi = lsiRdy_ ? kLsiHz : 0;
    auto usartClock = [&](uint32_t sw) -> uint32_t {
        switch (sw) {
            case 0:
                return c.pclk;
            case 1:
                return c.sysclk;
            case 2:
                return 0;  // LSE: no crystal
            default:
                return c.hsi;
        }
    };
    c.usart1 = usartClock(cfgr3_ & 3u);
    // Only the F072 has a clock selection for USART2 here; on the F051 it follows pclk.
    c.usart2 = chip_ == Chip::F072 ? usartClock((cfgr3_ >> 16) & 3u) : c.pclk;
    return c;
}

// Must run after any change to a clock register or ready flag. A program may select the PLL before
// it has locked: sws_ then keeps its old value, and the call from advance() at lock time makes the
// switch.
void Rcc::update() {
    // The switch happens once the selected source runs; until then SWS keeps the old.
    const uint32_t sw = cfgr_ & kCfgrSw;
    bool ready = false;
    switch (sw) {
        case 0:
            ready = (cr_ & kCrHsiOn) != 0;
            break;
        case 2:
            ready = pllRdy_ && pllInputHz() != 0;
            break;
        case 3:
            ready = chip_ == Chip::F072 && hsi48Rdy_;
            break;
        default:
            ready = false;
            break;
    }
    if (ready) {
        sws_ = sw;
    }
    // Published even if the switch did not happen, since dividers or peripheral clock selections
    // may have changed.
    machine_.clockTreeChanged(compute());
}

// Several sources can become ready in one step, so the flags are all set first and the tree is
// recomputed once. Each deadline is cleared as it is met; otherwise nextEventCycle() would go on
// reporting it.
void Rcc::advance(uint64_t toCycle) {
    const uint64_t now = machine_.nsAt(toCycle);
    bool changed = false;
    if (pllReadyNs_ <= now) {
        pllReadyNs_ = kNever;
        pllRdy_ = true;
        changed = true;
    }
    if (lsiReadyNs_ <= now) {
        lsiReadyNs_ = kNever;
        lsiRdy_ = true;
        changed = true;
    }
    if (hsi14ReadyNs_ <= now) {
        hsi14ReadyNs_ = kNever;
        hsi14Rdy_ = true;
        changed = true;
    }
    if (hsi48ReadyNs_ <= now) {
        hsi48ReadyNs_ = kNever;
        hsi48Rdy_ = true;
        changed = true;
    }
    if (changed) {
        update();
    }
}

uint64_t Rcc::nextEventCycle() const {
    uint64_t next = kNever;
    for (uint64_t ns : {pllReadyNs_, lsiReadyNs_, hsi14ReadyNs_, hsi48ReadyNs_}) {
        if (ns != kNever) {
            // Deadlines are kept in time, not cycles, and converted on each call, as start-up
            // times do not scale with the core clock.
            const uint64_t cycle = machine_.cycleAtNs(ns);
            next = cycle < next ? cycle : next;
        }
    }
    return next;
}

uint32_t Rcc::read32(uint32_t offset) {
    switch (offset) {
        case 0x00: {
            // HSI counts as ready as soon as it is on, while the PLL bit follows pllRdy_.
            uint32_t value = cr_ & ~(kCrHsiRdy | kCrPllRdy);
            if ((cr_ & kCrHsiOn) != 0) {
                value |= kCrHsiRdy;
            }
            if (pllRdy_) {
                value |= kCrPllRdy;
            }
            return value;
        }
        case 0x04:
            // SWS shows the source really in use, which can differ from the SW bits just written.
            return (cfgr_ & ~((3u << 2) | kCfgrPllXtpre)) | (sws_ << 2) | ((cfgr2_ & 1u) << 17);
        case 0x08:
            return cir_;
        case 0x0C:
            return apb2rstr_;
        case 0x10:
            return apb1rstr_;
        case 0x14:
            return ahbenr_;
        case 0x18:
            return apb2enr_;
        case 0x1C:
            return apb1enr_;
        case 0x20:
            return bdcr_;
        case 0x24:
            return (csr_ & ~(kCsrLsiRdy | kCsrResetFlags)) | (lsiRdy_ ? kCsrLsiRdy : 0) |
                   resetFlags_;
        case 0x28:
            return ahbrstr_;
        case 0x2C:
            return cfgr2_;
        case 0x30:
            return cfgr3_;
        case 0x34:
            return (cr2_ & ~(kCr2Hsi14Rdy | kCr2Hsi48Rdy)) | (hsi14Rdy_ ? kCr2Hsi14Rdy : 0) |
                   (hsi48Rdy_ ? kCr2Hsi48Rdy : 0) | (0x80u << 8);
        default:
            return 0;
    }
}

void Rcc::write32(uint32_t offset, uint32_t value) {
    const uint64_t now = machine_.eventNs();
    switch (offset) {
        case 0x00: {
            const bool pllIsSysclk = sws_ == 2;
            const bool hsiInUse = sws_ == 0 || (pllIsSysclk && pllInputHz() != 0);
            uint32_t next =
                value & (kCrHsiOn | (0x1Fu << 3) | kCrHseOn | (1u << 18) | (1u << 19) | kCrPllOn);
            // Bits 8 to 15 cannot be written and keep their reset value.
            next |= cr_ & (0xFFu << 8);
            if (hsiInUse) {
                next |= kCrHsiOn;  // the clock the core runs on cannot be stopped
            }
            // The PLL cannot be stopped either while it drives the core.
            if (pllIsSysclk) {
                next |= kCrPllOn;
            }
            const bool pllWasOn = (cr_ & kCrPllOn) != 0;
            const bool pllOn = (next & kCrPllOn) != 0;
            cr_ = next;
            // Only a change of the on bit matters: writing it again neither restarts the lock time
            // nor drops the ready flag. With pllNeverLocks_ set there is no deadline, so the ready
            // bit stays clear.
            if (pllOn && !pllWasOn) {
                pllReadyNs_ = pllNeverLocks_ ? kNever : now + kPllLockNs;
            } else if (!pllOn && pllWasOn) {
                pllRdy_ = false;
                pllReadyNs_ = kNever;
            }
            update();
            break;
        }
        case 0x04: {
            uint32_t next = value & ~(3u << 2);
            if ((cr_ & kCrPllOn) != 0) {
                next = (next & ~kCfgrPllFields) | (cfgr_ & kCfgrPllFields);  // locked while on
            } else {
                // The bit goes to CFGR2 alone and is masked out of cfgr_ below, so the two
                // registers cannot disagree.
                cfgr2_ = (cfgr2_ & ~1u) | ((value & kCfgrPllXtpre) >> 17);
            }
            if (chip_ == Chip::F051) {
                next &= ~(1u << 15);
            }
            cfgr_ = next & ~kCfgrPllXtpre;
            update();
            break;
        }
        case 0x08:
            cir_ = value & 0x3F00u;
            break;
        case 0x0C:
        case 0x10:
        case 0x28:
            (offset == 0x0C ? apb2rstr_ : offset == 0x10 ? apb1rstr_ : ahbrstr_) = value;
            break;
        case 0x14:
            ahbenr_ = value;
            // The machine takes all three enable registers together, whichever one was written.
            machine_.setClockGates(ahbenr_, apb2enr_, apb1enr_);
            break;
        case 0x18:
            apb2enr_ = value;
            machine_.setClockGates(ahbenr_, apb2enr_, apb1enr_);
            break;
        case 0x1C:
            apb1enr_ = value;
            machine_.setClockGates(ahbenr_, apb2enr_, apb1enr_);
            break;
        case 0x20:
            bdcr_ = value;
            break;
        case 0x24: {
            const bool wasOn = (csr_ & kCsrLsiOn) != 0;
            csr_ = value & kCsrLsiOn;
            if ((value & kCsrRmvf) != 0) {
                resetFlags_ = 0;
            }
            // LSI starts only when its on bit goes from 0 to 1. Clearing the bit stops it at once
            // and cancels a pending start, unless the watchdog runs; then the bit is put back and
            // the ready state is left as it was.
            if ((csr_ & kCsrLsiOn) != 0 && !wasOn && !lsiRdy_) {
                lsiReadyNs_ = now + kLsiStartNs;
            } else if ((csr_ & kCsrLsiOn) == 0 && !machine_.iwdg().running()) {
                lsiRdy_ = false;
                lsiReadyNs_ = kNever;
            } else if ((csr_ & kCsrLsiOn) == 0) {
                csr_ |= kCsrLsiOn;  // a running watchdog keeps LSI on
            }
            update();
            break;
        }
        case 0x2C:
            // PREDIV is locked while the PLL is on, like the PLL fields of CFGR.
            if ((cr_ & kCrPllOn) == 0) {
                cfgr2_ = value & 0xFu;
            }
            update();
            break;
        case 0x30:
            cfgr3_ = value & (chip_ == Chip::F072 ? 0x000F0173u : 0x00000173u);
            update();
            break;
        case 0x34: {
            const uint32_t was = cr2_;
            // The masks drop the ready bits, and on the F051 also the HSI48 on bit, so that
            // oscillator can never start there.
            cr2_ = value & (chip_ == Chip::F072 ? 0x000100FDu : 0x000000FDu);
            // Setting the bit again during start-up keeps the first deadline; clearing it drops
            // the ready flag and the deadline together.
            if ((cr2_ & kCr2Hsi14On) != 0 && (was & kCr2Hsi14On) == 0 && !hsi14Rdy_) {
                hsi14ReadyNs_ = now + kHsi14StartNs;
            } else if ((cr2_ & kCr2Hsi14On) == 0) {
                hsi14Rdy_ = false;
                hsi14ReadyNs_ = kNever;
            }
            if ((cr2_ & kCr2Hsi48On) != 0 && (was & kCr2Hsi48On) == 0 && !hsi48Rdy_) {
                hsi48ReadyNs_ = now + kHsi48StartNs;
            } else if ((cr2_ & kCr2Hsi48On) == 0 && sws_ != 3) {
                hsi48Rdy_ = false;
                hsi48ReadyNs_ = kNever;
            }
            update();
            break;
        }
        default:
            break;
    }
}

}  // namespace sim
