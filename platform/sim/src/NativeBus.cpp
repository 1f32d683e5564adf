// The native bus behind platform_backend.h: static storage for the register
// blocks, one span per machine region, and the core that takes exceptions.
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <csignal>
#include <memory>

#include "IdlePasses.h"
#include "platform_backend.h"
#include "sim/NativeCpu.h"
#include "sim/SystemControl.h"

namespace sim::native {

namespace {

alignas(4096) unsigned char gStorage[Machine::kRegionCount * Machine::kRegionSpan];
constexpr int kSinkRegion = Machine::kRegionCount - 1;

Machine* gMachine = nullptr;
std::unique_ptr<Machine> gDefaultMachine;

struct Core {
    bool primask = false;
    int executionPriority = 4;  // thread mode
    std::function<void()> handlers[48];
    std::function<void(int)> observer;
    MissingHandler missing = MissingHandler::Ignore;
    uint64_t taken = 0;  // exceptions taken so far
    bool skipIdlePasses = true;
    IdlePasses idle;  // the main loop's recent accesses
};
Core gCore;
constexpr int kThreadPriority = 4;

// For the stall watch, which runs as a signal handler on this same thread: whether
// simulator code that can run for long (a loop that lets time pass) is running.
// Single accesses are not marked: they end at once, and since every access moves
// the clock, the watch sees the firmware making progress.
volatile std::sig_atomic_t gInSimulator = 0;

// Marks simulator code for the stall watch; nests.
class SimulatorCode {
  public:
    SimulatorCode() : outer_(gInSimulator) {
        gInSimulator = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~SimulatorCode() {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        gInSimulator = outer_;
    }
    SimulatorCode(const SimulatorCode&) = delete;
    SimulatorCode& operator=(const SimulatorCode&) = delete;

  private:
    std::sig_atomic_t outer_;
};

bool cellLocation(const void* cell, int& region, uint32_t& offset) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(cell) - reinterpret_cast<uintptr_t>(gStorage);
    if (at >= sizeof gStorage) {
        return false;  // a Reg32 that is not part of a register block
    }
    region = static_cast<int>(at / Machine::kRegionSpan);
    offset = static_cast<uint32_t>(at % Machine::kRegionSpan);
    return true;
}

void clearStorageCache();

}  // namespace

void install(Machine* machine) {
    gMachine = machine;
    clearStorageCache();
    gCore.primask = false;
    gCore.executionPriority = kThreadPriority;
    gCore.idle.clear();
}

namespace {

// The machine the cells reach, without a call on the access path.
inline Machine& current() {
    return gMachine != nullptr ? *gMachine : machine();
}

}  // namespace

Machine& machine() {
    if (gMachine == nullptr) {
        if (!gDefaultMachine) {
            gDefaultMachine = std::make_unique<Machine>(Chip::F051);
        }
        gMachine = gDefaultMachine.get();
    }
    return *gMachine;
}

void setHandler(int exception, std::function<void()> handler) {
    if (exception >= 0 && exception < 48) {
        gCore.handlers[exception] = std::move(handler);
    }
}

void clearHandlers() {
    for (auto& handler : gCore.handlers) {
        handler = nullptr;
    }
    gCore.observer = nullptr;
}

void setInterruptObserver(std::function<void(int)> observer) {
    gCore.observer = std::move(observer);
}

void setMissingHandler(MissingHandler policy) {
    gCore.missing = policy;
}

void setIdlePassSkipping(bool skip) {
    gCore.skipIdlePasses = skip;
    gCore.idle.clear();
}

bool primask() {
    return gCore.primask;
}

int executionPriority() {
    return gCore.executionPriority;
}

void takeInterrupts() {
    SimulatorCode simulator;
    Machine& m = machine();
    for (;;) {
        const int exception = m.pendingException(gCore.executionPriority, gCore.primask);
        if (exception == 0) {
            return;
        }
        m.acknowledgeException(exception);
        ++gCore.taken;
        const int interrupted = gCore.executionPriority;
        const int interruptedException = m.systemControl().activeException();
        gCore.executionPriority = m.exceptionPriority(exception);
        m.systemControl().setActiveException(exception);
        m.advanceTo(m.cycle() + kEntryCycles);
        if (gCore.observer) {
            gCore.observer(exception);
        }
        if (gCore.handlers[exception]) {
            // Copied: a handler may replace itself.
            const std::function<void()> handler = gCore.handlers[exception];
            gInSimulator = 0;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            handler();
            std::atomic_signal_fence(std::memory_order_seq_cst);
            gInSimulator = 1;
        } else if (gCore.missing == MissingHandler::Spin) {
            spinForever();
        }
        m.advanceTo(m.cycle() + kReturnCycles);
        gCore.executionPriority = interrupted;
        m.systemControl().setActiveException(interruptedException);
    }
}

void idle(uint64_t cycles) {
    SimulatorCode simulator;
    Machine& m = machine();
    const uint64_t target = m.cycle() + cycles;
    takeInterrupts();
    while (m.cycle() < target) {
        const uint64_t next = m.nextEventCycle();
        m.advanceTo(next < target ? (next > m.cycle() ? next : m.cycle() + 1) : target);
        takeInterrupts();
    }
}

void spinForever() {
    SimulatorCode simulator;
    for (;;) {
        Machine& m = machine();
        const uint64_t next = m.nextEventCycle();
        m.advanceTo(next == kNever ? m.cycle() + 1'000'000
                                   : (next > m.cycle() ? next : m.cycle() + 1));
        takeInterrupts();
    }
}

namespace {

// An access costs its cycles; only when something is pending is the choice of the
// exception to take made (the machine keeps that flag up to date).
__attribute__((noinline)) uint32_t fullRead(int region, uint32_t offset) {
    Machine& m = current();
    m.advanceTo(m.cycle() + kAccessCycles);
    if (m.interruptPending()) {
        takeInterrupts();
    }
    return m.regionRead(region, offset, 4);
}

// Leaves an interrupt that the write enables or raises to the caller.
__attribute__((noinline)) void fullWrite(int region, uint32_t offset, uint32_t value) {
    Machine& m = current();
    m.advanceTo(m.cycle() + kAccessCycles);
    if (m.interruptPending()) {
        takeInterrupts();
    }
    m.regionWrite(region, offset, 4, value);
}

// A main loop's pass has ended with the heartbeat write that completes three passes
// alike: the clock moves on over as many whole passes as end before the next event
// (each of their accesses would have taken the quick path), with the first
// heartbeat made after them still within the time the model lets it repeat. The
// loop then goes on at the same point of its pass.
__attribute__((noinline)) void skipIdlePasses(Machine& m, uint64_t pass, uint64_t repeatableUntil) {
    const uint64_t now = m.cycle();
    const uint64_t next = m.nextEventCycle();
    if (next == kNever || next <= now || m.interruptPending() || repeatableUntil <= now) {
        return;  // nothing will ever change, or something is due now
    }
    // Heartbeats that would come up to the model's bound: the last of them is made.
    const uint64_t repeats = (repeatableUntil - now) / pass;
    const uint64_t beforeEvent = (next - 1 - now) / pass;
    const uint64_t passes = repeats == 0                ? 0
                            : repeats - 1 < beforeEvent ? repeats - 1
                                                        : beforeEvent;
    if (passes > 0) {
        m.advanceTo(now + passes * pass);
    }
}

}  // namespace

// Most accesses (a main loop polling a status register) take the machine's quick
// path. Thread-mode accesses are recorded for the recognition of idle passes.
uint32_t cellRead(const void* cell) {
    int region = 0;
    uint32_t offset = 0;
    if (!cellLocation(cell, region, offset)) {
        return 0;
    }
    Machine* m = gMachine;
    if (m != nullptr) {
        if (Peripheral* model = m->quickReadModel(region, offset, kAccessCycles)) {
            const uint32_t value = model->read(offset, 4);
            if (gCore.executionPriority == kThreadPriority) {
                gCore.idle.read(cell, value, m->cycle());
            }
            return value;
        }
    }
    const uint32_t value = fullRead(region, offset);
    if (gCore.executionPriority == kThreadPriority) {
        gCore.idle.read(cell, value, current().cycle(), true);
    }
    return value;
}

void cellWrite(void* cell, uint32_t value) {
    int region = 0;
    uint32_t offset = 0;
    if (!cellLocation(cell, region, offset)) {
        return;
    }
    Machine* m = gMachine;
    bool settled = false;
    if (m == nullptr || !m->quickWrite(region, offset, kAccessCycles, value)) {
        fullWrite(region, offset, value);
        m = &current();
        settled = true;
    }
    if (gCore.executionPriority == kThreadPriority) {
        const uint64_t until =
            gCore.skipIdlePasses ? m->repeatableWriteUntil(region, offset, value) : 0;
        if (until == 0) {
            gCore.idle.clear();  // no pass that makes this write may be left out
        } else {
            gCore.idle.write(cell, value, m->cycle(), settled);
            if (const uint64_t pass = gCore.idle.idlePass()) {
                skipIdlePasses(*m, pass, until);
            }
        }
    }
    // A write that enables or raises an interrupt takes it before the next
    // instruction, as on the core.
    if (m->interruptPending()) {
        takeInterrupts();
    }
}

namespace {

// The instances a firmware names (GPIOA, TIM17, ...) are few and looked up on every
// use: the answers for the installed machine are kept, by base address. An entry is
// written storage first, so that a handler run from the stall watch in between finds
// it either old or whole.
struct StorageCache {
    static constexpr unsigned kSize = 64;
    uintptr_t base[kSize];
    void* storage[kSize];
};
StorageCache gStorageCache = [] {
    StorageCache cache{};
    for (uintptr_t& base : cache.base) {
        base = UINTPTR_MAX;  // no peripheral block starts there
    }
    return cache;
}();

void clearStorageCache() {
    for (uintptr_t& base : gStorageCache.base) {
        base = UINTPTR_MAX;
    }
}

void* lookUpStorage(uintptr_t chipBaseAddress);

}  // namespace

void* peripheralStorage(uintptr_t chipBaseAddress) {
    const unsigned slot = (chipBaseAddress >> 10) % StorageCache::kSize;
    if (gStorageCache.base[slot] == chipBaseAddress) {
        return gStorageCache.storage[slot];
    }
    void* storage = lookUpStorage(chipBaseAddress);
    gStorageCache.base[slot] = UINTPTR_MAX;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gStorageCache.storage[slot] = storage;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gStorageCache.base[slot] = chipBaseAddress;
    return storage;
}

namespace {

void* lookUpStorage(uintptr_t chipBaseAddress) {
    const Machine& m = machine();
    int region =
        chipBaseAddress <= UINT32_MAX ? m.regionOf(static_cast<uint32_t>(chipBaseAddress)) : -1;
    uint32_t offset = 0;
    if (region < 0) {
        region = kSinkRegion;
    } else {
        offset = static_cast<uint32_t>(chipBaseAddress) - m.regionBase(region);
    }
    return gStorage + static_cast<size_t>(region) * Machine::kRegionSpan + offset;
}

}  // namespace

const volatile uint16_t* systemMemory16(uintptr_t chipAddress) {
    static const volatile uint16_t kZero = 0;
    const volatile uint16_t* word =
        chipAddress <= UINT32_MAX ? machine().systemMemory16(static_cast<uint32_t>(chipAddress))
                                  : nullptr;
    return word != nullptr ? word : &kZero;
}

void setPrimask(bool masked) {
    gCore.primask = masked;
    if (!masked) {
        takeInterrupts();
    }
}

namespace {

constexpr unsigned kStallTickMs = 10;
volatile unsigned gStallTicksNeeded = 0;
volatile unsigned gStallTicks = 0;
volatile uint64_t gCycleSeen = 0;

// The firmware spins without accesses: time runs as for an idle core until an
// exception is taken, since only a handler can change what such a loop looks at;
// then the loop goes on. With every exception masked (the error trap) this never
// returns, and the process ends at the watchdog's reset or at a stop.
void runUntilAnExceptionIsTaken() {
    SimulatorCode simulator;
    Machine& m = machine();
    const uint64_t taken = gCore.taken;
    while (gCore.taken == taken) {
        const uint64_t next = m.nextEventCycle();
        m.advanceTo(next == kNever ? m.cycle() + 1'000'000
                                   : (next > m.cycle() ? next : m.cycle() + 1));
        takeInterrupts();
    }
}

void onStallTick(int) {
    if (gInSimulator != 0) {
        return;
    }
    // Every access moves the clock: an unchanged cycle means none was made.
    const uint64_t cycle = machine().cycle();
    if (cycle != gCycleSeen) {
        gCycleSeen = cycle;
        gStallTicks = 0;
        return;
    }
    gStallTicks = gStallTicks + 1;
    if (gStallTicks < gStallTicksNeeded) {
        return;
    }
    gStallTicks = 0;
    runUntilAnExceptionIsTaken();
}

}  // namespace

void watchForStalls(unsigned cpuMs) {
    gStallTicksNeeded = cpuMs / kStallTickMs > 0 ? cpuMs / kStallTickMs : 1;
    gStallTicks = 0;
    gCycleSeen = machine().cycle();
    struct sigaction action {};
    action.sa_handler = onStallTick;
    sigemptyset(&action.sa_mask);
    // Restarted system calls keep the lockstep's reads whole; no deferral, so that a
    // handler that spins in its turn is caught too.
    action.sa_flags = SA_RESTART | SA_NODEFER;
    sigaction(SIGVTALRM, &action, nullptr);
    itimerval interval{};
    interval.it_interval.tv_usec = kStallTickMs * 1000;
    interval.it_value.tv_usec = kStallTickMs * 1000;
    setitimer(ITIMER_VIRTUAL, &interval, nullptr);
}

}  // namespace sim::native
