// In-process board for unit tests: the test itself plays the firmware (it calls the
// HAL or writes registers), on a machine installed for the cells, with virtual time
// it moves explicitly. No fork: a reset (watchdog, software) is recorded and puts
// the peripherals back to their reset state, and the test goes on.
//
// The test moves time and the models as it likes, between accesses the core does not
// see, so the core runs every pass of a loop the test makes; a test of the idle-pass
// skipping turns it on (native::setIdlePassSkipping).
//
// One TestBoard at a time per process.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/Board.h"
#include "sim/Machine.h"

namespace sim {

class TestBoard : private MachineListener {
  public:
    explicit TestBoard(const BoardOptions& options = BoardOptions{});
    ~TestBoard() override;
    TestBoard(const TestBoard&) = delete;
    TestBoard& operator=(const TestBoard&) = delete;

    Machine& machine() { return machine_; }

    // Handler for an interrupt by IRQ number as the HAL numbers them (-1 SysTick,
    // 12 ADC1_COMP), called as a nested call when the interrupt is taken.
    void setHandler(int irqn, std::function<void()> handler);

    // Lets time pass as an idle core would: events happen, interrupts are taken.
    void runCycles(uint64_t cycles);
    void runForNs(uint64_t ns);
    // Runs until `done` holds (checked after every event) or `limitNs` has passed;
    // returns whether `done` held.
    bool runUntil(const std::function<bool()>& done, uint64_t limitNs);

    uint64_t cycle() const { return machine_.cycle(); }
    uint64_t timeNs() const { return machine_.nowNs(); }
    uint32_t hclkHz() const { return machine_.clocks().hclk; }

    // The level the pin's input reads, and what the outside sees on it.
    bool pin(char port, int pin) const;
    PinState pinState(char port, int pin) const;
    void setInputPin(char port, int pin, bool level);
    void sendToUart(int usart, const uint8_t* data, size_t size);

    struct UartByte {
        int usart;
        uint8_t byte;
        uint64_t timeNs;
    };
    struct PinEvent {
        char port;
        int pin;
        PinState state;
        uint64_t timeNs;
    };
    struct Interrupt {
        int irqn;
        uint64_t cycle;
        uint64_t timeNs;
    };
    struct Reset {
        ResetCause cause;
        uint64_t timeNs;
    };
    const std::vector<UartByte>& uartTx() const { return uartTx_; }
    const std::vector<PinEvent>& pinEvents() const { return pinEvents_; }
    const std::vector<Interrupt>& interrupts() const { return interrupts_; }
    const std::vector<Reset>& resets() const { return resets_; }
    void clearLogs();

  private:
    void uartTx(int usart, uint8_t byte, uint64_t timeNs) override;
    void pinChanged(char port, int pin, PinState state, uint64_t timeNs) override;
    void resetRequested(ResetCause cause, uint64_t timeNs) override;

    BoardOptions options_;
    Machine machine_;
    std::vector<UartByte> uartTx_;
    std::vector<PinEvent> pinEvents_;
    std::vector<Interrupt> interrupts_;
    std::vector<Reset> resets_;
};

// Applies the options that describe the board around the chip (sensor reading,
// calibration words, driven inputs, faults) to a machine.
void applyBoardOptions(Machine& machine, const BoardOptions& options);

}  // namespace sim
