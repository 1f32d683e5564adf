#include "emu/Core.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "emu/CycleModel.h"
#include "sim/Flash.h"

namespace emu {

namespace {

constexpr uint32_t kExcReturnBase = 0xFFFFFFF0u;
constexpr uint32_t kReturnToHandler = 0xFFFFFFF1u;
constexpr uint32_t kReturnToThread = 0xFFFFFFF9u;
constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr uint32_t kXpsrStackAligned = 1u << 9;
constexpr uint32_t kThreadPriority = 4;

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
    bool dynamicRefill = false;  // ends in a branch to a register's address
    bool sendsEvent = false;
    Hint hint = Hint::None;
    bool selfLoop = false;  // `b .`: the core only waits
};

// Why the engine stopped before the block at `stopAt`: that block has not run.
enum class StopReason : uint8_t { None, Interrupt, Until, Inject };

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
            return "exception return in thread mode";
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
    bool lastDynamicRefill = false;
    uint32_t lastFallThrough = 0;
    Hint lastHint = Hint::None;
    uint32_t currentBlock = 0;
    // Where the engine stopped (StopReason other than None): the next instruction
    // that has not run. The engine's own pc after a stop from a block hook is not
    // always that block's address, so the core keeps it.
    uint32_t stopAt = 0;
    // Asleep after WFI or WFE until an interrupt (or event) wakes the core.
    bool sleeping = false;
    // The event register WFE and SEV use.
    bool eventRegister = false;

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
        std::vector<uint8_t> ram;
    } poll;

    bool start(std::string& error);
    void reset();
    void run(uint64_t untilCycle);

    uint32_t reg(int id) const {
        uint32_t value = 0;
        uc_reg_read(uc, id, &value);
        return value;
    }
    void setReg(int id, uint32_t value) { uc_reg_write(uc, id, &value); }
    unsigned flashWait() const { return config.flashWaitStates ? machine.flash().latency() : 0u; }
    bool inFlash(uint32_t address) const {
        return address - map.flash.base < map.flash.size || address < map.flash.size;
    }
    // The wait states of a fetch or read at `address`.
    unsigned waitAt(uint32_t address) const { return inFlash(address) ? flashWait() : 0u; }
    void charge(uint64_t cycles) { machine.advanceTo(machine.cycle() + cycles); }

    const BlockEntry& block(uint32_t address, uint32_t size);
    bool exceptionDue(int& exception) const {
        if (!machine.interruptPending()) {
            return false;
        }
        exception = machine.pendingException(priority, reg(UC_ARM_REG_PRIMASK) != 0);
        return exception != 0;
    }
    void onBlock(uint32_t address, uint32_t size);
    void enterException(int exception, uint32_t returnAddress);
    void returnFromException(uint32_t excReturn);
    void fault(FaultCause cause, uint32_t at);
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

