#include "emu/Core.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_map>

#include "emu/CycleModel.h"
#include "sim/Flash.h"
#include "sim/SystemControl.h"

namespace emu {

namespace {

constexpr uint32_t kExcReturnSpace = 0xF0000000u;
constexpr uint32_t kExcReturnBase = 0xFFFFFFF0u;
constexpr uint32_t kReturnToHandler = 0xFFFFFFF1u;
constexpr uint32_t kReturnToThread = 0xFFFFFFF9u;
constexpr uint32_t kReturnToThreadProcessStack = 0xFFFFFFFDu;
// Where a handler returning to thread mode branches to. A run of the engine ends there
// before it fetches: a fetch that fails costs the engine a translation at every
// interrupt, and the core takes the return as it takes that failed fetch.
constexpr uint32_t kThreadReturnTarget = kReturnToThread & ~1u;
constexpr uint32_t kXpsrFlags = 0xF0000000u;
constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr uint32_t kXpsrStackAligned = 1u << 9;
constexpr uint32_t kThreadPriority = 4;
constexpr int kSvCall = 11;

// The engine's exception numbers its interrupt hook reports.
constexpr uint32_t kEngineSvc = 2;
constexpr uint32_t kEngineDataAbort = 4;  // an unaligned access
constexpr uint32_t kEngineBreakpoint = 7;
constexpr uint32_t kNoEngineException = ~0u;

// The fault-injection stub lives outside the chip's map, on a page mapped only for it.
constexpr uint32_t kStubBase = 0x60000000u;
constexpr uint16_t kStub[] = {
    0x2001,  // movs r0, #1
    0x6800,  // ldr r0, [r0]: an unaligned word load
    0xE7FE,  // b . (never reached)
};

// Registers a polling pass must leave as they were.
constexpr int kStateRegisters[] = {
    UC_ARM_REG_R0,   UC_ARM_REG_R1,      UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4,
    UC_ARM_REG_R5,   UC_ARM_REG_R6,      UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,
    UC_ARM_REG_R10,  UC_ARM_REG_R11,     UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
    UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK,
};
constexpr size_t kStateRegisterCount = sizeof kStateRegisters / sizeof kStateRegisters[0];
using RegisterState = std::array<uint32_t, kStateRegisterCount>;

struct BlockEntry {
    uint32_t size = 0;    // 0: not decoded yet
    uint32_t cycles = 0;  // with the flash wait of a refill whose target is known
    uint32_t instructions = 0;
    bool conditional = false;
    bool branchesToNext = false;  // conditional, to the next instruction
    uint8_t condition = 0;
    bool dynamicRefill = false;  // ends in a branch to a register's address
    bool sendsEvent = false;
    Hint hint = Hint::None;
    bool selfLoop = false;  // `b .`: the core only waits
    bool runsOn = false;    // its last instruction does not end the engine's block
    // Once one of its accesses reached a peripheral: the cycles before the instruction
    // making each of its data accesses, the last entry for any access past them.
    std::vector<uint32_t> cyclesBeforeAccess;
    // Of a block outside flash, where code can change under it: the code that table
    // was decoded from (the table holds while the same code is there).
    std::vector<uint8_t> decodedCode;
};

// Why the engine stopped before the instruction at `stopAt`: it has not run.
enum class StopReason : uint8_t {
    None,
    Interrupt,
    Until,
    Inject,
    Breakpoint,
    Watchpoint,
    Requested,
    RunToBreak,  // a breakpoint inside the block about to run: run up to it
};

constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

// Stores to an engine page that holds translated code pay a check for changed code.
// Code placed in SRAM shares its last page with data the firmware writes all the time,
// so the engine runs with pages this small (it translates a block within one page).
constexpr uint32_t kEnginePage = 256;
// The core takes interrupts, ends a run and injects a fault only where a block starts
// as the engine splits code with pages of this size: where an interrupt can be taken
// does not depend on the size the engine's pages have.
constexpr uint32_t kCheckPage = 1024;

// The first halfword of a 32-bit encoding.
bool wideInstruction(uint16_t first) {
    return (first & 0xE000u) == 0xE000u && (first & 0x1800u) != 0;
}

// An engine with `page`-byte pages (0: its own size); `pageSize` the size it set.
uc_err openEngine(uint32_t page, uc_engine*& uc, uint32_t& pageSize) {
    uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc);
    if (err == UC_ERR_OK) {
        // Before any mapping: the model decides the memory system. (The M-class mode
        // flag would select another core.)
        err = uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M0);
    }
    if (err == UC_ERR_OK && page != 0) {
        err = uc_ctl_set_page_size(uc, page);
    }
    if (err == UC_ERR_OK) {
        err = uc_ctl_get_page_size(uc, &pageSize);
    }
    return err;
}

struct Watch {
    Core::Impl* core;
    uint32_t address;
    uint32_t length;
    WatchKind kind;
    std::vector<uc_hook> hooks;
};

// A polling pass with more accesses than this is no idle poll.
constexpr unsigned kMaxPollAccesses = 64;

struct MmioWindow {
    Core::Impl* core;
    uint32_t base;
};

uint64_t hashStep(uint64_t hash, uint64_t value) {
    hash ^= value + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
    return hash;
}

bool within(const RunRange& range, const AddressRange& memory) {
    return range.address >= memory.base &&
           uint64_t{range.address} + range.size <= uint64_t{memory.base} + memory.size;
}

}  // namespace

bool imageFitsChip(const ElfImage& image, sim::Chip chip, std::string& error) {
    const ChipMap& map = chipMap(chip);
    // The linker scripts name the memory they linked for; an image for the F051 would
    // start on the F072 (its stack lies inside the larger SRAM) and then drive another
    // chip's peripherals.
    const struct {
        const char* symbol;
        const AddressRange& memory;
        const char* what;
    } linkedFor[] = {{"__flash_end", map.flash, "flash"}, {"__ram_end", map.sram, "SRAM"}};
    for (const auto& row : linkedFor) {
        const Symbol* end = image.findSymbol(row.symbol);
        if (end != nullptr && end->address != row.memory.base + row.memory.size) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "the image was linked for %s that ends at 0x%08X (its %s), this "
                          "chip's ends at 0x%08X: an image for another chip?",
                          row.what, static_cast<unsigned>(end->address), row.symbol,
                          static_cast<unsigned>(row.memory.base + row.memory.size));
            error = text;
            return false;
        }
    }
    std::vector<uint8_t> flash(map.flash.size, 0xFF);
    if (!image.place(map.flash.base, flash, error)) {
        return false;
    }
    for (const RunRange& range : image.runRanges()) {
        if (!within(range, map.flash) && !within(range, map.sram)) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "a loadable segment of %u bytes at 0x%08X lies outside this chip's "
                          "flash and SRAM",
                          static_cast<unsigned>(range.size), static_cast<unsigned>(range.address));
            error = text;
            return false;
        }
    }
    uint32_t initialSp = 0;
    std::memcpy(&initialSp, flash.data(), 4);
    if (initialSp <= map.sram.base || initialSp > map.sram.base + map.sram.size) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "the image's initial stack pointer 0x%08X lies outside this chip's SRAM "
                      "(0x%08X to 0x%08X): an image for another chip?",
                      static_cast<unsigned>(initialSp), static_cast<unsigned>(map.sram.base),
                      static_cast<unsigned>(map.sram.base + map.sram.size));
        error = text;
        return false;
    }
    return true;
}

