/*
 * Carries out a debugger stub's register, memory, point and run requests on an emulated Cortex-M0
 * core and the machine around it. It sits in two callback chains, as the core's observer and as
 * the machine's listener, and hands events on to the earlier receivers; a first watchdog reset is
 * held back until the target is resumed. Faults and that reset arrive while the core runs: the
 * callback stores a flag and a message and asks the core to stop, and the run or step in progress
 * then reports them. Points live in a table passed in by reference and are mirrored as hooks in
 * the core, so both must change together. A reset ends the process, so state meant to outlive it
 * must be stored before then.
 */
#include "target/CoreTarget.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "target/Registers.h"
#include "target/TargetDescription.h"

namespace gdbserver {

namespace {

// Virtual time a slice runs before the stub looks for the client's interrupt.
constexpr uint64_t kSliceNs = 1'000'000;
// A single step lets interrupts that come due run to their end, up to this many in a
// row and this much virtual time for one handler (the sample interrupt takes about
// 20 us, the watchdog's period is far longer).
constexpr int kMaxInterruptsInAStep = 16;
constexpr uint64_t kHandlerLimitNs = 50'000'000;

// Wall time from the steady clock, which does not go backwards, so the difference of two readings
// cannot underflow.
uint64_t wallNow() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Maps a register number of the target description to Unicorn's id, or -1 when there is none. R0
// to R12 rely on Unicorn numbering them consecutively. The pc has no case here because
// readRegister() and writeRegister() handle it before they ask.
int unicornId(int number) {
    if (number >= kR0 && number <= 12) {
        return UC_ARM_REG_R0 + number;
    }
    switch (number) {
        case kSp:
        case kMsp:  // thread and handler mode both run on the main stack
            return UC_ARM_REG_SP;
        case kLr:
            return UC_ARM_REG_LR;
        case kXpsr:
            return UC_ARM_REG_XPSR;
        case kPsp:
            return UC_ARM_REG_PSP;
        case kPrimask:
            return UC_ARM_REG_PRIMASK;
        case kControl:
            return UC_ARM_REG_CONTROL;
        default:
            return -1;
    }
}

// Compares offsets rather than end addresses, so a range that reaches the top of the address space
// does not overflow. With base 0x20000000 and size 0x2000, address 0x20001FFC gives bytesLeft = 4.
// On false bytesLeft is left untouched.
bool within(uint32_t address, const emu::AddressRange& range, uint32_t& bytesLeft) {
    if (address < range.base || address - range.base >= range.size) {
        return false;
    }
    bytesLeft = range.size - (address - range.base);
    return true;
}

bool isBreakpoint(PointKind kind) {
    return kind == PointKind::SoftwareBreak || kind == PointKind::HardwareBreak;
}

emu::WatchKind watchKind(PointKind kind) {
    switch (kind) {
        case PointKind::ReadWatch:
            return emu::WatchKind::Read;
        case PointKind::AccessWatch:
            return emu::WatchKind::Access;
        default:
            return emu::WatchKind::Write;
    }
}

}  // namespace

CoreTarget::CoreTarget(emu::Core& core, sim::Machine& machine, emu::CoreObserver& reports,
                       PointTable& points, StubState& stub)
    : core_(core),
      machine_(machine),
      reports_(reports),
      next_(machine.listener()),
      map_(emu::chipMap(machine.chip())),
      points_(points),
      stub_(stub) {
    // next_ was initialised from machine.listener() before this body runs, so it still refers to
    // the previous listener once this object takes that place.
    core_.setObserver(this);
    machine_.setListener(this);
    // The table may already hold points, set before this object existed. The new core knows none
    // of them, so their hooks are set again here.
    for (int i = 0; i < points_.count; ++i) {
        applyPoint(points_.entries[i], true);
    }
}

const std::string& CoreTarget::description() const {
    return cortexM0Description();
}

int CoreTarget::registerCount() const {
    return kRegisterCount;
}

bool CoreTarget::readRegister(int number, uint32_t& value) {
    if (number == kPc) {
        value = core_.pc();
        return true;
    }
    const int id = unicornId(number);
    if (id < 0) {
        return false;
    }
    value = core_.reg(id);
    return true;
}

bool CoreTarget::writeRegister(int number, uint32_t value) {
    if (number == kPc) {
        core_.setPc(value);
        return true;
    }
    const int id = unicornId(number);
    if (id < 0) {
        return false;
    }
    core_.setReg(id, value);
    return true;
}

// Classifies an address by how it must be accessed: Plain through the core's memory, Bus and
// ReadOnlyBus through the machine. bytesLeft counts up to the end of the matching range, so
// callers split a longer transfer there and ask again. It is not written when the result is None.
CoreTarget::Region CoreTarget::regionAt(uint32_t address, uint32_t& bytesLeft) const {
    // Flash is also visible from address 0.
    const emu::AddressRange alias{0, map_.flash.size};
    // Ends where the calibration words begin, so that those fall through to the ReadOnlyBus test
    // below instead of being taken as plain memory.
    const emu::AddressRange plainSystem{map_.systemMemory.base,
                                        emu::kCalibrationWords.base - map_.systemMemory.base};
    for (const emu::AddressRange* range :
         {&map_.flash, &alias, &plainSystem, &map_.optionBytes, &map_.sram}) {
        if (within(address, *range, bytesLeft)) {
            return Region::Plain;
        }
    }
    if (within(address, emu::kCalibrationWords, bytesLeft)) {
        return Region::ReadOnlyBus;
    }
    for (const emu::AddressRange& block : map_.registerBlocks) {
        if (within(address, block, bytesLeft)) {
            return Region::Bus;
        }
    }
    return Region::None;
}

// Works range by range and stops at the first byte that cannot be read, returning the count so
// far. A request that starts readable and runs into a gap therefore gives a short read, not a
// failure.
uint32_t CoreTarget::readMemory(uint32_t address, uint8_t* out, uint32_t length) {
    uint32_t done = 0;
    while (done < length) {
        const uint32_t at = address + done;
        // The 32-bit sum has wrapped: from 0xFFFFFFF0, offset 0x10 gives address 0. Without this
        // test the read would carry on in the flash alias there.
        if (at < address) {
            break;  // past the top of the address space
        }
        uint32_t left = 0;
        const Region region = regionAt(at, left);
        if (region == Region::None) {
            break;
        }
        uint32_t size = std::min(left, length - done);
        if (region == Region::Plain) {
            if (!core_.readMemory(at, out + done, size)) {
                break;
            }
        } else {
            // The widest aligned access that fits, as the core would make it.
            size = (at % 4 == 0 && size >= 4) ? 4 : (at % 2 == 0 && size >= 2) ? 2 : 1;
            // Seven bytes from an address ending in 1 become accesses of 1, 2 and 4 bytes, at the
            // addresses ending in 1, 2 and 4. The loop below unpacks each value little-endian:
            // 0x12345678 is stored as 78 56 34 12.
            const uint32_t value = machine_.busRead(at, size);
            for (uint32_t i = 0; i < size; ++i) {
                out[done + i] = static_cast<uint8_t>(value >> (8 * i));
            }
        }
        done += size;
    }
    return done;
}

bool CoreTarget::writeMemory(uint32_t address, const uint8_t* data, uint32_t length) {
    // Checked whole first: all or nothing.
    for (uint32_t done = 0; done < length;) {
        uint32_t left = 0;
        const uint32_t at = address + done;
        const Region region = regionAt(at, left);
        // Of the plain ranges just SRAM passes; register blocks pass as Bus. The within() call
        // also sets left again, to the bytes remaining in SRAM, which is what the loop advances
        // by.
        if (at < address || region == Region::None || region == Region::ReadOnlyBus ||
            (region == Region::Plain && !within(at, map_.sram, left))) {
            return false;  // flash and system memory are written by a programmer, not here
        }
        done += std::min(left, length - done);
    }
    uint32_t done = 0;
    while (done < length) {
        const uint32_t at = address + done;
        uint32_t left = 0;
        if (regionAt(at, left) == Region::Plain) {
            const uint32_t size = std::min(left, length - done);
            if (!core_.writeMemory(at, data + done, size)) {
                return false;
            }
            done += size;
            continue;
        }
        // Register writes are split by the same width rule as in readMemory(), and the bytes are
        // packed little-endian before the bus sees them.
        const uint32_t rest = std::min(left, length - done);
        const uint32_t size = (at % 4 == 0 && rest >= 4) ? 4 : (at % 2 == 0 && rest >= 2) ? 2 : 1;
        uint32_t value = 0;
        for (uint32_t i = 0; i < size; ++i) {
            value |= uint32_t{data[done + i]} << (8 * i);
        }
        machine_.busWrite(at, size, value);
        done += size;
    }
    return true;
}

// Sets or clears the core's hook for one table entry. It does not touch the table; the callers
// keep the two in step.
void CoreTarget::applyPoint(const PointTable::Entry& entry, bool enabled) {
    if (isBreakpoint(entry.kind)) {
        core_.setBreakpoint(entry.address, enabled);
    } else {
        core_.setWatchpoint(entry.address, entry.length, watchKind(entry.kind), enabled);
    }
}

// Checks a new point, appends it to the table and sets its hook. Inserting an identical point
// again succeeds without using up another entry, so a client may repeat the request.
PointResult CoreTarget::insertPoint(PointKind kind, uint32_t address, uint32_t length) {
    uint32_t left = 0;
    const Region region = regionAt(address, left);
    int sameClass = 0;
    for (int i = 0; i < points_.count; ++i) {
        const PointTable::Entry& e = points_.entries[i];
        if (e.kind == kind && e.address == address && e.length == length) {
            return PointResult::Done;  // set already
        }
        // Software and hardware breakpoints count against one common limit, and the three watch
        // kinds against another.
        sameClass += isBreakpoint(e.kind) == isBreakpoint(kind) ? 1 : 0;
    }
    if (isBreakpoint(kind)) {
        // Thumb code (kind 2 or 3; 4 would be ARM code, which the core cannot run).
        if ((length != 2 && length != 3) || region != Region::Plain ||
            sameClass >= PointTable::kMaxBreakpoints) {
            return PointResult::Refused;
        }
    } else if (length == 0 || region == Region::None || left < length ||
               sameClass >= PointTable::kMaxWatchpoints) {
        return PointResult::Refused;
    }
    const PointTable::Entry entry{kind, address, length};
    points_.entries[points_.count++] = entry;
    applyPoint(entry, true);
    return PointResult::Done;
}

PointResult CoreTarget::removePoint(PointKind kind, uint32_t address, uint32_t length) {
    for (int i = 0; i < points_.count; ++i) {
        // A copy, not a reference: the next step overwrites this slot with the last entry, and e
        // is still needed afterwards.
        const PointTable::Entry e = points_.entries[i];
        if (e.kind == kind && e.address == address && e.length == length) {
            // The last entry fills the gap, so the order of the table is not kept. With three
            // entries, removing index 0 moves index 2 there and leaves two. The search for a
            // shared hook has to come after this, or it would find the removed entry itself.
            points_.entries[i] = points_.entries[--points_.count];
            // A software and a hardware breakpoint at one address share the hook.
            bool shared = false;
            for (int j = 0; j < points_.count; ++j) {
                const PointTable::Entry& other = points_.entries[j];
                shared = shared || (isBreakpoint(e.kind) && isBreakpoint(other.kind) &&
                                    other.address == e.address);
            }
            if (!shared) {
                applyPoint(e, false);
            }
            return PointResult::Done;
        }
    }
    return PointResult::Done;  // not set: nothing to remove
}

// The hooks are cleared while the entries still describe them; the table is emptied last.
void CoreTarget::removeAllPoints() {
    for (int i = 0; i < points_.count; ++i) {
        applyPoint(points_.entries[i], false);
    }
    points_.count = 0;
}

// Translates a core stop into the event the stub reports. `otherwise` is the kind used when the
// stop is neither a fault, a breakpoint nor a watchpoint.
StopEvent CoreTarget::stopFor(const emu::DebugStop& stop, StopEvent::Kind otherwise) {
    StopEvent event;
    event.kind = otherwise;
    // A pending fault or held watchdog reset outranks whatever the core gave as its reason. The
    // flag is cleared so that it is reported once, while resetHeld_ stays set for the next resume
    // to act on. The watchdog is reported as a trap, a fault as a segmentation fault.
    if (faultStop_) {
        faultStop_ = false;
        event.kind = StopEvent::Kind::Fault;
        event.signal = resetHeld_ ? kSigTrap : kSigSegv;
        event.message = faultMessage_;
        return event;
    }
    switch (stop.kind) {
        case emu::DebugStop::Kind::Breakpoint: {
            event.kind = StopEvent::Kind::SoftwareBreak;
            // When both kinds are set at the address, the hardware breakpoint is the one reported;
            // with no hardware entry it stays a software one.
            for (int i = 0; i < points_.count; ++i) {
                const PointTable::Entry& e = points_.entries[i];
                if (e.address == stop.address && e.kind == PointKind::HardwareBreak) {
                    event.kind = StopEvent::Kind::HardwareBreak;
                }
            }
            break;
        }
        case emu::DebugStop::Kind::Watchpoint: {
            event.kind = StopEvent::Kind::Watch;
            event.dataAddress = stop.address;
            // The most specific point that covers the access: a read watchpoint for a
            // read, a write watchpoint for a write, else an access watchpoint.
            const bool write = stop.access == emu::WatchKind::Write;
            event.watch = PointKind::AccessWatch;
            for (int i = 0; i < points_.count; ++i) {
                const PointTable::Entry& e = points_.entries[i];
                const bool covers =
                    stop.address >= e.address && stop.address - e.address < e.length;
                if (covers && e.kind == (write ? PointKind::WriteWatch : PointKind::ReadWatch)) {
                    event.watch = e.kind;
                }
            }
            break;
        }
        default:
            break;
    }
    return event;
}

// Runs up to one slice of virtual time; a default event, whose kind is Running, tells the stub to
// go on.
StopEvent CoreTarget::runSlice() {
    // The client has resumed after a held watchdog reset, so the reset now takes place, with the
    // time at which the watchdog expired. resetNow() does not return.
    if (resetHeld_) {
        resetNow(sim::ResetCause::Watchdog, resetHeldNs_);
    }
    const uint64_t until = machine_.cycleAtNs(machine_.nowNs() + kSliceNs);
    const emu::DebugStop stop = core_.run(until);
    // faultStop_ is tested as well because a stop requested from a callback must not be mistaken
    // for a slice that simply ran out.
    if (stop.kind == emu::DebugStop::Kind::None && !faultStop_) {
        return {};
    }
    return stopFor(stop, StopEvent::Kind::Halted);
}

StopEvent CoreTarget::step() {
    if (resetHeld_) {
        resetNow(sim::ResetCause::Watchdog, resetHeldNs_);
    }
    // A step runs one instruction of the code being stepped: an interrupt that comes
    // due first runs to its end as it would on the chip (GDB would otherwise find
    // itself in the handler, with its step range left behind).
    for (int taken = 0; taken < kMaxInterruptsInAStep; ++taken) {
        // The place to come back to if this step enters an exception instead of running the
        // instruction.
        const uint32_t from = core_.pc();
        const uint32_t sp = core_.reg(UC_ARM_REG_SP);
        const emu::DebugStop stop = core_.step();
        // Anything but an exception entry ends the step: the instruction ran, a point was hit, or
        // a callback asked for a stop.
        if (stop.kind != emu::DebugStop::Kind::Exception || faultStop_) {
            return stopFor(stop, StopEvent::Kind::Stepped);
        }
        if (breakpointAt(core_.pc())) {
            // The client's breakpoint on the handler's first instruction.
            return stopFor({emu::DebugStop::Kind::Breakpoint, core_.pc(), emu::WatchKind::Write},
                           StopEvent::Kind::Stepped);
        }
        const StopEvent handled = runUntilBack(from, sp);
        // Running means that the handler has returned to the start of the step, so the loop tries
        // the instruction again. Other kinds are stops the client has to see.
        if (handled.kind != StopEvent::Kind::Running) {
            return handled;
        }
    }
    // The limit of interrupts in a row was reached: the step is reported as done with the pc still
    // where it began.
    StopEvent stop;
    stop.kind = StopEvent::Kind::Stepped;
    return stop;
}

// Bit 0 of a stored address is ignored, since Thumb code addresses may carry it: an entry
// 0x08000101 matches a pc of 0x08000100.
bool CoreTarget::breakpointAt(uint32_t address) const {
    for (int i = 0; i < points_.count; ++i) {
        if (isBreakpoint(points_.entries[i].kind) &&
            (points_.entries[i].address & ~1u) == address) {
            return true;
        }
    }
    return false;
}

// Runs an interrupt handler until the interrupted code is about to continue, by means of a
// temporary breakpoint on its next instruction. Returns Running when it got back there, or the
// stop that came first.
StopEvent CoreTarget::runUntilBack(uint32_t address, uint32_t sp) {
    // Noted before the temporary breakpoint is set, because that one uses the same hook as the
    // client's. Clearing it unconditionally at the end would disable a breakpoint the client still
    // has in the table.
    const bool userBreak = breakpointAt(address);
    core_.setBreakpoint(address, true);
    StopEvent result;  // Running: back where the step began
    const uint64_t limitNs = machine_.nowNs() + kHandlerLimitNs;
    for (;;) {
        // The slice is cut short at the limit, so the handler's allowance of 50 ms is not overrun
        // by a whole further slice.
        const uint64_t until = machine_.cycleAtNs(std::min(machine_.nowNs() + kSliceNs, limitNs));
        const emu::DebugStop stop = core_.run(until);
        // Exception entry pushes a frame on the stack, so a matching stack pointer shows that the
        // handler's frame is gone again and the interrupted code is really back.
        if (!faultStop_ && stop.kind == emu::DebugStop::Kind::Breakpoint &&
            stop.address == address && core_.reg(UC_ARM_REG_SP) == sp) {
            break;
        }
        if (faultStop_ || stop.kind != emu::DebugStop::Kind::None) {
            // A break- or watchpoint in the handler, or a fault: the client sees it there.
            result = stopFor(stop, StopEvent::Kind::Halted);
            break;
        }
        if (machine_.nowNs() >= limitNs) {
            // A handler that does not return: the step ends where it is.
            result.kind = StopEvent::Kind::Stepped;
            break;
        }
    }
    if (!userBreak) {
        core_.setBreakpoint(address, false);
    }
    return result;
}

void CoreTarget::held() {
    heldSinceWallNs_ = wallNow();
}

// Tells the previous listener how long the target was held in wall time. Zero marks "not held", so
// a second call without a held() in between reports nothing.
void CoreTarget::resumed() {
    if (heldSinceWallNs_ != 0) {
        next_->debuggerHeld(wallNow() - heldSinceWallNs_);
        heldSinceWallNs_ = 0;
    }
}

// Handles the text of a monitor command. A reset is just noted here, because carrying it out ends
// the process before the reply could be sent; afterMonitor() does it. An empty command shows the
// help.
bool CoreTarget::monitor(const std::string& command, std::string& output) {
    if (command == "reset" || command == "reset halt") {
        output = "reset: the image restarts from its reset vector and is held there\n";
        resetAfterMonitor_ = true;
        return true;
    }
    if (command == "cycles") {
        char text[80];
        // The cast makes the argument match %llu on platforms where uint64_t is unsigned long.
        std::snprintf(text, sizeof text, "cycles: %llu (core clock cycles since the last reset)\n",
                      static_cast<unsigned long long>(machine_.cycle()));
        output = text;
        return true;
    }
    if (command == "time") {
        const uint64_t ns = machine_.nowNs();
        char text[80];
        std::snprintf(text, sizeof text, "time: %llu ns (%.6f ms of virtual time)\n",
                      static_cast<unsigned long long>(ns), static_cast<double>(ns) / 1e6);
        output = text;
        return true;
    }
    if (command == "help" || command.empty()) {
        output =
            "monitor reset    restart the image as the reset button does (held at its reset "
            "vector)\n"
            "monitor cycles   the emulated core's cycle counter\n"
            "monitor time     virtual time\n";
        return true;
    }
    output = "unknown monitor command '" + command + "' (monitor help lists them)\n";
    return false;
}

void CoreTarget::afterMonitor() {
    if (resetAfterMonitor_) {
        resetAfterMonitor_ = false;
        // Must be set before resetNow(), which does not return: the next process finds it in the
        // stub state and starts held.
        stub_.holdAtStart = true;
        resetNow(sim::ResetCause::Pin, machine_.nowNs());
    }
}

void CoreTarget::resetNow(sim::ResetCause cause, uint64_t timeNs) {
    // Reports the held time first, as there is no later chance. After `monitor reset` the target
    // is still held at this point; if it was resumed already, this does nothing.
    resumed();
    // The board's listener ends this process; the next one starts from the reset.
    next_->resetRequested(cause, timeNs);
    // abort() need not flush stdio buffers, so pending output is written out first.
    std::fflush(nullptr);
    std::abort();  // a listener that did not end the process: nothing can go on
}

void CoreTarget::exceptionEntered(int exception, uint64_t cycle) {
    reports_.exceptionEntered(exception, cycle);
}

void CoreTarget::exceptionReturned(int exception, uint64_t cycle) {
    reports_.exceptionReturned(exception, cycle);
}

// Called by the core while it runs. It passes the fault on, then leaves flag and message for
// stopFor() and asks the core to stop, so that the client gets the cause together with the stop.
void CoreTarget::faulted(const emu::Fault& fault) {
    reports_.faulted(fault);
    const double ms = static_cast<double>(machine_.nsAt(fault.cycle)) / 1e6;
    char text[200];
    if (fault.lockup) {
        std::snprintf(text, sizeof text,
                      "lockup: fault in the hard fault handler at 0x%08X (%.3f ms): %s",
                      static_cast<unsigned>(fault.pc), ms, emu::faultCauseText(fault.cause));
    } else {
        std::snprintf(text, sizeof text,
                      "hard fault at 0x%08X (%.3f ms): %s; held at the handler's first "
                      "instruction",
                      static_cast<unsigned>(fault.pc), ms, emu::faultCauseText(fault.cause));
    }
    faultStop_ = true;
    faultMessage_ = text;
    core_.requestStop();
}

// This and the other plain forwards are needed because the machine now has this object as its
// listener; without them the previous listener would miss these events.
void CoreTarget::uartTx(int usart, uint8_t byte, uint64_t timeNs) {
    next_->uartTx(usart, byte, timeNs);
}

void CoreTarget::uartRxDelivered(int usart) {
    next_->uartRxDelivered(usart);
}

void CoreTarget::pinChanged(char port, int pin, sim::PinState state, uint64_t timeNs) {
    next_->pinChanged(port, pin, state, timeNs);
}

void CoreTarget::resetRequested(sim::ResetCause cause, uint64_t timeNs) {
    // Just the first watchdog reset is held back. Other causes go straight on, and so does a
    // watchdog reset that comes while one is already held.
    if (cause != sim::ResetCause::Watchdog || resetHeld_) {
        next_->resetRequested(cause, timeNs);
        return;
    }
    // Held before it happens, so the state that made the watchdog expire can be read.
    resetHeld_ = true;
    // Kept because the reset is carried out later but has to carry the time at which it was due.
    resetHeldNs_ = timeNs;
    faultStop_ = true;
    char text[160];
    std::snprintf(text, sizeof text,
                  "watchdog: the independent watchdog expires at %.3f ms and resets the chip "
                  "when the image is resumed",
                  static_cast<double>(timeNs) / 1e6);
    faultMessage_ = text;
    core_.requestStop();
}

void CoreTarget::debuggerHeld(uint64_t wallNs) {
    next_->debuggerHeld(wallNs);
}

}  // namespace gdbserver