// Every data read from flash (a literal, a constant table) waits for the flash.
void flashReadHook(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void* user) {
    auto* core = static_cast<Core::Impl*>(user);
    core->charge(core->flashWait());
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

    uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc);
    if (err == UC_ERR_OK) {
        // Before any mapping: the model decides the memory system. (The M-class mode
        // flag would select another core.)
        err = uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M0);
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
    const uint32_t rx = UC_PROT_READ | UC_PROT_EXEC;
    if (!mapped(uc_mem_map_ptr(uc, map.flash.base, map.flash.size, rx, flash.data()), "flash") ||
        !mapped(uc_mem_map_ptr(uc, 0, map.flash.size, rx, flash.data()), "flash alias") ||
        !mapped(uc_mem_map_ptr(uc, map.sram.base, map.sram.size, UC_PROT_ALL, sram.data()),
                "SRAM") ||
        !mapped(
            uc_mem_map_ptr(uc, map.systemMemory.base, static_cast<uint32_t>(systemMemory.size()),
                           UC_PROT_READ, systemMemory.data()),
            "system memory") ||
        !mapped(uc_mem_map_ptr(uc, map.optionBytes.base, map.optionBytes.size, UC_PROT_READ,
                               optionBytes.data()),
                "option bytes")) {
        return false;
    }
    windows.clear();
    windows.reserve(map.registerBlocks.size() + 1);
    windows.push_back({this, kCalibrationWords.base});
    for (const AddressRange& block : map.registerBlocks) {
        windows.push_back({this, block.base});
    }
    if (!mapped(uc_mmio_map(uc, kCalibrationWords.base, kCalibrationWords.size, mmioRead,
                            &windows[0], nullptr, nullptr),
                "calibration words")) {
        return false;
    }
    for (size_t i = 0; i < map.registerBlocks.size(); ++i) {
        const AddressRange& block = map.registerBlocks[i];
        if (!mapped(uc_mmio_map(uc, block.base, block.size, mmioRead, &windows[i + 1], mmioWrite,
                                &windows[i + 1]),
                    "register block")) {
            return false;
        }
    }
    uc_hook hook;
    if (!mapped(
            uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(blockHook), this, 1, 0),
            "block hook")) {
        return false;
    }
    // Reads from flash and its alias only. (The engine then takes its slower path for
    // every load, about a quarter of its speed, so only when the waits count.)
    if (config.flashWaitStates) {
        const AddressRange flashAndAlias[] = {map.flash, {0, map.flash.size}};
        for (const AddressRange& range : flashAndAlias) {
            if (!mapped(
                    uc_hook_add(uc, &hook, UC_HOOK_MEM_READ, reinterpret_cast<void*>(flashReadHook),
                                this, range.base, range.base + range.size - 1),
                    "flash read hook")) {
                return false;
            }
        }
    }
    flashBlocks.assign(map.flash.size / 2, BlockEntry{});
    reset();
    return true;
}

void Core::Impl::reset() {
    std::fill(sram.begin(), sram.end(), 0);
    uint32_t sp = 0;
    uint32_t entry = 0;
    std::memcpy(&sp, flash.data(), 4);
    std::memcpy(&entry, flash.data() + 4, 4);
    setReg(UC_ARM_REG_PRIMASK, 0);
    setReg(UC_ARM_REG_CONTROL, 0);
    setReg(UC_ARM_REG_XPSR, kXpsrThumb);
    setReg(UC_ARM_REG_SP, sp);
    setReg(UC_ARM_REG_LR, 0xFFFFFFFFu);
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) {
        setReg(r, 0);
    }
    pc = entry & ~1u;
    active.clear();
    priority = kThreadPriority;
    lockedUp = false;
    lastConditional = false;
    lastDynamicRefill = false;
    lastHint = Hint::None;
    sleeping = false;
    eventRegister = false;
    poll.armed = false;
}

const BlockEntry& Core::Impl::block(uint32_t address, uint32_t size) {
    BlockEntry* entry = nullptr;
    const uint8_t* code = nullptr;
    if (address >= map.flash.base && address - map.flash.base + size <= map.flash.size) {
        entry = &flashBlocks[(address - map.flash.base) / 2];
        code = flash.data() + (address - map.flash.base);
    } else if (address + size <= map.flash.size) {
        entry = &flashBlocks[address / 2];
        code = flash.data() + address;
    } else {
        entry = &otherBlocks[address];
    }
    if (entry->size == size) {
        return *entry;
    }
    std::vector<uint8_t> copy;
    if (code == nullptr) {
        copy.resize(size);
        uc_mem_read(uc, address, copy.data(), size);
        code = copy.data();
    }
    const BlockCost cost = blockCost(code, address, size, config.singleCycleMultiplier);
    entry->size = size;
    entry->cycles = cost.cycles;
    if (cost.refill == Refill::Static) {
        entry->cycles += waitAt(cost.target);
    }
    entry->instructions = cost.instructions;
    entry->conditional = cost.endsInConditionalBranch;
    entry->dynamicRefill = cost.refill == Refill::Dynamic;
    entry->sendsEvent = cost.sendsEvent;
    entry->hint = cost.hint;
    entry->selfLoop = size == 2 && code[0] == 0xFE && code[1] == 0xE7;
    return *entry;
}