const char* faultCauseText(FaultCause cause) {
    switch (cause) {
        case FaultCause::UnalignedAccess:
            return "unaligned or refused access";
        case FaultCause::UnmappedRead:
            return "read of an unmapped address";
        case FaultCause::UnmappedWrite:
            return "write to an unmapped address";
        case FaultCause::UnmappedFetch:
            return "instruction fetch from an unmapped address";
        case FaultCause::WriteToReadOnly:
            return "write to read-only memory";
        case FaultCause::UndefinedInstruction:
            return "undefined instruction";
        case FaultCause::BadExceptionReturn:
            return "exception return in thread mode or with an invalid EXC_RETURN value";
        case FaultCause::ProcessStackReturn:
            return "exception return to the process stack (EXC_RETURN 0xFFFFFFFD), which the "
                   "emulator does not model";
        case FaultCause::Breakpoint:
            return "bkpt with no debugger attached";
        case FaultCause::SvcEscalated:
            return "svc escalated (PRIMASK set or SVCall's priority too low)";
        case FaultCause::InvalidState:
            return "invalid state (Thumb bit clear: a branch, return or vector to an even "
                   "address)";
    }
    return "fault";
}

struct Core::Impl {
    Impl(sim::Machine& m, const ElfImage& i, const CoreConfig& c)
        : machine(m), image(i), config(c), map(chipMap(m.chip())) {}
    ~Impl() {
        if (uc != nullptr) {
            uc_close(uc);
        }
    }

    sim::Machine& machine;
    const ElfImage& image;
    CoreConfig config;
    const ChipMap& map;
    uc_engine* uc = nullptr;
    CoreObserver* observer = nullptr;

    std::vector<uint8_t> flash;
    std::vector<uint8_t> sram;
    std::vector<uint8_t> systemMemory;
    std::vector<uint8_t> optionBytes;
    std::vector<MmioWindow> windows;
    std::vector<BlockEntry> flashBlocks;  // by halfword of flash
    std::unordered_map<uint32_t, BlockEntry> otherBlocks;

    // Exception state: the stack of active exceptions and what each interrupted.
    struct Active {
        int exception;
        int interruptedPriority;
    };
    std::vector<Active> active;
    int priority = kThreadPriority;

    uint32_t pc = 0;
    uint64_t until = sim::kNever;
    StopReason stop = StopReason::None;
    uint32_t engineException = kNoEngineException;  // set by the interrupt hook
    bool lockedUp = false;
    uint64_t exceptionsTaken = 0;
    uint64_t instructions = 0;
    uint64_t skippedCycles = 0;
    uint64_t injectNs = sim::kNever;
    uint64_t injectAt = sim::kNever;  // injectNs as a cycle of the clock segment below
    uint64_t injectSegment = 0;
    bool stubMapped = false;

    // Taken-branch accounting across blocks.
    bool lastConditional = false;
    bool lastBranchesToNext = false;
    uint8_t lastCondition = 0;
    bool lastDynamicRefill = false;
    uint32_t lastFallThrough = 0;
    // The last block did not end in an instruction that ends the engine's block: the
    // engine goes on with the next one in the same run.
    bool lastRunsOn = false;
    uint32_t lastBlockStart = 0;
    // Where the block started at which the checks were last made.
    uint32_t checkedBlock = 0;
    uint32_t enginePage = kCheckPage;
    Hint lastHint = Hint::None;
    uint32_t currentBlock = 0;
    uint32_t currentBlockSize = 0;
    BlockEntry* currentEntry = nullptr;
    // A block's cycles are owed from its start and paid as a peripheral access needs
    // them (its clock counts the instructions before it) or when the block ends.
    uint32_t blockOwed = 0;
    uint32_t blockPaid = 0;
    // Data accesses made since the block started (a memory hook counts them all):
    // which of them touches a peripheral says which instruction does.
    uint32_t blockAccesses = 0;
    // Where the engine stopped (StopReason other than None): the next instruction
    // that has not run. The engine's own pc after a stop from a block hook is not
    // always that block's address, so the core keeps it.
    uint32_t stopAt = 0;
    // Asleep after WFI or WFE until an interrupt (or event) wakes the core.
    bool sleeping = false;
    // The event register WFE and SEV use.
    bool eventRegister = false;

    // Debugger support. Breakpoints are found by the block hook, not by
    // per-instruction hooks: with a code hook bounded to one address in place, the
    // engine's stops at a block start come late.
    std::set<uint32_t> breakpoints;
    uint32_t runToBreak = kNoAddress;   // the end address of the next engine run
    uint32_t skipBreakAt = kNoAddress;  // resumed here: its instruction runs first
    std::vector<std::unique_ptr<Watch>> watches;
    uc_hook watchStepHook = 0;  // on every instruction while a watchpoint is set
    bool haltRequested = false;
    bool stepping = false;
    // The access a watchpoint saw, reported at the next instruction boundary.
    bool watchHit = false;
    uint32_t watchAddress = 0;
    WatchKind watchAccess = WatchKind::Write;
    // The instructions [from, to) of the last block charged that a stop kept from
    // running: paid already when they run after it.
    struct Prepaid {
        bool valid = false;
        uint32_t from = 0;
        uint32_t to = 0;
    } prepaid;

    // Poll detection (thread mode only).
    struct PollAnchor {
        bool armed = false;
        uint32_t block = 0;
        uint32_t address = 0;
        uint32_t value = 0;
        uint64_t exceptions = 0;
        uint64_t cycle = 0;
        uint64_t hash = 0;      // of the accesses since the last anchor hit
        uint64_t lastPass = 0;  // hash of the previous pass, 0: none yet
        unsigned samePasses = 0;
        unsigned accesses = 0;
        RegisterState registers{};
        // The RAM as the anchor found it. Only the bytes from ramChangedFrom to
        // ramChangedTo can differ from `sram`: everything that writes the RAM widens
        // that span, so a pass compares and a new anchor copies only what was written
        // instead of the whole RAM.
        std::vector<uint8_t> ram;
        uint32_t ramChangedFrom = 0;
        uint32_t ramChangedTo = 0;
    } poll;
    // A write of `size` bytes at `address` may have changed the RAM.
    void noteRamWrite(uint32_t address, size_t size) {
        const uint64_t base = map.sram.base;
        const uint64_t first = std::max<uint64_t>(address, base);
        const uint64_t last = std::min<uint64_t>(uint64_t{address} + size, base + sram.size());
        if (first >= last) {
            return;
        }
        const auto offset = static_cast<uint32_t>(first - base);
        const auto end = static_cast<uint32_t>(last - base);
        if (poll.ramChangedFrom >= poll.ramChangedTo) {
            poll.ramChangedFrom = offset;
            poll.ramChangedTo = end;
            return;
        }
        poll.ramChangedFrom = std::min(poll.ramChangedFrom, offset);
        poll.ramChangedTo = std::max(poll.ramChangedTo, end);
    }
    bool ramAsAnchored() const {
        const uint32_t from = poll.ramChangedFrom;
        const uint32_t to = poll.ramChangedTo;
        return from >= to ||
               std::memcmp(sram.data() + from, poll.ram.data() + from, to - from) == 0;
    }

    bool start(std::string& error);
    void reset();
    DebugStop run(uint64_t untilCycle);
    DebugStop step();
    bool debugStopped(DebugStop& result);
    void stopInBlock(StopReason reason, uint32_t at);
    bool breakpointInBlock(uint32_t address, uint32_t size);
    void noteWatchedAccess(const Watch& watch, uint32_t address, unsigned size, bool write);
    void setWatchStepHook();

    uint32_t reg(int id) const {
        uint32_t value = 0;
        uc_reg_read(uc, id, &value);
        return value;
    }
    void setReg(int id, uint32_t value) { uc_reg_write(uc, id, &value); }
    unsigned flashWait() const { return config.flashWaitStates ? machine.flash().latency() : 0u; }
    bool inFlash(uint32_t address) const {
        return address - flashBase < flashSize || address < flashSize;
    }
    // The flash's place, kept here: the memory hook asks at every data access.
    const uint32_t flashBase = map.flash.base;
    const uint32_t flashSize = map.flash.size;
    // The wait states of a fetch or read at `address`.
    unsigned waitAt(uint32_t address) const { return inFlash(address) ? flashWait() : 0u; }
    void charge(uint64_t cycles) { machine.advanceTo(machine.cycle() + cycles); }

