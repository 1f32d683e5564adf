// The core as the natively running firmware sees it: register cells on the bus of
// the installed machine, a few cycles per access, PRIMASK, and exceptions taken at
// accesses as nested calls of their handlers.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/Machine.h"

namespace sim::native {

// Cycles one register access costs, and the core's exception entry and return.
constexpr uint64_t kAccessCycles = 4;
constexpr uint64_t kEntryCycles = 16;
constexpr uint64_t kReturnCycles = 12;

// The machine register cells reach (nullptr: a default F051 machine). Also resets
// the core state (PRIMASK clear, thread mode).
void install(Machine* machine);
Machine& machine();

// Handlers by exception number (15 SysTick, 16 + n for IRQ n).
void setHandler(int exception, std::function<void()> handler);
void clearHandlers();
// Called with the exception number each time one is taken.
void setInterruptObserver(std::function<void(int exception)> observer);
// A taken exception without a handler: ignored (tests), or the core spins for ever
// as the chip's default handler does (the board: time runs on until a reset).
enum class MissingHandler : uint8_t { Ignore, Spin };
void setMissingHandler(MissingHandler policy);

// Whether the clock may run over the idle passes of a polling main loop (on by
// default): passes whose accesses and read values repeat exactly, whose writes the
// models let repeat (the watchdog refresh), and that end before the next event. What
// the models see and do is the same either way; off, every pass runs, for comparison.
void setIdlePassSkipping(bool skip);

// Takes every exception that may preempt the current execution priority.
void takeInterrupts();
bool primask();
int executionPriority();

// Lets virtual time pass as an idle core would (events, interrupts) for `cycles`.
void idle(uint64_t cycles);
// The core never leaves this loop: time runs on, interrupts are taken. Only the
// end of the process (reset, stop) leaves it.
[[noreturn]] void spinForever();

// A firmware loop without register accesses (the error trap, a default handler's
// `for (;;)`) would freeze virtual time, since time moves only at accesses. Once
// watched, a firmware that runs for `cpuMs` of the process's CPU time in its own
// code without a single access is taken to be spinning: from then on the core runs
// spinForever() in its place, so time goes on and a started watchdog resets it as on
// the chip. The loop is left where it is, in a signal handler that never returns
// (the loop had no effect that anything could see). Only for a process that ends
// at a reset or a stop, as the forked board's firmware process does; CPU time, not
// wall time, so a loaded machine does not make a busy firmware look stuck.
void watchForStalls(unsigned cpuMs);

}  // namespace sim::native
