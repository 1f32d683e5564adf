// The simulated board: runs a firmware natively against the peripheral models.
//
// The firmware runs in a CHILD process forked from a pristine parent. The parent
// never runs firmware code, so every fork starts with the firmware's globals exactly
// as the C++ start-up left them - which is how a reset (watchdog, software reset)
// restarts the firmware from its entry with RAM cleared: the child ends, the parent
// forks a fresh one. The parent owns the outside world (serial endpoint, pin dump,
// wall-clock pacing, signals); child and parent talk over a socket pair. Virtual time
// continues across resets.
//
// Child and parent meet at sync points, one every millisecond of virtual time; a
// sync point costs an exchange only when the link is busy. While bytes cross (a
// reply byte sent, a host byte taken) and once at each start, the child reports and
// the parent answers with the host's input, in lockstep: the host sees a reply byte
// within 1 ms and its answer reaches the machine within 2 ms of virtual time, at
// any speed. With the link idle the child runs on without waiting: pin changes go
// out in batches, since nothing answers them, and what the host sends is taken in
// at the first sync point after it came. A firmware that spins without register
// accesses (the error trap) does not stop the clock: after a while of CPU time the
// core lets time run on as an idle core would, so a started watchdog resets it.
//
// All hooks are called in the parent, in virtual-time order, from inside
// Board::run(). Host-only code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The exception handlers every firmware defines, by the names its vector table uses
// on the chip.
extern "C" {
void NMI_Handler(void);
void HardFault_Handler(void);
void SVC_Handler(void);
void PendSV_Handler(void);
void SysTick_Handler(void);
void ADC1_COMP_IRQHandler(void);
}

namespace sim {

enum class Chip : uint8_t { F051, F072 };

// What a pin shows to the outside: a driven (or pulled) level, or nothing at all.
// Floating: no output drives it (a timer output the timer does not drive, an input
// or released open drain), no outside circuit drives it and no pull resistor holds
// it; its input reads 0.
enum class PinState : uint8_t { Low, High, Floating };

// A level an outside circuit drives onto a pin (a button, a jumper).
struct PinLevel {
    char port;  // 'A', 'B' or 'C'
    int pin;    // 0..15
    bool level;
};

struct BoardOptions {
    Chip chip = Chip::F051;
    // true: virtual time is paced to the wall clock; false: as fast as possible.
    bool realtime = false;
    // What the ADC converts on the temperature-sensor channel (12-bit, right aligned).
    uint16_t adcReading = 1936;
    // Factory calibration words in system memory.
    uint16_t tsCal1 = 1760;
    uint16_t tsCal2 = 1320;
    // Levels driven onto input pins from the start; pins not listed are undriven
    // (they read their pull resistor, or 0 without one).
    std::vector<PinLevel> inputs;
    // Virtual time at which run() stops by itself (0: no limit).
    uint64_t stopAtNs = 0;
    // Test fault: the PLL never reports lock.
    bool pllNeverLocks = false;
    // Test fault: from this virtual time on the watchdog ignores the firmware's
    // refreshes, as if its main loop had hung, so it expires one period later. A
    // one-off: the firmware restarted by the reset that follows refreshes it again.
    // 0: never.
    uint64_t hangAtNs = 0;
    // Whether the clock may run over idle passes of the firmware's main loop
    // (native::setIdlePassSkipping); the same board either way, only slower when off.
    // The forked board only: the in-process TestBoard leaves it off.
    bool skipIdlePasses = true;