    BlockEntry& block(uint32_t address, uint32_t size);
    // The code of a block: in flash where it is, elsewhere copied into `codeCopy`.
    const uint8_t* codeAt(uint32_t address, uint32_t size);
    std::vector<uint8_t> codeCopy;
    bool exceptionDue(int& exception) const {
        if (!machine.interruptPending()) {
            return false;
        }
        exception = machine.pendingException(priority, reg(UC_ARM_REG_PRIMASK) != 0);
        return exception != 0;
    }
    void onBlock(uint32_t address, uint32_t size);
    // The refill of the last block's branch, when it has one.
    void chargeRefill(uint32_t address);
    // The checks at a block's start that can stop the run (an exception due, the
    // run's end, the injected fault); true when one did.
    bool stopsAtBlockStart(uint32_t address);
    // The block at `address` goes on from the last one as if the engine's pages were
    // kCheckPage bytes: no check is made at its start.
    bool continuesBlock(uint32_t address);
    void settleBlock() {
        if (blockOwed > blockPaid) {
            charge(blockOwed - blockPaid);
        }
        blockOwed = blockPaid = 0;
    }
    void catchUpToInstruction();
    // The cycles of the current block's instructions before the one making its data
    // access number `access`.
    uint32_t cyclesBeforeAccess(uint32_t access);
    void enterException(int exception, uint32_t returnAddress);
    // The part of an entry after stacking, shared with tail-chaining.
    void startHandler(int exception, uint32_t excReturn, uint32_t xpsr, uint64_t startCycle,
                      uint64_t cycles);
    void returnFromException(uint32_t excReturn);
    // `at`: the instruction reported; `returnAddress`: the one stacked (the same unless
    // the instruction counts as done, as an escalated svc does).
    void fault(FaultCause cause, uint32_t at) { fault(cause, at, at); }
    void fault(FaultCause cause, uint32_t at, uint32_t returnAddress);
    void supervisorCall(uint32_t next);
    void onEngineException(uint32_t exception);
    void sleep();
    bool wakeUp() const;
    void idleToNextEvent();
    bool stackWords(uint32_t address, const uint32_t* words, size_t count);

    uint32_t peripheralRead(uint32_t address, unsigned width);
    void peripheralWrite(uint32_t address, unsigned width, uint32_t value);
    void notePollAccess(uint32_t address, uint32_t value, bool write);
    bool pollAnchorHit();
    void armPoll(uint32_t address, uint32_t value);
    void readState(RegisterState& state) const;
};

namespace {

void blockHook(uc_engine*, uint64_t address, uint32_t size, void* user) {
    static_cast<Core::Impl*>(user)->onBlock(static_cast<uint32_t>(address), size);
}

void watchBoundaryHook(uc_engine* uc, uint64_t address, uint32_t, void* user) {
    auto* core = static_cast<Core::Impl*>(user);
    if (core->watchHit && !core->stepping) {
        core->stopInBlock(StopReason::Watchpoint, static_cast<uint32_t>(address));
        uc_emu_stop(uc);
    }
}

void watchAccessHook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                     void* user) {
    auto* watch = static_cast<Watch*>(user);
    watch->core->noteWatchedAccess(*watch, static_cast<uint32_t>(address),
                                   static_cast<unsigned>(size), type == UC_MEM_WRITE);
}

// Counts every data access; a read from flash (a literal, a constant table) waits
// for the flash; a write may change the RAM a polling loop must leave as it was.
void memoryHook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    auto* core = static_cast<Core::Impl*>(user);
    ++core->blockAccesses;
    if (type == UC_MEM_READ) {
        if (core->inFlash(static_cast<uint32_t>(address))) {
            core->charge(core->flashWait());
        }
    } else {
        core->noteRamWrite(static_cast<uint32_t>(address), static_cast<size_t>(size));
    }
}

// svc, bkpt and unaligned accesses: the engine stops and the core takes the exception.
void interruptHook(uc_engine* uc, uint32_t exception, void* user) {
    static_cast<Core::Impl*>(user)->engineException = exception;
    uc_emu_stop(uc);
}

uint64_t mmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto* window = static_cast<MmioWindow*>(user);
    return window->core->peripheralRead(window->base + static_cast<uint32_t>(offset), size);
}

void mmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto* window = static_cast<MmioWindow*>(user);
    window->core->peripheralWrite(window->base + static_cast<uint32_t>(offset), size,
                                  static_cast<uint32_t>(value));
}

}  // namespace

bool Core::Impl::start(std::string& error) {
    flash.assign(map.flash.size, 0xFF);
    if (!image.place(map.flash.base, flash, error)) {
        return false;
    }
    if (!imageFitsChip(image, machine.chip(), error)) {
        return false;
    }
    sram.assign(map.sram.size, 0);
    systemMemory.assign(kCalibrationWords.base - map.systemMemory.base, 0);
    // Option bytes of a chip as it leaves the factory (read protection off, each
    // byte followed by its complement); the rest of the page reads erased.
    optionBytes.assign(map.optionBytes.size, 0xFF);
    const uint8_t factoryOptions[16] = {0xAA, 0x55, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                        0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
    std::memcpy(optionBytes.data(), factoryOptions, sizeof factoryOptions);

    // The engine may set a multiple of the size asked for (Debian's 2.0.1 doubles it):
    // asked again for the size it lacked, and with its own pages if that fails too.
    uc_err err = openEngine(kEnginePage, uc, enginePage);
    if (err == UC_ERR_OK && enginePage > kEnginePage) {
        const uint32_t asked = kEnginePage / (enginePage / kEnginePage);
        uc_close(uc);
        uc = nullptr;
        err = openEngine(asked, uc, enginePage);
    }
    if (err != UC_ERR_OK || enginePage != kEnginePage) {
        if (uc != nullptr) {
            uc_close(uc);
            uc = nullptr;
        }
        err = openEngine(0, uc, enginePage);
    }
    auto mapped = [&](uc_err e, const char* what) {
        if (e != UC_ERR_OK) {
            error = std::string("emulator: ") + what + ": " + uc_strerror(e);
            return false;
        }
        return true;
    };
    if (!mapped(err, "cannot open the Cortex-M0 engine")) {
        return false;
    }
    // Debian's 2.0.1 finds the mapped region of every data access by bisection over
    // the regions in address order (its one-entry cache never moves), and stops at
    // the first midpoint that holds the address. Most accesses are to SRAM, then to
    // the flash: SRAM is made the first midpoint and the flash the second. Register
    // blocks that touch share one window (the bus tells them apart by address; the
    // gaps between blocks stay unmapped and fault), and the memory below SRAM that is
    // hardly read - the flash's alias at 0, system memory, the option bytes - is
    // mapped in as many aligned pieces (no access spans two) as that placing needs.
    std::vector<AddressRange> merged;
    {
        std::vector<AddressRange> blocks = map.registerBlocks;
        std::sort(blocks.begin(), blocks.end(),
                  [](const AddressRange& a, const AddressRange& b) { return a.base < b.base; });
        for (const AddressRange& block : blocks) {
            if (!merged.empty() &&
                uint64_t{merged.back().base} + merged.back().size == uint64_t{block.base}) {
                merged.back().size += block.size;
            } else {
                merged.push_back(block);
            }
        }
    }
    // As many regions below SRAM as from SRAM up; the flash's alias, below the flash,
    // in half as many.
    const size_t below = merged.size() + 1;
    const size_t aliasPieces = std::max<size_t>(below / 2, 1);
    // Less the flash and the calibration words.
    const size_t rest = below > aliasPieces + 2 ? below - aliasPieces - 2 : 0;
    const size_t optionPieces =
        std::clamp<size_t>(rest / 2, 1, std::max<uint32_t>(map.optionBytes.size / enginePage, 1));
    const size_t systemPieces = std::max<size_t>(rest - std::min(rest, optionPieces), 1);
    // `pieces` pieces of whole engine pages (fewer when there are fewer pages).
    auto mapPieces = [&](uint32_t base, uint32_t size, uint32_t prot, uint8_t* bytes, size_t pieces,
                         const char* what) {
        const uint32_t pages = size / enginePage;
        pieces = std::clamp<size_t>(pieces, 1, std::max<uint32_t>(pages, 1));
        uint32_t from = 0;
        for (size_t i = 1; i <= pieces; ++i) {
            const uint32_t to =
                i == pieces ? size : static_cast<uint32_t>(pages * i / pieces) * enginePage;
            if (!mapped(uc_mem_map_ptr(uc, base + from, to - from, prot, bytes + from), what)) {
                return false;
            }
            from = to;
        }
        return true;
    };
    const uint32_t rx = UC_PROT_READ | UC_PROT_EXEC;
    if (!mapped(uc_mem_map_ptr(uc, map.flash.base, map.flash.size, rx, flash.data()), "flash") ||
        !mapPieces(0, map.flash.size, rx, flash.data(), aliasPieces, "flash alias") ||
        !mapped(uc_mem_map_ptr(uc, map.sram.base, map.sram.size, UC_PROT_ALL, sram.data()),
                "SRAM") ||
        !mapPieces(map.systemMemory.base, static_cast<uint32_t>(systemMemory.size()), UC_PROT_READ,
                   systemMemory.data(), systemPieces, "system memory") ||
        !mapPieces(map.optionBytes.base, map.optionBytes.size, UC_PROT_READ, optionBytes.data(),
                   optionPieces, "option bytes")) {
        return false;
    }
    windows.clear();
    windows.reserve(merged.size() + 1);
    windows.push_back({this, kCalibrationWords.base});
    for (const AddressRange& span : merged) {
        windows.push_back({this, span.base});
    }
    if (!mapped(uc_mmio_map(uc, kCalibrationWords.base, kCalibrationWords.size, mmioRead,
                            &windows[0], nullptr, nullptr),
                "calibration words")) {
        return false;
    }
    for (size_t i = 0; i < merged.size(); ++i) {
        if (!mapped(uc_mmio_map(uc, merged[i].base, merged[i].size, mmioRead, &windows[i + 1],
                                mmioWrite, &windows[i + 1]),
                    "register block")) {
            return false;
        }
    }
    uc_hook hook;
    if (!mapped(
            uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(blockHook), this, 1, 0),
            "block hook") ||
        !mapped(uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(interruptHook), this,
                            1, 0),
                "interrupt hook") ||
        !mapped(uc_hook_add(uc, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                            reinterpret_cast<void*>(memoryHook), this, 1, 0),
                "memory hook")) {
        return false;
    }
    flashBlocks.assign(map.flash.size / 2, BlockEntry{});
    poll.ram.assign(sram.size(), 0);
    reset();
    return true;
}

