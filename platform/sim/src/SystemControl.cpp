/*
 * Simulates the SysTick timer, the interrupt enable, pending and priority registers and the system
 * control block of a Cortex-M0. Time enters through advance(), which turns cycles into counter
 * ticks and latches a pending SysTick; register writes and the interrupt lines are the other
 * sources of pending state. pendingException() chooses from that state the exception that may run,
 * and acknowledge() drops its latch. peek32() shows a register without changing anything, and
 * read32() adds the one side effect a read has here.
 */
#include "sim/SystemControl.h"

#include "sim/Machine.h"

namespace sim {

namespace {

constexpr uint32_t kCtrlEnable = 1u << 0;
constexpr uint32_t kCtrlTickint = 1u << 1;
constexpr uint32_t kCtrlClksource = 1u << 2;
constexpr uint32_t kCtrlCountflag = 1u << 16;
constexpr uint32_t kIcsrNmiPendSet = 1u << 31;
constexpr uint32_t kIcsrPendSvSet = 1u << 28;
constexpr uint32_t kIcsrPendSvClr = 1u << 27;
constexpr uint32_t kIcsrPendStSet = 1u << 26;
constexpr uint32_t kIcsrPendStClr = 1u << 25;
constexpr uint32_t kIcsrIsrPending = 1u << 22;
constexpr int kIcsrVectPendingShift = 12;
// Below every configurable priority: whatever is pending and enabled counts.
constexpr int kBelowAllPriorities = 5;
constexpr uint32_t kAircrSysResetReq = 1u << 2;
constexpr uint32_t kVectKey = 0x05FAu;

}  // namespace

void SystemControl::reset() {
    ctrl_ = 0;
    load_ = 0;
    val_ = 0;
    countFlag_ = false;
    ticks_.restart(machine_.eventCycle());
    iser_ = ispr_ = 0;
    for (uint32_t& ipr : ipr_) {
        ipr = 0;
    }
    pendSt_ = pendSv_ = nmiPend_ = false;
    scr_ = shpr2_ = shpr3_ = 0;
    active_ = 0;
}

uint64_t SystemControl::systickHz() const {
    const uint32_t hclk = machine_.clocks().hclk;
    return (ctrl_ & kCtrlClksource) != 0 ? hclk : hclk / 8;  // external reference: HCLK / 8
}

void SystemControl::advance(uint64_t toCycle) {
    const bool enabled = (ctrl_ & kCtrlEnable) != 0;
    // The converter is called even while the counter is disabled, with a rate of 0, so the stopped
    // time yields no ticks.
    uint64_t ticks = ticks_.advance(toCycle, enabled ? systickHz() : 0, machine_.clocks().hclk);
    while (ticks > 0) {
        if (val_ == 0) {
            if (load_ == 0) {
                // The remaining ticks are dropped here; without the exit the loop would spin,
                // since nothing below could use them up.
                break;  // a zero reload value keeps the counter stopped at 0
            }
            // The tick after reaching 0 reloads; whole periods beyond that repeat.
            --ticks;
            // Example with load_ 3, val_ 0 and 10 ticks: one tick reloads to 3 and leaves 9, two
            // whole periods of 4 go by, and the last tick brings val_ to 2.
            val_ = load_;
            const uint64_t period = static_cast<uint64_t>(load_) + 1;
            if (ticks >= period) {
                // The remainder replaces a pass through the loop per period. However many periods
                // are skipped, one flag and one pending bit stand for them all.
                ticks %= period;
                countFlag_ = true;
                pendSt_ = pendSt_ || (ctrl_ & kCtrlTickint) != 0;
            }
            continue;
        }
        if (ticks >= val_) {
            ticks -= val_;
            val_ = 0;
            countFlag_ = true;
            if ((ctrl_ & kCtrlTickint) != 0) {
                pendSt_ = true;
            }
        } else {
            val_ -= static_cast<uint32_t>(ticks);
            ticks = 0;
        }
    }
}

// Without TICKINT a wrap only sets COUNTFLAG, which advance() can work out later, so no event has
// to be scheduled for it.
uint64_t SystemControl::nextEventCycle() const {
    if ((ctrl_ & (kCtrlEnable | kCtrlTickint)) != (kCtrlEnable | kCtrlTickint)) {
        return kNever;
    }
    if (val_ == 0 && load_ == 0) {
        return kNever;
    }
    // From 0 the counter needs one tick to reload and load_ more to reach 0 again: a reload value
    // of 999 gives 1000 ticks.
    const uint64_t ticks = val_ == 0 ? static_cast<uint64_t>(load_) + 1 : val_;
    return ticks_.cycleAfter(ticks, systickHz(), machine_.clocks().hclk);
}

// Lower values are more urgent. NMI and HardFault have fixed negative priorities, the configurable
// ones use the top two bits of their register byte (0 to 3), and any other number gets 4, behind
// them all.
int SystemControl::exceptionPriority(int exception) const {
    switch (exception) {
        case 2:
            return -2;
        case 3:
            return -1;
        case 11:
            return static_cast<int>(shpr2_ >> 30);
        case 14:
            return static_cast<int>((shpr3_ >> 22) & 3u);
        case 15:
            return static_cast<int>(shpr3_ >> 30);
        default: {
            const int irq = exception - 16;
            if (irq < 0 || irq >= 32) {
                return 4;
            }
            // Four interrupts share a word. IRQ 5 uses ipr_[1] shifted by 8 * 1 + 6 = 14, which
            // leaves bits 15:14.
            return static_cast<int>((ipr_[irq / 4] >> (8 * (irq % 4) + 6)) & 3u);
        }
    }
}

// Finds the most urgent candidate first and only then asks whether it may interrupt the current
// execution priority. Returns 0 when nothing may run.
int SystemControl::pendingException(int executionPriority, bool primask, uint32_t lines) const {
    int best = 0;
    int bestPriority = 5;
    // Ascending exception numbers: on equal priority the lower number wins.
    auto consider = [&](int exception) {
        const int priority = exceptionPriority(exception);
        if (priority < bestPriority) {
            best = exception;
            bestPriority = priority;
        }
    };
    if (nmiPend_) {
        consider(2);
    }
    if (pendSv_) {
        consider(14);
    }
    if (pendSt_) {
        consider(15);
    }
    // A latched request and a raised line count alike, but only when enabled. Each pass handles
    // the lowest set bit and then clears it: 0b1010 gives exceptions 17 and 19.
    for (uint32_t irqs = (ispr_ | lines) & iser_; irqs != 0; irqs &= irqs - 1) {
        consider(16 + __builtin_ctz(irqs));
    }
    // An equal priority does not pre-empt. PRIMASK holds back priorities from 0 upwards, so NMI at
    // -2 still gets through.
    if (best == 0 || bestPriority >= executionPriority || (primask && bestPriority >= 0)) {
        return 0;
    }
    return best;
}

void SystemControl::acknowledge(int exception) {
    switch (exception) {
        case 2:
            nmiPend_ = false;
            break;
        case 14:
            pendSv_ = false;
            break;
        case 15:
            pendSt_ = false;
            break;
        default:
            if (exception >= 16 && exception < 48) {
                // Only the latch is cleared. A peripheral that still holds its line high stays
                // pending through the lines argument of pendingException().
                ispr_ &= ~(1u << (exception - 16));
            }
            break;
    }
}

uint32_t SystemControl::peek32(uint32_t offset) {
    if (offset >= 0x400 && offset < 0x420) {
        return ipr_[(offset - 0x400) / 4];
    }
    switch (offset) {
        case 0x010:
            return (ctrl_ & 7u) | (countFlag_ ? kCtrlCountflag : 0);
        case 0x014:
            return load_;
        case 0x018:
            return val_;
        case 0x01C:
            return 0;
        case 0x100:
        case 0x180:
            return iser_;
        case 0x200:
        case 0x280: {
            uint32_t pendingBits = ispr_;
            for (int irq = 0; irq < 32; ++irq) {
                if (machine_.irqLine(irq)) {
                    pendingBits |= 1u << irq;
                }
            }
            return pendingBits;
        }
        case 0xD00:
            return 0x410CC200u;  // Cortex-M0 r0p0
        case 0xD04: {
            uint32_t icsr = 0;
            icsr |= nmiPend_ ? kIcsrNmiPendSet : 0;
            icsr |= pendSv_ ? kIcsrPendSvSet : 0;
            icsr |= pendSt_ ? kIcsrPendStSet : 0;
            // This looks at pending interrupts without the enable mask, so the bit can be set
            // while the vector field below is 0.
            icsr |= peek32(0x200) != 0 ? kIcsrIsrPending : 0;
            // The highest-priority pending exception, whether or not it can pre-empt.
            const int pending = pendingException(kBelowAllPriorities, false, machine_.irqLines());
            icsr |= static_cast<uint32_t>(pending) << kIcsrVectPendingShift;
            icsr |= static_cast<uint32_t>(active_) & 0x1FFu;
            return icsr;
        }
        case 0xD0C:
            return 0xFA050000u;
        case 0xD10:
            return scr_;
        case 0xD14:
            return 0x208u;  // STKALIGN, UNALIGN_TRP
        case 0xD1C:
            return shpr2_;
        case 0xD20:
            return shpr3_;
        default:
            return 0;
    }
}

uint32_t SystemControl::read32(uint32_t offset) {
    // The value is taken before the flag is cleared, so the read that clears COUNTFLAG still
    // reports it.
    const uint32_t value = peek32(offset);
    if (offset == 0x010) {
        countFlag_ = false;  // reading CTRL clears COUNTFLAG
    }
    return value;
}

void SystemControl::write32(uint32_t offset, uint32_t value) {
    if (offset >= 0x400 && offset < 0x420) {
        // Only the top two bits of each priority byte exist: writing 0xFF reads back as 0xC0.
        ipr_[(offset - 0x400) / 4] = value & 0xC0C0C0C0u;
        return;
    }
    switch (offset) {
        case 0x010:
            ctrl_ = value & 7u;
            break;
        case 0x014:
            load_ = value & 0xFFFFFFu;
            break;
        case 0x018:
            val_ = 0;  // any write clears the counter and COUNTFLAG
            countFlag_ = false;
            break;
        case 0x100:
            // Ones act and zeros leave the other interrupts alone, so no read-modify-write is
            // needed; the clear and pending registers work the same way.
            iser_ |= value;
            break;
        case 0x180:
            iser_ &= ~value;
            break;
        case 0x200:
            ispr_ |= value;
            break;
        case 0x280:
            ispr_ &= ~value;
            break;
        case 0xD04:
            // Set bits are handled before clear bits, so a write with both leaves PendSV or
            // SysTick not pending. NMI has no clear bit here and stays latched until acknowledge()
            // or reset().
            if ((value & kIcsrNmiPendSet) != 0) {
                nmiPend_ = true;
            }
            if ((value & kIcsrPendSvSet) != 0) {
                pendSv_ = true;
            }
            if ((value & kIcsrPendSvClr) != 0) {
                pendSv_ = false;
            }
            if ((value & kIcsrPendStSet) != 0) {
                pendSt_ = true;
            }
            if ((value & kIcsrPendStClr) != 0) {
                pendSt_ = false;
            }
            break;
        case 0xD0C:
            // A write without the key in the upper half is ignored; 0x05FA0004 is one that
            // requests the reset.
            if ((value >> 16) == kVectKey && (value & kAircrSysResetReq) != 0) {
                machine_.requestReset(ResetCause::Software);
            }
            break;
        case 0xD10:
            scr_ = value & 0x16u;
            break;
        case 0xD1C:
            shpr2_ = value & 0xC0000000u;
            break;
        case 0xD20:
            shpr3_ = value & 0xC0C00000u;
            break;
        default:
            break;
    }
}

}  // namespace sim
