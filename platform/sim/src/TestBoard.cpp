/*
 * Wraps a simulated machine as a board for tests: it applies the board options, installs the
 * machine for natively run code and moves time on request. As the machine's listener it logs UART
 * bytes, pin changes and resets, and an observer logs interrupts, each with its time. A requested
 * reset restarts the chip and applies the options again, while the logs carry on until
 * clearLogs().
 */
#include "sim/TestBoard.h"

#include "sim/Adc.h"
#include "sim/Gpio.h"
#include "sim/Iwdg.h"
#include "sim/NativeCpu.h"
#include "sim/Rcc.h"
#include "sim/Usart.h"
#include "stm32f0_regs.h"

namespace sim {

void applyBoardOptions(Machine& machine, const BoardOptions& options) {
    machine.adc().setReading(16, options.adcReading);
    machine.adc().setReading(17, 1530);
    machine.setSystemMemory16(TS_CAL1_ADDRESS, options.tsCal1);
    machine.setSystemMemory16(TS_CAL2_ADDRESS, options.tsCal2);
    machine.rcc().setPllNeverLocks(options.pllNeverLocks);
    // 0 stands for no hang at all, so a hang at time 0 cannot be asked for.
    machine.iwdg().setHangAtNs(options.hangAtNs != 0 ? options.hangAtNs : kNever);
    for (const PinLevel& input : options.inputs) {
        // Inputs on ports other than A to C are skipped without a message.
        if (input.port >= 'A' && input.port <= 'C') {
            machine.gpio(input.port).drive(input.pin, input.level);
        }
    }
    machine.rescheduleAll();
}

TestBoard::TestBoard(const BoardOptions& options) : options_(options), machine_(options.chip) {
    // The options go in before this object becomes the listener, so the setup itself does not call
    // back into the logs.
    applyBoardOptions(machine_, options);
    machine_.setListener(this);
    native::install(&machine_);
    native::clearHandlers();
    native::setMissingHandler(native::MissingHandler::Ignore);
    native::setIdlePassSkipping(false);
    native::setInterruptObserver([this](int exception) {
        // Exception numbers are 16 above IRQ numbers: SysTick, exception 15, is logged as -1.
        // setHandler() converts the other way.
        interrupts_.push_back({exception - 16, machine_.cycle(), machine_.nowNs()});
    });
}

TestBoard::~TestBoard() {
    native::clearHandlers();
    native::install(nullptr);
}

void TestBoard::setHandler(int irqn, std::function<void()> handler) {
    native::setHandler(irqn + 16, std::move(handler));
}

void TestBoard::runCycles(uint64_t cycles) {
    native::idle(cycles);
}

void TestBoard::runForNs(uint64_t ns) {
    // A clock change during the run moves the cycle of the end time: re-aim.
    const uint64_t endNs = machine_.nowNs() + ns;
    while (machine_.nowNs() < endNs) {
        const uint64_t goal = machine_.cycleAtNs(endNs);
        // At least one cycle is run, because rounding may put the goal on the current cycle and
        // the loop would then never end.
        native::idle(goal > machine_.cycle() ? goal - machine_.cycle() : 1);
    }
}

// Moves from event to event, never past the time limit, and tests the condition between steps. The
// condition is tested before the limit, so one that becomes true exactly at the end still counts
// as success.
bool TestBoard::runUntil(const std::function<bool()>& done, uint64_t limitNs) {
    const uint64_t endNs = machine_.nowNs() + limitNs;
    while (!done()) {
        if (machine_.nowNs() >= endNs) {
            return false;
        }
        const uint64_t next = machine_.nextEventCycle();
        const uint64_t endCycle = machine_.cycleAtNs(endNs);
        const uint64_t goal = next < endCycle ? next : endCycle;
        native::idle(goal > machine_.cycle() ? goal - machine_.cycle() : 1);
    }
    return true;
}

bool TestBoard::pin(char port, int pin) const {
    return machine_.gpio(port).level(pin);
}

PinState TestBoard::pinState(char port, int pin) const {
    return machine_.gpio(port).state(pin);
}

void TestBoard::setInputPin(char port, int pin, bool level) {
    machine_.gpio(port).drive(pin, level);
    machine_.rescheduleAll();
}

void TestBoard::sendToUart(int usart, const uint8_t* data, size_t size) {
    // The USART is brought up to the present first, so frames that have already ended are settled
    // before new bytes join the queue.
    machine_.usart(usart).advance(machine_.cycle());
    for (size_t i = 0; i < size; ++i) {
        machine_.usart(usart).hostSend(data[i]);
    }
    machine_.rescheduleAll();
}

void TestBoard::clearLogs() {
    uartTx_.clear();
    pinEvents_.clear();
    interrupts_.clear();
    resets_.clear();
}

void TestBoard::uartTx(int usart, uint8_t byte, uint64_t timeNs) {
    uartTx_.push_back({usart, byte, timeNs});
}

void TestBoard::pinChanged(char port, int pin, PinState state, uint64_t timeNs) {
    pinEvents_.push_back({port, pin, state, timeNs});
}

void TestBoard::resetRequested(ResetCause cause, uint64_t timeNs) {
    resets_.push_back({cause, timeNs});
    // The adjusted options replace the stored ones, so a further reset starts from them and not
    // from the options given at construction.
    options_ = options_.afterResetAt(timeNs);
    machine_.resetChip();
    machine_.rcc().setResetCause(cause);
    applyBoardOptions(machine_, options_);
    native::install(&machine_);
}

}  // namespace sim