void Core::Impl::reset() {
    std::fill(sram.begin(), sram.end(), 0);
    noteRamWrite(map.sram.base, sram.size());
    uint32_t sp = 0;
    uint32_t entry = 0;
    std::memcpy(&sp, flash.data(), 4);
    std::memcpy(&entry, flash.data() + 4, 4);
    setReg(UC_ARM_REG_PRIMASK, 0);
    setReg(UC_ARM_REG_CONTROL, 0);
    // The vector's bit 0 is the Thumb bit: clear, the first instruction faults.
    setReg(UC_ARM_REG_XPSR, (entry & 1u) != 0 ? kXpsrThumb : 0u);
    // The initial stack pointer's bits 1:0 read as zero.
    setReg(UC_ARM_REG_SP, sp & ~3u);
    setReg(UC_ARM_REG_LR, 0xFFFFFFFFu);
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) {
        setReg(r, 0);
    }
    pc = entry & ~1u;
    active.clear();
    priority = kThreadPriority;
    machine.systemControl().setActiveException(0);
    lockedUp = false;
    lastConditional = false;
    lastDynamicRefill = false;
    lastHint = Hint::None;
    sleeping = false;
    eventRegister = false;
    poll.armed = false;
    prepaid.valid = false;
    watchHit = false;
}

const uint8_t* Core::Impl::codeAt(uint32_t address, uint32_t size) {
    if (address >= map.flash.base && address - map.flash.base + size <= map.flash.size) {
        return flash.data() + (address - map.flash.base);
    }
    if (address + size <= map.flash.size) {
        return flash.data() + address;
    }
    if (address >= map.sram.base && address - map.sram.base + size <= map.sram.size) {
        return sram.data() + (address - map.sram.base);
    }
    codeCopy.resize(size);
    uc_mem_read(uc, address, codeCopy.data(), size);
    return codeCopy.data();
}

BlockEntry& Core::Impl::block(uint32_t address, uint32_t size) {
    BlockEntry* entry = nullptr;
    if (address >= map.flash.base && address - map.flash.base + size <= map.flash.size) {
        entry = &flashBlocks[(address - map.flash.base) / 2];
    } else if (address + size <= map.flash.size) {
        entry = &flashBlocks[address / 2];
    } else {
        entry = &otherBlocks[address];
    }
    if (entry->size == size) {
        return *entry;
    }
    const uint8_t* code = codeAt(address, size);
    const BlockCost cost = blockCost(code, address, size, config.singleCycleMultiplier);
    entry->size = size;
    entry->cyclesBeforeAccess.clear();
    entry->cycles = cost.cycles;
    if (cost.refill == Refill::Static) {
        entry->cycles += waitAt(cost.target);
    }
    entry->instructions = cost.instructions;
    entry->conditional = cost.endsInConditionalBranch;
    entry->branchesToNext = cost.branchesToNext;
    entry->condition = cost.condition;
    entry->dynamicRefill = cost.refill == Refill::Dynamic;
    entry->sendsEvent = cost.sendsEvent;
    entry->hint = cost.hint;
    entry->selfLoop = size == 2 && code[0] == 0xFE && code[1] == 0xE7;
    entry->runsOn = cost.runsOn;
    return *entry;
}

void Core::Impl::onBlock(uint32_t address, uint32_t size) {
    if (stepping) [[unlikely]] {
        return;  // step() charges the instruction itself
    }
    settleBlock();
    if (lastConditional || lastDynamicRefill) {
        chargeRefill(address);
    }
    lastHint = Hint::None;
    const bool continued = lastRunsOn && address == lastFallThrough && continuesBlock(address);
    lastRunsOn = false;
    if (haltRequested) [[unlikely]] {
        stop = StopReason::Requested;
        stopAt = address;
        prepaid.valid = false;
        uc_emu_stop(uc);
        return;
    }
    if (!continued) {
        checkedBlock = address;
        // Without a pending interrupt, before the run's end and with no fault to
        // inject (its cycle is kNever then too) nothing here can stop the run.
        if ((machine.interruptPending() || machine.cycle() >= until || injectNs != sim::kNever) &&
            stopsAtBlockStart(address)) {
            return;
        }
    }
    if (!breakpoints.empty() && breakpointInBlock(address, size)) {
        return;
    }
    BlockEntry& entry = block(address, size);
    currentBlock = address;
    currentBlockSize = size;
    currentEntry = &entry;
    blockAccesses = 0;
    // Resumed where a stop left the last block: what it charged covers this one.
    const bool paid = prepaid.valid && address == prepaid.from && address + size == prepaid.to;
    prepaid.valid = false;
    if (!paid) {
        instructions += entry.instructions;
        blockOwed = entry.cycles;
    }
    lastConditional = entry.conditional;
    lastBranchesToNext = entry.branchesToNext;
    lastCondition = entry.condition;
    lastDynamicRefill = entry.dynamicRefill;
    lastHint = entry.hint;
    lastFallThrough = address + size;
    lastRunsOn = entry.runsOn;
    lastBlockStart = address;
    if (entry.sendsEvent) {
        eventRegister = true;
    }
    if (entry.selfLoop) {
        // The loop only waits for an exception: time runs on to the next event.
        settleBlock();
        idleToNextEvent();
    }
}