    // The options the firmware restarted by a reset at `resetNs` runs with: a hang
    // that had begun by then is over.
    BoardOptions afterResetAt(uint64_t resetNs) const;
};

class Board;
class Machine;

// What runs in the firmware process in place of a natively linked firmware: an
// engine that executes an image on that process's fresh machine (an instruction-set
// emulator). run() starts the image from its reset and does not return while the
// image runs: the process ends at a reset or a stop, as the native firmware's does.
// A return means the engine could not run the image (after a message on stderr).
struct FirmwareEngine {
    void (*run)(Machine& machine, const void* context);
    const void* context;
};

// The firmware's handlers the board dispatches to. Taken in the caller of run(), so
// only a program that runs a firmware needs them.
struct FirmwareVectors {
    void (*nmi)(void);
    void (*hardFault)(void);
    void (*svc)(void);
    void (*pendSv)(void);
    void (*sysTick)(void);
    void (*adc1Comp)(void);
};
inline FirmwareVectors firmwareVectors() {
    return {NMI_Handler,    HardFault_Handler, SVC_Handler,
            PendSV_Handler, SysTick_Handler,   ADC1_COMP_IRQHandler};
}

// Implement the ones you need; all are called in the parent.
struct BoardHooks {
    virtual ~BoardHooks() = default;
    // A byte has left USART1 or USART2 (time: end of its stop bit).
    virtual void onUartTx(int usart, uint8_t byte, uint64_t timeNs) {
        (void)usart, (void)byte, (void)timeNs;
    }
    // A pin changed its state. Every pin of ports A to C that wantsPinChanges() names
    // is reported once at time 0.
    virtual void onPinChange(char port, int pin, PinState state, uint64_t timeNs) {
        (void)port, (void)pin, (void)state, (void)timeNs;
    }
    // Whether onPinChange() is wanted for a pin; asked once per pin when run()
    // starts. Each reported change costs the firmware process a message.
    virtual bool wantsPinChanges(char port, int pin) const {
        (void)port, (void)pin;
        return true;
    }
    // The independent watchdog expired; the firmware restarts from its entry.
    virtual void onWatchdogReset(uint64_t timeNs) { (void)timeNs; }
    // The firmware asked for a system reset (SCB AIRCR); it restarts from its entry.
    virtual void onSoftwareReset(uint64_t timeNs) { (void)timeNs; }
    // The reset pin was pulled (a debugger's reset); the firmware restarts from its entry.
    virtual void onPinReset(uint64_t timeNs) { (void)timeNs; }
    // Feed host input here with board.sendToUart() or board.setInputPin(). Called
    // at every sync point the child waits at (see above), whenever a descriptor of
    // hostInputDescriptors() is ready, and at least every millisecond of wall time.
    virtual void pollHostInput(Board& board) { (void)board; }
    // Descriptors on which the host's input arrives: the parent waits on them beside
    // the firmware process, so that a request reaches a firmware running on its own
    // without waiting for the next wall-clock poll. Asked before every wait.
    virtual std::vector<int> hostInputDescriptors() const { return {}; }
};

class Board {
  public:
    explicit Board(const BoardOptions& options);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Runs the firmware (its `main`, renamed firmwareMain in the simulator build)
    // until requestStop() or options.stopAtNs. Every hook up to the stop moment has
    // been delivered when it returns. Returns 0 on a requested stop, 1 when the
    // firmware process died (crash), 2 when the board could not be started.
    int run(BoardHooks& hooks, int (*firmwareEntry)()) {
        return run(hooks, firmwareEntry, firmwareVectors());
    }
    int run(BoardHooks& hooks, int (*firmwareEntry)(), const FirmwareVectors& vectors);
    // The same with an engine in place of the native firmware.
    int run(BoardHooks& hooks, const FirmwareEngine& engine);

    // Bytes the host sends to a USART (1 or 2). Queued without loss and delivered to
    // the receiver at the line's byte timing (10 bit times at the configured baud
    // rate) once the firmware has enabled it; bytes not yet delivered at a reset
    // are delivered to the restarted firmware. Callable before run() and from hooks.
    void sendToUart(int usart, const uint8_t* data, size_t size);

    // Host bytes sent to a USART that its receiver has not taken yet, as last reported
    // by the firmware process (at most one sync interval old).
    size_t hostBytesWaiting(int usart) const;

    // Drops the host bytes of a USART that its receiver has not taken yet, the byte
    // on the line included, as a pulled cable would: a host that has gone away must
    // not leave its backlog in front of the next host's bytes.
    void discardHostBytes(int usart);

    // Drives an input pin from outside (a button press). Kept across resets.
    void setInputPin(char port, int pin, bool level);

    // Last reported level of a pin: true when high (false before the first report,
    // while the pin floats, and for a pin the hooks do not want reported).
    bool pinLevel(char port, int pin) const;

    // Virtual time reached so far by the firmware process, at its last sync point
    // (it may run ahead of the hooks called so far).
    uint64_t timeNs() const;

    // Async-signal-safe: ends run() of every board at the next opportunity.
    static void requestStop();

    struct Impl;

  private:
    Impl* impl_;
};

// One-call form of Board::run().
inline int runBoard(const BoardOptions& options, BoardHooks& hooks, int (*firmwareEntry)()) {
    Board board(options);
    return board.run(hooks, firmwareEntry);
}

}  // namespace sim

// The firmware's entry in the simulator build (its `main`, compiled as firmwareMain).
int firmwareMain();