void Core::Impl::onBlock(uint32_t address, uint32_t size) {
    // The previous block's branch refills the pipeline from here.
    if (lastConditional && address != lastFallThrough) {
        charge(kTakenBranchExtraCycles + waitAt(address));
    } else if (lastDynamicRefill) {
        charge(waitAt(address));
    }
    lastConditional = false;
    lastDynamicRefill = false;
    lastHint = Hint::None;
    int exception = 0;
    if (exceptionDue(exception)) {
        stop = StopReason::Interrupt;
        stopAt = address;
        uc_emu_stop(uc);
        return;
    }
    if (machine.cycle() >= until) {
        stop = StopReason::Until;
        stopAt = address;
        uc_emu_stop(uc);
        return;
    }
    if (injectNs != sim::kNever && injectSegment != machine.clockSegment()) {
        injectSegment = machine.clockSegment();
        injectAt = machine.cycleAtNs(injectNs);
    }
    if (machine.cycle() >= injectAt && active.empty()) {
        stop = StopReason::Inject;
        stopAt = address;
        uc_emu_stop(uc);
        return;
    }
    const BlockEntry& entry = block(address, size);
    currentBlock = address;
    instructions += entry.instructions;
    charge(entry.cycles);
    lastConditional = entry.conditional;
    lastDynamicRefill = entry.dynamicRefill;
    lastHint = entry.hint;
    lastFallThrough = address + size;
    if (entry.sendsEvent) {
        eventRegister = true;
    }
    if (entry.selfLoop) {
        // The loop only waits for an exception: time runs on to the next event.
        idleToNextEvent();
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
    return uc_mem_write(uc, address, words, count * 4) == UC_ERR_OK;
}

void Core::Impl::enterException(int exception, uint32_t returnAddress) {
    const uint64_t startCycle = machine.cycle();
    uint32_t sp = reg(UC_ARM_REG_SP);
    uint32_t xpsr = reg(UC_ARM_REG_XPSR) | kXpsrThumb;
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
    if (exception != kHardFault) {
        machine.acknowledgeException(exception);
    }
    const bool fromThread = active.empty();
    active.push_back({exception, priority});
    priority = machine.exceptionPriority(exception);
    ++exceptionsTaken;
    setReg(UC_ARM_REG_SP, sp);
    setReg(UC_ARM_REG_LR, fromThread ? kReturnToThread : kReturnToHandler);
    setReg(UC_ARM_REG_IPSR, static_cast<uint32_t>(exception));
    uint32_t vector = 0;
    std::memcpy(&vector, flash.data() + 4 * exception, 4);
    pc = vector & ~1u;
    lastConditional = false;
    lastDynamicRefill = false;
    sleeping = false;
    eventRegister = true;
    poll.armed = false;
    if (observer != nullptr) {
        observer->exceptionEntered(exception, startCycle);
    }
    // The vector read (the table is in flash) and the handler's first fetch.
    charge(kExceptionEntryCycles + flashWait() + waitAt(pc));
}

void Core::Impl::returnFromException(uint32_t excReturn) {
    if (active.empty()) {
        fault(FaultCause::BadExceptionReturn, excReturn);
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
}

void Core::Impl::fault(FaultCause cause, uint32_t at) {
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
    enterException(kHardFault, at);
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
        if (machine.cycle() >= until) {
            return;
        }
        idleToNextEvent();
    }
    sleeping = false;
}

uint32_t Core::Impl::peripheralRead(uint32_t address, unsigned width) {
    const uint32_t value = machine.busRead(address, width);
    if (config.skipIdlePolling && active.empty()) {
        notePollAccess(address, value, false);
    }
    return value;
}

void Core::Impl::peripheralWrite(uint32_t address, unsigned width, uint32_t value) {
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
    poll.ram = sram;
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
    RegisterState state{};
    readState(state);
    if (state != poll.registers || sram != poll.ram) {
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

void Core::Impl::run(uint64_t untilCycle) {
    until = untilCycle;
    while (machine.cycle() < until) {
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
        stop = StopReason::None;
        const uc_err err = uc_emu_start(uc, pc | 1u, 0xFFFFFFFFu, 0, 0);
        pc = stop != StopReason::None ? stopAt : reg(UC_ARM_REG_PC);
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
        if (pc >= kExcReturnBase) {
            returnFromException(pc | 1u);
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

void Core::run(uint64_t untilCycle) {
    impl_->run(untilCycle);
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