void Core::Impl::chargeRefill(uint32_t address) {
    // The previous block's branch refills the pipeline from here. A branch to the next
    // instruction arrives there taken or not: the flags, which a branch leaves as they
    // were, tell.
    if (lastConditional &&
        (address != lastFallThrough ||
         (lastBranchesToNext && conditionHolds(lastCondition, reg(UC_ARM_REG_XPSR))))) {
        charge(kTakenBranchExtraCycles + waitAt(address));
    } else if (lastDynamicRefill) {
        charge(waitAt(address));
    }
    lastConditional = false;
    lastDynamicRefill = false;
}

bool Core::Impl::stopsAtBlockStart(uint32_t address) {
    int exception = 0;
    if (exceptionDue(exception)) {
        stop = StopReason::Interrupt;
        stopAt = address;
        uc_emu_stop(uc);
        return true;
    }
    if (machine.cycle() >= until) {
        stop = StopReason::Until;
        stopAt = address;
        uc_emu_stop(uc);
        return true;
    }
    if (injectNs != sim::kNever && injectSegment != machine.clockSegment()) {
        injectSegment = machine.clockSegment();
        injectAt = machine.cycleAtNs(injectNs);
    }
    if (machine.cycle() >= injectAt && active.empty()) {
        stop = StopReason::Inject;
        stopAt = address;
        uc_emu_stop(uc);
        return true;
    }
    return false;
}

bool Core::Impl::continuesBlock(uint32_t address) {
    if (!lastRunsOn || address != lastFallThrough || enginePage >= kCheckPage) {
        return false;
    }
    // The engine ends a block at its page's end, and before a 32-bit instruction that
    // would cross it.
    auto endsBefore = [&](uint32_t start, uint32_t page) {
        const uint32_t offset = address - (start & ~(page - 1));
        if (offset >= page) {
            return true;
        }
        if (offset != page - 2) {
            return false;
        }
        uint16_t first = 0;
        std::memcpy(&first, codeAt(address, 2), 2);
        return wideInstruction(first);
    };
    // Split at the engine's small page where a block from the last checked start goes on.
    return endsBefore(lastBlockStart, enginePage) && !endsBefore(checkedBlock, kCheckPage);
}

bool Core::Impl::breakpointInBlock(uint32_t address, uint32_t size) {
    uint32_t from = address;
    if (skipBreakAt == address) {
        skipBreakAt = kNoAddress;
        from = address + 1;
    }
    const auto next = breakpoints.lower_bound(from);
    if (next == breakpoints.end() || *next >= address + size || *next == runToBreak) {
        return false;
    }
    if (*next == address) {
        stop = StopReason::Breakpoint;
        prepaid.valid = false;
    } else {
        // The engine runs the block again from its start, up to the breakpoint.
        stop = StopReason::RunToBreak;
    }
    stopAt = *next;
    uc_emu_stop(uc);
    return true;
}

void Core::Impl::stopInBlock(StopReason reason, uint32_t at) {
    stop = reason;
    stopAt = at;
    // The block was charged whole when it started; what is left of it has not run.
    if (at > currentBlock && at < lastFallThrough) {
        prepaid = {true, at, lastFallThrough};
    } else {
        prepaid.valid = false;
    }
    // Its branch has not been reached either.
    lastConditional = false;
    lastDynamicRefill = false;
    lastHint = Hint::None;
}

void Core::Impl::noteWatchedAccess(const Watch& watch, uint32_t address, unsigned size,
                                   bool write) {
    const bool wanted = write ? (static_cast<unsigned>(watch.kind) & 1u) != 0
                              : (static_cast<unsigned>(watch.kind) & 2u) != 0;
    if (!wanted || address >= watch.address + watch.length || address + size <= watch.address) {
        return;
    }
    if (!watchHit) {
        watchHit = true;
        // Within the watched range, where the client looks for it.
        watchAddress = std::max(address, watch.address);
        watchAccess = write ? WatchKind::Write : WatchKind::Read;
    }
}

void Core::Impl::setWatchStepHook() {
    if (!watches.empty() && watchStepHook == 0) {
        uc_hook_add(uc, &watchStepHook, UC_HOOK_CODE, reinterpret_cast<void*>(watchBoundaryHook),
                    this, 1, 0);
    } else if (watches.empty() && watchStepHook != 0) {
        uc_hook_del(uc, watchStepHook);
        watchStepHook = 0;
    } else {
        return;
    }
    // Code translated before carries the calls of the hooks of then.
    for (const AddressRange& code : {map.flash, AddressRange{0, map.flash.size}, map.sram}) {
        uc_ctl_remove_cache(uc, code.base, uint64_t{code.base} + code.size);
    }
}

void Core::Impl::idleToNextEvent() {
    const uint64_t now = machine.cycle();
    uint64_t next = machine.nextEventCycle();
    if (next == sim::kNever) {
        next = now + 1'000'000;
    }
    next = std::min(next, until);
    if (next > now) {
        skippedCycles += next - now;
        machine.advanceTo(next);
    }
}

bool Core::Impl::stackWords(uint32_t address, const uint32_t* words, size_t count) {
    noteRamWrite(address, count * 4);
    return uc_mem_write(uc, address, words, count * 4) == UC_ERR_OK;
}

void Core::Impl::enterException(int exception, uint32_t returnAddress) {
    const uint64_t startCycle = machine.cycle();
    uint32_t sp = reg(UC_ARM_REG_SP);
    // As it stands, the Thumb bit included: a fault of a branch to an even address
    // stacks it clear.
    uint32_t xpsr = reg(UC_ARM_REG_XPSR);
    const bool realign = (sp & 4u) != 0;
    sp = (sp - 32u) & ~4u;
    if (realign) {
        xpsr |= kXpsrStackAligned;
    } else {
        xpsr &= ~kXpsrStackAligned;
    }
    const uint32_t frame[8] = {
        reg(UC_ARM_REG_R0),  reg(UC_ARM_REG_R1), reg(UC_ARM_REG_R2), reg(UC_ARM_REG_R3),
        reg(UC_ARM_REG_R12), reg(UC_ARM_REG_LR), returnAddress,      xpsr};
    if (!stackWords(sp, frame, 8)) {
        // Stacking failed (the stack pointer left RAM): on the chip a fault during
        // entry ends in a HardFault or, from there, in lockup.
        if (exception == kHardFault) {
            lockedUp = true;
            return;
        }
        fault(FaultCause::UnmappedWrite, returnAddress);
        return;
    }
    setReg(UC_ARM_REG_SP, sp);
    startHandler(exception, active.empty() ? kReturnToThread : kReturnToHandler, xpsr, startCycle,
                 kExceptionEntryCycles);
}

void Core::Impl::startHandler(int exception, uint32_t excReturn, uint32_t xpsr, uint64_t startCycle,
                              uint64_t cycles) {
    if (exception != kHardFault) {
        machine.acknowledgeException(exception);
    }
    active.push_back({exception, priority});
    priority = machine.exceptionPriority(exception);
    machine.systemControl().setActiveException(exception);
    ++exceptionsTaken;
    setReg(UC_ARM_REG_LR, excReturn);
    uint32_t vector = 0;
    std::memcpy(&vector, flash.data() + 4 * exception, 4);
    // A vector with bit 0 clear enters the handler with the Thumb bit clear, and its
    // first instruction faults (a HardFault, or lockup from the HardFault handler).
    setReg(UC_ARM_REG_XPSR, (xpsr & kXpsrFlags) | ((vector & 1u) != 0 ? kXpsrThumb : 0u) |
                                static_cast<uint32_t>(exception));
    pc = vector & ~1u;
    lastConditional = false;
    lastDynamicRefill = false;
    sleeping = false;
    eventRegister = true;
    poll.armed = false;
    skipBreakAt = kNoAddress;
    prepaid.valid = false;
    if (observer != nullptr) {
        observer->exceptionEntered(exception, startCycle);
    }
    // The vector read (the table is in flash) and the handler's first fetch.
    charge(cycles + flashWait() + waitAt(pc));
}

