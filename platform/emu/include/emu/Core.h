// An emulated Cortex-M0 on the simulator's machine: Debian's Unicorn engine runs the
// image's Thumb code, and this core adds what the engine leaves out for an M-profile
// part - reset from the vector table, exception entry and return, the NVIC's choice
// of exception (asked of the machine, with PRIMASK and the execution priority kept
// here), svc, sleep, faults into the image's own HardFault handler and lockup - and a
// cycle model that moves the machine's clock, so that every timer counts emulated
// cycles.
//
// Memory is the chip's map (ChipMap): flash and its alias at 0, system memory,
// option bytes and SRAM are plain memory; every register block and the system
// control space go to the machine's bus; every other address faults.
//
// Timing. Cycles are charged per translated block (its instructions' costs, see
// CycleModel): owed from its start, paid up to the accessing instruction when it
// touches a peripheral, in full when it ends; a taken conditional branch when the
// next block shows it. Exceptions are taken between blocks, a handful of instructions
// after they become pending at most. A thread-mode loop that only polls (the main
// loop waiting for a byte) is recognised once two passes left the core's registers,
// the RAM and the values it read unchanged; the clock then runs on to just before the
// machine's next event, as many passes further as fit, since until then every pass
// would repeat the last one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emu/ChipMap.h"
#include "emu/ElfImage.h"
#include "sim/Machine.h"

namespace emu {

struct CoreConfig {
    // Charge FLASH_ACR's wait states on the flash accesses that cannot be prefetched.
    bool flashWaitStates = true;
    bool singleCycleMultiplier = true;
    // Let the clock run on over a loop that only polls.
    bool skipIdlePolling = true;
};

// Cycles of the core's own work around a handler: stacking and the vector fetch on
// entry, unstacking and the refill on return (zero wait states; the flash wait states
// of the two fetches come on top).
constexpr uint64_t kExceptionEntryCycles = 16;
constexpr uint64_t kExceptionReturnCycles = 16;
// From a handler's return straight into the next pending one, without unstacking and
// stacking again: the vector fetch and the refill. The Cortex-M0's documentation
// gives no separate figure this model could follow; 6 is the tail-chaining figure ARM
// documents for its larger M-profile cores.
constexpr uint64_t kTailChainCycles = 6;

constexpr int kHardFault = 3;

enum class FaultCause : uint8_t {
    UnalignedAccess,  // or another access the core refuses (the engine does not say which)
    UnmappedRead,
    UnmappedWrite,
    UnmappedFetch,
    WriteToReadOnly,
    UndefinedInstruction,
    BadExceptionReturn,  // EXC_RETURN in thread mode, or a value the core refuses
    ProcessStackReturn,  // EXC_RETURN 0xFFFFFFFD: the process stack is not emulated
    Breakpoint,          // bkpt with no debugger attached
    SvcEscalated,        // svc where SVCall's priority or PRIMASK does not allow it
    InvalidState,        // the Thumb bit clear: a branch, return or vector to an even address
};
const char* faultCauseText(FaultCause cause);

// Whether the image can run on the chip: its segments lie in the chip's flash (and,
// while it runs, in its flash or SRAM), the flash and SRAM its linker script names
// are the chip's, and its initial stack pointer lies in the chip's SRAM (an image for
// the other chip fails here); false with `error` saying why.
bool imageFitsChip(const ElfImage& image, sim::Chip chip, std::string& error);

struct Fault {
    FaultCause cause;
    uint32_t pc;  // for a bus fault the start of the block that made the access
    uint64_t cycle;
    bool lockup;  // the fault came in the HardFault handler itself: the core stops
};

// What a watchpoint watches, and what an access it saw was.
enum class WatchKind : uint8_t { Write = 1, Read = 2, Access = 3 };

// Why run() or step() came back before its end.
struct DebugStop {
    // Exception: step() took an exception that was due in place of the instruction;
    // the core is at the handler's first instruction.
    enum class Kind : uint8_t { None, Breakpoint, Watchpoint, Requested, Exception };
    Kind kind = Kind::None;
    uint32_t address = 0;                 // the breakpoint's, or the data address accessed
    WatchKind access = WatchKind::Write;  // Write or Read, for a watchpoint
};

class CoreObserver {
  public:
    virtual ~CoreObserver() = default;
    // `cycle`: when the core began stacking (or, tail-chained, when the previous
    // handler returned); the handler's first instruction follows kExceptionEntryCycles
    // (kTailChainCycles) later.
    virtual void exceptionEntered(int exception, uint64_t cycle) { (void)exception, (void)cycle; }
    // `cycle`: when the interrupted code resumes.
    virtual void exceptionReturned(int exception, uint64_t cycle) { (void)exception, (void)cycle; }
    virtual void faulted(const Fault& fault) { (void)fault; }
};

class Core {
  public:
    Core(sim::Machine& machine, const ElfImage& image, const CoreConfig& config);
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // Opens the engine, maps the chip's memory, loads the image and resets. False
    // with `error` set when the image does not fit the chip or the engine refuses.
    bool start(std::string& error);

    // The core's reset: RAM cleared, SP and PC from the vector table, thread mode,
    // PRIMASK clear. (The machine's models are reset by their owner.)
    void reset();

    // Runs until the machine's clock reaches `untilCycle` (sim::kNever: for ever, the
    // process ending at a reset or a stop through the machine's listener), or until a
    // debugger's break- or watchpoint or requestStop() stops it first.
    DebugStop run(uint64_t untilCycle);

    // Debugger support. A breakpoint stops the core before the instruction at its
    // address runs, a watchpoint after the instruction that made a matching access
    // (in SRAM or a register block); neither changes memory. Resuming at the address
    // a breakpoint stopped at runs that instruction first. Time comes out as without
    // the stops: what a stop kept from running is not charged twice.
    void setBreakpoint(uint32_t address, bool enabled);
    void setWatchpoint(uint32_t address, uint32_t length, WatchKind kind, bool enabled);
    // run() and step() return at the next instruction boundary; callable from an
    // observer and from the machine's listener.
    void requestStop();
    // Runs one instruction at its own cost, or takes the exception that is due and
    // stops at its handler's first instruction.
    DebugStop step();
    uint32_t pc() const;
    void setPc(uint32_t address);

    void setObserver(CoreObserver* observer);

    // Test hook: at the first instruction boundary in thread mode from virtual time
    // `ns` on, the core runs a two-instruction stub that makes an unaligned word
    // load, as a faulty firmware would.
    void injectUnalignedLoadAtNs(uint64_t ns);

    // Register access for tests and reports (Unicorn register ids).
    uint32_t reg(int id) const;
    void setReg(int id, uint32_t value);
    bool readMemory(uint32_t address, void* out, size_t size) const;
    // Writes mapped memory as a debugger or a test does (no bus access, no cycles).
    bool writeMemory(uint32_t address, const void* data, size_t size);

    bool lockedUp() const;
    uint64_t exceptionsTaken() const;
    // Instructions run so far, counted per translated block entered.
    uint64_t instructions() const;
    // Cycles the clock ran on over polling loops.
    uint64_t skippedCycles() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace emu