void Core::Impl::returnFromException(uint32_t excReturn) {
    // In thread mode the address is only a branch target the core cannot fetch from.
    if (active.empty()) {
        fault(FaultCause::BadExceptionReturn, excReturn & ~1u);
        return;
    }
    // A return to handler mode needs an exception underneath, one to thread mode none.
    // Other values and combinations are UNPREDICTABLE; the Cortex-M0 takes a
    // HardFault, stacking the value it branched to.
    const bool toThread = excReturn == kReturnToThread || excReturn == kReturnToThreadProcessStack;
    const bool valid =
        (excReturn == kReturnToHandler && active.size() > 1) || (toThread && active.size() == 1);
    if (!valid) {
        fault(FaultCause::BadExceptionReturn, excReturn & ~1u);
        return;
    }
    if (excReturn == kReturnToThreadProcessStack) {
        // Nothing here switches to the process stack, so no frame can be there.
        fault(FaultCause::ProcessStackReturn, excReturn & ~1u);
        return;
    }
    uint32_t sp = reg(UC_ARM_REG_SP);
    uint32_t frame[8] = {};
    if (uc_mem_read(uc, sp, frame, sizeof frame) != UC_ERR_OK) {
        fault(FaultCause::UnmappedRead, excReturn);
        return;
    }
    const Active done = active.back();
    active.pop_back();
    priority = done.interruptedPriority;
    // Tail-chaining: an exception that would pre-empt the code returned to starts at
    // once on the frame already stacked, with the same EXC_RETURN.
    int next = 0;
    if (exceptionDue(next)) {
        const uint64_t now = machine.cycle();
        if (observer != nullptr) {
            observer->exceptionReturned(done.exception, now);
        }
        startHandler(next, excReturn, reg(UC_ARM_REG_XPSR), now, kTailChainCycles);
        return;
    }
    machine.systemControl().setActiveException(active.empty() ? 0 : active.back().exception);
    sp += (frame[7] & kXpsrStackAligned) != 0 ? 36u : 32u;
    // xPSR first: it decides the mode the SP write below belongs to.
    setReg(UC_ARM_REG_XPSR, frame[7] & ~kXpsrStackAligned);
    setReg(UC_ARM_REG_SP, sp);
    setReg(UC_ARM_REG_R0, frame[0]);
    setReg(UC_ARM_REG_R1, frame[1]);
    setReg(UC_ARM_REG_R2, frame[2]);
    setReg(UC_ARM_REG_R3, frame[3]);
    setReg(UC_ARM_REG_R12, frame[4]);
    setReg(UC_ARM_REG_LR, frame[5]);
    pc = frame[6] & ~1u;
    lastConditional = false;
    lastDynamicRefill = false;
    eventRegister = true;
    poll.armed = false;
    charge(kExceptionReturnCycles + waitAt(pc));
    if (observer != nullptr) {
        observer->exceptionReturned(done.exception, machine.cycle());
    }
    // SLEEPONEXIT: back in thread mode the core sleeps instead of running thread code
    // until an interrupt comes. (The chip skips the unstacking and the stacking that
    // follows; the frame is the same either way.)
    if (active.empty() && machine.systemControl().sleepOnExit()) {
        sleeping = true;
    }
}

void Core::Impl::fault(FaultCause cause, uint32_t at, uint32_t returnAddress) {
    const bool inHardFault = !active.empty() && active.back().exception == kHardFault;
    const bool inNmi = !active.empty() && active.back().exception == 2;
    Fault report{cause, at, machine.cycle(), inHardFault || inNmi};
    if (observer != nullptr) {
        observer->faulted(report);
    }
    if (report.lockup) {
        lockedUp = true;
        return;
    }
    enterException(kHardFault, returnAddress);
}

void Core::Impl::supervisorCall(uint32_t next) {
    // SVCall pre-empts only what runs below its priority, and never with PRIMASK set;
    // otherwise it escalates to a HardFault. Either way svc has run: the return
    // address is the next instruction.
    const int svcPriority = machine.exceptionPriority(kSvCall);
    if (svcPriority < priority && reg(UC_ARM_REG_PRIMASK) == 0) {
        enterException(kSvCall, next);
        return;
    }
    fault(FaultCause::SvcEscalated, next - 2, next);
}

void Core::Impl::onEngineException(uint32_t exception) {
    switch (exception) {
        case kEngineSvc:
            supervisorCall(pc);  // the engine's pc is past the svc
            break;
        case kEngineBreakpoint:
            // No debugger: bkpt escalates to a HardFault that returns to it.
            fault(FaultCause::Breakpoint, pc);
            break;
        case kEngineDataAbort:
        default:
            fault(FaultCause::UnalignedAccess, pc);
            break;
    }
}

bool Core::Impl::wakeUp() const {
    // An exception that would pre-empt with PRIMASK clear wakes the core (with
    // PRIMASK set it wakes without taking it).
    return machine.interruptPending() && machine.pendingException(priority, false) != 0;
}

void Core::Impl::sleep() {
    // The sleep instruction has run; the core goes on after it once woken, and a run
    // that ends first leaves it asleep for the next.
    while (!wakeUp()) {
        if (machine.cycle() >= until || haltRequested) {
            return;
        }
        idleToNextEvent();
    }
    sleeping = false;
}

uint32_t Core::Impl::cyclesBeforeAccess(uint32_t access) {
    std::vector<uint32_t>& table = currentEntry->cyclesBeforeAccess;
    const bool flashCode = inFlash(currentBlock);
    if (flashCode && !table.empty()) {
        return table[std::min<size_t>(access, table.size() - 1)];
    }
    const uint8_t* code = codeAt(currentBlock, currentBlockSize);
    std::vector<uint8_t>& decoded = currentEntry->decodedCode;
    if (!flashCode && !table.empty() &&
        (decoded.size() != currentBlockSize ||
         std::memcmp(decoded.data(), code, currentBlockSize) != 0)) {
        table.clear();
    }
    if (table.empty()) {
        if (!flashCode) {
            decoded.assign(code, code + currentBlockSize);
        }
        // Past the block's accesses every access answers as the last instruction.
        uint32_t accesses = 0;
        for (uint32_t at = 0; at + 2 <= currentBlockSize;) {
            const InstructionCost c =
                nextInstruction(code, currentBlockSize, at, config.singleCycleMultiplier);
            accesses += c.accesses;
            at += c.size;
        }
        for (uint32_t a = 0; a <= accesses; ++a) {
            table.push_back(
                emu::cyclesBeforeAccess(code, currentBlockSize, a, config.singleCycleMultiplier));
        }
    }
    return table[std::min<size_t>(access, table.size() - 1)];
}

void Core::Impl::catchUpToInstruction() {
    if (blockOwed == 0 || blockAccesses == 0) {
        return;
    }
    const uint32_t before = cyclesBeforeAccess(blockAccesses - 1);
    if (before > blockPaid && before <= blockOwed) {
        charge(before - blockPaid);
        blockPaid = before;
    }
}

uint32_t Core::Impl::peripheralRead(uint32_t address, unsigned width) {
    for (const auto& watch : watches) {
        noteWatchedAccess(*watch, address, width, false);
    }
    catchUpToInstruction();
    const uint32_t value = machine.busRead(address, width);
    if (config.skipIdlePolling && active.empty()) {
        notePollAccess(address, value, false);
    }
    return value;
}

void Core::Impl::peripheralWrite(uint32_t address, unsigned width, uint32_t value) {
    for (const auto& watch : watches) {
        noteWatchedAccess(*watch, address, width, true);
    }
    catchUpToInstruction();
    machine.busWrite(address, width, value);
    if (config.skipIdlePolling && active.empty()) {
        notePollAccess(address, value, true);
    }
}

// In one call: a poll's anchor reads them at every pass.
void Core::Impl::readState(RegisterState& state) const {
    static int ids[kStateRegisterCount];
    void* values[kStateRegisterCount];
    for (size_t i = 0; i < kStateRegisterCount; ++i) {
        ids[i] = kStateRegisters[i];
        values[i] = &state[i];
    }
    uc_reg_read_batch(uc, ids, values, static_cast<int>(kStateRegisterCount));
}

void Core::Impl::armPoll(uint32_t address, uint32_t value) {
    poll.armed = true;
    poll.block = currentBlock;
    poll.address = address;
    poll.value = value;
    poll.exceptions = exceptionsTaken;
    poll.cycle = machine.cycle();
    poll.hash = 0;
    poll.lastPass = 0;
    poll.samePasses = 0;
    poll.accesses = 0;
    readState(poll.registers);
    const uint32_t from = poll.ramChangedFrom;
    const uint32_t to = poll.ramChangedTo;
    if (from < to) {
        std::memcpy(poll.ram.data() + from, sram.data() + from, to - from);
    }
    poll.ramChangedFrom = poll.ramChangedTo = 0;
}

void Core::Impl::notePollAccess(uint32_t address, uint32_t value, bool write) {
    if (!poll.armed || poll.exceptions != exceptionsTaken || poll.accesses > kMaxPollAccesses) {
        if (!write) {
            armPoll(address, value);
        }
        return;
    }
    ++poll.accesses;
    if (!write && address == poll.address && currentBlock == poll.block && value == poll.value &&
        pollAnchorHit()) {
        return;
    }
    // Any other access, or the anchor's in another state (a loop may make the same
    // access twice in a pass): part of the pass.
    poll.hash =
        hashStep(poll.hash, (uint64_t{address} << 1 | (write ? 1u : 0u)) ^ (uint64_t{value} << 33));
}

bool Core::Impl::pollAnchorHit() {
    // The RAM first and then r0, which holds what the loop read and is the state
    // that most often differs: a pass that changed either needs no other register read.
    if (!ramAsAnchored() || reg(UC_ARM_REG_R0) != poll.registers[0]) {
        return false;
    }
    RegisterState state{};
    readState(state);
    if (state != poll.registers) {
        return false;
    }
    const uint64_t now = machine.cycle();
    const uint64_t pass = poll.hash | 1u;
    poll.samePasses = pass == poll.lastPass ? poll.samePasses + 1 : 1;
    poll.lastPass = pass;
    poll.hash = 0;
    poll.accesses = 0;
    const uint64_t length = now - poll.cycle;
    poll.cycle = now;
    // Two passes alike in a row: from the same state, with the same values read, the
    // next ones are alike too until an event changes what the loop reads.
    if (poll.samePasses < 2 || length == 0) {
        return true;
    }
    const uint64_t next = std::min(machine.nextEventCycle(), until);
    if (next == sim::kNever || next <= now + length) {
        return true;
    }
    const uint64_t passes = (next - now - 1) / length;
    skippedCycles += passes * length;
    machine.advanceTo(now + passes * length);
    poll.cycle = machine.cycle();
    return true;
}

DebugStop Core::Impl::run(uint64_t untilCycle) {
    until = untilCycle;
    DebugStop result;
    // A resume at a breakpoint's address runs its instruction first.
    skipBreakAt = breakpoints.count(pc) != 0 ? pc : kNoAddress;
    while (machine.cycle() < until) {
        if (haltRequested) {
            haltRequested = false;
            result.kind = DebugStop::Kind::Requested;
            return result;
        }
        if (lockedUp) {
            idleToNextEvent();
            continue;
        }
        if (sleeping) {
            sleep();
            continue;
        }
        int exception = 0;
        if (exceptionDue(exception)) {
            enterException(exception, pc);
            continue;
        }
        if ((reg(UC_ARM_REG_XPSR) & kXpsrThumb) == 0) {
            // From reset, a vector or an exception return with the Thumb bit clear.
            fault(FaultCause::InvalidState, pc);
            continue;
        }
        stop = StopReason::None;
        engineException = kNoEngineException;
        const uint32_t target = runToBreak;
        if (target != kNoAddress) {
            // Translated anew, so that the engine's end address splits the block there.
            uc_ctl_remove_cache(uc, target, target + 2);
        }
        uc_err err =
            uc_emu_start(uc, pc | 1u, target != kNoAddress ? target : kThreadReturnTarget, 0, 0);
        lastRunsOn = false;
        settleBlock();
        pc = stop != StopReason::None ? stopAt : reg(UC_ARM_REG_PC);
        if (target == kNoAddress && err == UC_ERR_OK && stop == StopReason::None &&
            engineException == kNoEngineException && pc == kThreadReturnTarget) {
            err = UC_ERR_FETCH_UNMAPPED;
        }
        runToBreak = kNoAddress;
        if (target != kNoAddress) {
            uc_ctl_remove_cache(uc, target, target + 2);
            if (err == UC_ERR_OK && stop == StopReason::None && pc == target &&
                engineException == kNoEngineException) {
                stopInBlock(StopReason::Breakpoint, target);
            }
        }
        if (engineException != kNoEngineException) {
            onEngineException(engineException);
            continue;
        }
        if (err == UC_ERR_OK && stop == StopReason::RunToBreak) {
            runToBreak = stopAt;
            continue;
        }
        if (err == UC_ERR_OK && debugStopped(result)) {
            return result;
        }
        // The engine ends a block at a sleep hint and leaves the core after it.
        const bool afterHint =
            stop == StopReason::None && lastHint != Hint::None && pc == lastFallThrough;
        if (afterHint) {
            const Hint hint = lastHint;
            lastHint = Hint::None;
            if (hint == Hint::WaitForInterrupt) {
                sleeping = true;
            } else if (hint == Hint::WaitForEvent) {
                // With the event register set WFE clears it and goes on.
                sleeping = !eventRegister;
                eventRegister = false;
            }
            continue;
        }
        if (err == UC_ERR_OK) {
            switch (stop) {
                case StopReason::Inject:
                    injectAt = sim::kNever;
                    injectNs = sim::kNever;
                    if (!stubMapped) {
                        uc_mem_map(uc, kStubBase, 0x400, UC_PROT_READ | UC_PROT_EXEC);
                        uc_mem_write(uc, kStubBase, kStub, sizeof kStub);
                        stubMapped = true;
                    }
                    pc = kStubBase;
                    break;
                default:
                    break;
            }
            continue;
        }
        const bool thumb = (reg(UC_ARM_REG_XPSR) & kXpsrThumb) != 0;
        // In handler mode a branch to 0xFxxxxxxx is an exception return; in thread mode
        // one to the EXC_RETURN values is a mistake worth its own report.
        if ((!active.empty() && pc >= kExcReturnSpace) || pc >= kExcReturnBase) {
            returnFromException(pc | (thumb ? 1u : 0u));
            continue;
        }
        if (err == UC_ERR_INSN_INVALID && !thumb) {
            // A bx, blx or pop {pc} to an even address.
            fault(FaultCause::InvalidState, pc);
            continue;
        }
        switch (err) {
            case UC_ERR_READ_UNMAPPED:
                fault(FaultCause::UnmappedRead, pc);
                break;
            case UC_ERR_WRITE_UNMAPPED:
                fault(FaultCause::UnmappedWrite, pc);
                break;
            case UC_ERR_FETCH_UNMAPPED:
            case UC_ERR_FETCH_PROT:
                fault(FaultCause::UnmappedFetch, pc);
                break;
            case UC_ERR_WRITE_PROT:
                fault(FaultCause::WriteToReadOnly, pc);
                break;
            case UC_ERR_INSN_INVALID:
                fault(FaultCause::UndefinedInstruction, pc);
                break;
            default:
                fault(FaultCause::UnalignedAccess, pc);
                break;
        }
    }
    if (watchHit || haltRequested) {
        debugStopped(result);
    }
    return result;
}

bool Core::Impl::debugStopped(DebugStop& result) {
    switch (stop) {
        case StopReason::Breakpoint:
            result = {DebugStop::Kind::Breakpoint, stopAt, WatchKind::Write};
            break;
        case StopReason::Watchpoint:
            result = {DebugStop::Kind::Watchpoint, watchAddress, watchAccess};
            watchHit = false;
            break;
        case StopReason::Requested:
            result.kind = DebugStop::Kind::Requested;
            break;
        default:
            if (watchHit) {
                // Seen by the block's last instruction: reported at the boundary.
                result = {DebugStop::Kind::Watchpoint, watchAddress, watchAccess};
                watchHit = false;
                return true;
            }
            if (haltRequested) {
                result.kind = DebugStop::Kind::Requested;
                break;
            }
            return false;
    }
    haltRequested = false;
    stop = StopReason::None;
    return true;
}

DebugStop Core::Impl::step() {
    DebugStop result;
    haltRequested = false;
    poll.armed = false;
    if (lockedUp) {
        return result;
    }
    int exception = 0;
    if (exceptionDue(exception)) {
        enterException(exception, pc);
        result.kind = DebugStop::Kind::Exception;
        return result;
    }
    if (sleeping) {
        sleep();  // wakes for the interrupt the next step takes
        return result;
    }
    const uint32_t at = pc;
    uint16_t code[2] = {0, 0};
    uc_mem_read(uc, at, &code[0], 2);
    uc_mem_read(uc, at + 2, &code[1], 2);
    const InstructionCost cost = instructionCost(code[0], code[1], config.singleCycleMultiplier);
    // Paid already when a stop kept it from running after its block was charged.
    const bool paid = prepaid.valid && at == prepaid.from;
    if (paid) {
        prepaid.from += cost.size;
        prepaid.valid = prepaid.from < prepaid.to;
    } else {
        prepaid.valid = false;
    }
    stop = StopReason::None;
    stepping = true;
    engineException = kNoEngineException;
    const uc_err err = uc_emu_start(uc, at | 1u, 0xFFFFFFFFu, 0, 1);
    lastRunsOn = false;
    stepping = false;
    pc = reg(UC_ARM_REG_PC);
    if (engineException != kNoEngineException) {
        prepaid.valid = false;
        onEngineException(engineException);
        return result;
    }
    lastConditional = false;
    lastDynamicRefill = false;
    lastHint = Hint::None;
    if (!paid) {
        ++instructions;
        charge(cost.cycles + waitAt(at));
    }
    if (err == UC_ERR_OK && cost.conditionalBranch && pc != at + cost.size) {
        charge(kTakenBranchExtraCycles + waitAt(pc));
    }
    if (err == UC_ERR_OK && cost.hint == Hint::WaitForInterrupt) {
        sleeping = true;
    } else if (err == UC_ERR_OK && cost.hint == Hint::WaitForEvent) {
        sleeping = !eventRegister;
        eventRegister = false;
    }
    if (err == UC_ERR_OK && cost.sendEvent) {
        eventRegister = true;
    }
    if (err != UC_ERR_OK) {
        prepaid.valid = false;
        if (pc >= kExcReturnBase) {
            returnFromException(pc | 1u);
        } else {
            fault(err == UC_ERR_READ_UNMAPPED    ? FaultCause::UnmappedRead
                  : err == UC_ERR_WRITE_UNMAPPED ? FaultCause::UnmappedWrite
                  : err == UC_ERR_FETCH_UNMAPPED || err == UC_ERR_FETCH_PROT
                      ? FaultCause::UnmappedFetch
                  : err == UC_ERR_WRITE_PROT   ? FaultCause::WriteToReadOnly
                  : err == UC_ERR_INSN_INVALID ? FaultCause::UndefinedInstruction
                                               : FaultCause::UnalignedAccess,
                  pc);
        }
    } else if (prepaid.valid && pc != prepaid.from) {
        prepaid.valid = false;  // a branch left the paid run
    }
    if (watchHit) {
        result = {DebugStop::Kind::Watchpoint, watchAddress, watchAccess};
        watchHit = false;
    }
    haltRequested = false;
    return result;
}

Core::Core(sim::Machine& machine, const ElfImage& image, const CoreConfig& config)
    : impl_(std::make_unique<Impl>(machine, image, config)) {}

Core::~Core() = default;

bool Core::start(std::string& error) {
    return impl_->start(error);
}

void Core::reset() {
    impl_->reset();
}

DebugStop Core::run(uint64_t untilCycle) {
    return impl_->run(untilCycle);
}

DebugStop Core::step() {
    return impl_->step();
}

void Core::requestStop() {
    impl_->haltRequested = true;
}

uint32_t Core::pc() const {
    return impl_->pc;
}

void Core::setPc(uint32_t address) {
    impl_->pc = address & ~1u;
    impl_->prepaid.valid = false;
    impl_->lastConditional = false;
    impl_->lastDynamicRefill = false;
    impl_->lastHint = Hint::None;
    impl_->sleeping = false;
}

void Core::setBreakpoint(uint32_t address, bool enabled) {
    address &= ~1u;
    if (enabled) {
        impl_->breakpoints.insert(address);
    } else {
        impl_->breakpoints.erase(address);
    }
}

void Core::setWatchpoint(uint32_t address, uint32_t length, WatchKind kind, bool enabled) {
    Impl& core = *impl_;
    if (length == 0) {
        return;
    }
    auto same = [&](const std::unique_ptr<Watch>& w) {
        return w->address == address && w->length == length && w->kind == kind;
    };
    auto found = std::find_if(core.watches.begin(), core.watches.end(), same);
    if (!enabled) {
        if (found != core.watches.end()) {
            for (uc_hook hook : (*found)->hooks) {
                uc_hook_del(core.uc, hook);
            }
            core.watches.erase(found);
        }
        core.setWatchStepHook();
        return;
    }
    if (found != core.watches.end()) {
        return;
    }
    auto watch = std::make_unique<Watch>(Watch{&core, address, length, kind, {}});
    const uint64_t last = uint64_t{address} + length - 1;
    // Plain memory through the engine's hooks; register blocks through the bus.
    const uc_hook_type types[] = {UC_HOOK_MEM_WRITE, UC_HOOK_MEM_READ};
    for (unsigned bit = 0; bit < 2; ++bit) {
        uc_hook hook = 0;
        if ((static_cast<unsigned>(kind) & (1u << bit)) != 0 &&
            uc_hook_add(core.uc, &hook, types[bit], reinterpret_cast<void*>(watchAccessHook),
                        watch.get(), address, last) == UC_ERR_OK) {
            watch->hooks.push_back(hook);
        }
    }
    core.watches.push_back(std::move(watch));
    core.setWatchStepHook();
}

void Core::setObserver(CoreObserver* observer) {
    impl_->observer = observer;
}

void Core::injectUnalignedLoadAtNs(uint64_t ns) {
    impl_->injectNs = ns;
    impl_->injectSegment = ~uint64_t{0};
}

uint32_t Core::reg(int id) const {
    return impl_->reg(id);
}

void Core::setReg(int id, uint32_t value) {
    impl_->setReg(id, value);
}

bool Core::readMemory(uint32_t address, void* out, size_t size) const {
    return uc_mem_read(impl_->uc, address, out, size) == UC_ERR_OK;
}

bool Core::writeMemory(uint32_t address, const void* data, size_t size) {
    impl_->noteRamWrite(address, size);
    if (impl_->inFlash(address) || impl_->inFlash(static_cast<uint32_t>(address + size - 1))) {
        // Code in flash may have changed: its blocks' access tables are decoded again.
        for (BlockEntry& entry : impl_->flashBlocks) {
            entry.cyclesBeforeAccess.clear();
        }
    }
    return uc_mem_write(impl_->uc, address, data, size) == UC_ERR_OK;
}

bool Core::lockedUp() const {
    return impl_->lockedUp;
}

uint64_t Core::exceptionsTaken() const {
    return impl_->exceptionsTaken;
}

uint64_t Core::instructions() const {
    return impl_->instructions;
}

uint64_t Core::skippedCycles() const {
    return impl_->skippedCycles;
}

}  // namespace emu
