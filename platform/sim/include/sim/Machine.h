// One simulated STM32F0: its peripheral models on a bus of chip addresses, the
// virtual clock (in HCLK cycles) with the time in ns derived from it, the clock tree
// as the RCC model sets it, and the interrupt controller's view of who is pending.
//
// The machine knows nothing of how the firmware runs: the native board calls it on
// every register access, an instruction-set engine could call it from its memory
// callbacks. It never calls firmware code.
//
// Time is event-driven. The machine keeps every object's next event cycle and their
// minimum; an access that does not reach that minimum costs only its cycles: the
// accessed model alone is brought up to date (if it has a running counter), and only
// an access that may change state reschedules that model and re-evaluates the
// interrupt lines. Models are advanced at their own events, or all of them when a
// change of clocks or clock gates alters their rates.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/Board.h"
#include "sim/Peripheral.h"

namespace sim {

class Adc;
class Dbgmcu;
class Flash;
class Gpio;
class Iwdg;
class PlainRegisters;
class Rcc;
class SystemControl;
class Timer;
class Usart;

// Pin: the reset button (NRST), as a debugger's reset command presses it.
enum class ResetCause : uint8_t { PowerOn, Watchdog, Software, Pin };

// Frequencies in Hz; 0 for a clock that is not running.
struct Clocks {
    uint32_t sysclk = 8000000;
    uint32_t hclk = 8000000;
    uint32_t pclk = 8000000;
    uint32_t timclk = 8000000;  // timer kernel clock (2 x PCLK when APB is divided)
    uint32_t hsi = 8000000;
    uint32_t hsi14 = 0;
    uint32_t lsi = 0;
    uint32_t usart1 = 8000000;
    uint32_t usart2 = 8000000;
};

// What the machine reports to the world outside the chip.
class MachineListener {
  public:
    virtual ~MachineListener() = default;
    virtual void uartTx(int usart, uint8_t byte, uint64_t timeNs) {
        (void)usart, (void)byte, (void)timeNs;
    }
    // A byte the host sent has reached the receiver (or was lost to an overrun).
    virtual void uartRxDelivered(int usart) { (void)usart; }
    virtual void pinChanged(char port, int pin, PinState state, uint64_t timeNs) {
        (void)port, (void)pin, (void)state, (void)timeNs;
    }
    // The watchdog expired or software asked for a system reset.
    virtual void resetRequested(ResetCause cause, uint64_t timeNs) { (void)cause, (void)timeNs; }
    // A debugger held the core for `wallNs` of wall-clock time, during which no
    // virtual time passed: pacing to the wall clock must not make up for it.
    virtual void debuggerHeld(uint64_t wallNs) { (void)wallNs; }
};

// Sources of a timer's trigger output that other peripherals listen to.
enum class TriggerSource : uint8_t { Tim1Trgo };

class Machine {
  public:
    explicit Machine(Chip chip);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Chip chip() const { return chip_; }

    // --- Virtual clock -----------------------------------------------------------
    uint64_t cycle() const { return cycle_; }
    uint64_t nowNs() const { return nsAt(cycle_); }
    // Time at a cycle at or after the last clock change (the current HCLK segment).
    uint64_t nsAt(uint64_t cycle) const;
    // The first cycle whose time is at or after `ns` (kNever stays kNever).
    uint64_t cycleAtNs(uint64_t ns) const;
    // Virtual time of cycle 0 (time carries on across a restart of the firmware).
    void setStartNs(uint64_t ns);
    // Counts the changes of the cycle-to-time relation (HCLK changes), for models that
    // keep an event cycle worked out from a time.
    uint64_t clockSegment() const { return segment_; }
    // Runs every event up to `toCycle` and moves the clock there.
    void advanceTo(uint64_t toCycle) {
        if (nextEvent_ <= toCycle) {
            runEventsTo(toCycle);
        } else if (toCycle >= cycle_) {
            cycle_ = toCycle;
            stepCycle_ = toCycle;
        }
    }
    // The next cycle at which any model or scheduled object has an event.
    uint64_t nextEventCycle() const { return nextEvent_; }
    // Extra objects stepped with the clock (the board's sync agent).
    void addScheduled(Scheduled* object);
    void removeScheduled(Scheduled* object);
    // Re-reads nextEventCycle() of every object and the interrupt lines (after a
    // change made from outside, such as host bytes queued on a USART).
    void rescheduleAll();
    // A model changed the schedule of another one (a trigger, a clock, a host byte):
    // every object is rescheduled once the access or event step in progress ends.
    void scheduleChanged() { scheduleDirty_ = true; }

    const Clocks& clocks() const { return clocks_; }

    // --- Bus ---------------------------------------------------------------------
    // Region index of a chip address, or -1 when the address is not modelled.
    int regionOf(uint32_t chipAddress) const;
    uint32_t regionBase(int region) const;
    static constexpr int kRegionCount = 16;
    static constexpr uint32_t kRegionSpan = 0x1000;  // storage per region in the native bus
    // Accesses at the current cycle. Unmodelled addresses read 0 and ignore writes;
    // a peripheral whose RCC enable bit is clear does the same.
    uint32_t busRead(uint32_t chipAddress, unsigned width);
    void busWrite(uint32_t chipAddress, unsigned width, uint32_t value);
    uint32_t regionRead(int region, uint32_t offset, unsigned width) {
        if (region < 0 || region >= kRegionCount) {
            return 0;
        }
        const Region& r = regions_[region];
        if (offset >= r.size || !clockEnabled(r.gate, r.gateBit)) {
            return 0;
        }
        if (nextEvent_ <= cycle_) {
            runEventsTo(cycle_);
        }
        stepCycle_ = cycle_;
        if (!r.eventDriven) {
            r.model->advance(cycle_);
        }
        const uint32_t value = r.model->read(offset, width);
        if (readHasEffects(r, offset)) {
            afterChange(region);
        }
        return value;
    }
    void regionWrite(int region, uint32_t offset, unsigned width, uint32_t value) {
        if (region < 0 || region >= kRegionCount) {
            return;
        }
        const Region& r = regions_[region];
        if (offset >= r.size || !clockEnabled(r.gate, r.gateBit)) {
            return;
        }
        if (nextEvent_ <= cycle_) {
            runEventsTo(cycle_);
        }
        stepCycle_ = cycle_;
        // A write reaches other models only through the machine (triggers, clocks,
        // routes), and those bring the models they touch up to date themselves; a
        // write that changes clock gates or rates has every model catch up first.
        if (r.advanceAllOnWrite) {
            advanceAllTo(cycle_);
        } else if (!r.eventDriven) {
            r.model->advance(cycle_);
        }
        r.model->write(offset, width, value);
        (void)r.model->takeScheduleUnchanged();
        afterChange(region);
        deliverReset();
    }

    // The quick paths of a native core, which makes one access of `cycles` at a time.
    // When those cycles reach no event, no exception is pending and the access needs
    // neither an advance of the model nor rescheduling, the clock moves on and the
    // read's model is returned (nullptr otherwise, with nothing changed), or the
    // write is made (false otherwise, with nothing changed). The caller then makes the
    // access the full way: advanceTo(), interrupts, regionRead() or regionWrite().
    Peripheral* quickReadModel(int region, uint32_t offset, uint64_t cycles) {
        if (static_cast<unsigned>(region) >= kRegionCount) {
            return nullptr;
        }
        const Region& r = regions_[region];
        const uint64_t to = cycle_ + cycles;
        // Words past the region's registers count as reads with effects: the full
        // path answers them.
        if (to >= quickLimit_ || !r.quick || readHasEffects(r, offset)) {
            return nullptr;
        }
        cycle_ = to;
        stepCycle_ = to;
        return r.model;
    }
    bool quickWrite(int region, uint32_t offset, uint64_t cycles, uint32_t value) {
        if (static_cast<unsigned>(region) >= kRegionCount) {
            return false;
        }
        const Region& r = regions_[region];
        const uint64_t to = cycle_ + cycles;
        if (to >= quickLimit_ || !r.quick || r.advanceAllOnWrite || offset >= r.size) {
            return false;
        }
        cycle_ = to;
        stepCycle_ = to;
        r.model->write(offset, 4, value);
        if (!r.model->takeScheduleUnchanged() || scheduleDirty_) {
            afterChange(region);
        } else if (r.interrupts) {
            refreshInterrupts();
        }
        deliverReset();
        return true;
    }

    // For a write just made in `region`: the last cycle up to which making it again
    // changes nothing that a later repeat would not (Peripheral::repeatableUntil).
    uint64_t repeatableWriteUntil(int region, uint32_t offset, uint32_t value) const {
        if (static_cast<unsigned>(region) >= kRegionCount || regions_[region].model == nullptr) {
            return 0;
        }
        return regions_[region].model->repeatableUntil(offset, value);
    }

    // System memory words (factory calibration), settable.
    void setSystemMemory16(uint32_t chipAddress, uint16_t value);
    // Pointer to the word at a chip address in system memory, nullptr outside it.
    const volatile uint16_t* systemMemory16(uint32_t chipAddress) const;

    // --- Interrupts --------------------------------------------------------------
    // The exception the core takes next at execution priority `executionPriority`
    // (thread mode: 4) with PRIMASK as given; 0 when none. Exception numbers: 2 NMI,
    // 11 SVCall, 14 PendSV, 15 SysTick, 16 + n for IRQ n.
    int pendingException(int executionPriority, bool primask) const;
    int exceptionPriority(int exception) const;
    void acknowledgeException(int exception);
    // Level of a peripheral interrupt line, and all of them as a mask by IRQ number.
    bool irqLine(int irq) const;
    uint32_t irqLines() const;
    // Whether any exception is pending and enabled, whatever the priorities: false
    // means pendingException() answers 0 for any execution priority. Kept up to date
    // after every event step and every access that may change state, so the core
    // checks it at each access for the price of a load.
    bool interruptPending() const { return interruptPending_; }

    // --- Between models ----------------------------------------------------------
    bool clockEnabled(ClockGate gate, uint32_t bit) const {
        return gate == ClockGate::None || (gates_[static_cast<int>(gate)] & bit) != 0;
    }
    // The RCC's enable registers (AHBENR, APB2ENR, APB1ENR) after every change.
    void setClockGates(uint32_t ahb, uint32_t apb2, uint32_t apb1);
    // The RCC changed a frequency or a ready flag: every model is brought up to now
    // at the old rates first.
    void clockTreeChanged(const Clocks& clocks);
    void trigger(TriggerSource source);
    void alternateOutputsChanged();
    // What a peripheral does to a pin in alternate-function mode: the level it
    // drives, or Floating while it does not drive the pin; false when the function
    // is not modelled.
    bool alternateOutput(char port, int pin, unsigned af, PinState& state) const;
    // The same in two steps, for a port that resolves its routes once per
    // configuration: the route of a pin's function (-1: not modelled), and what the
    // function does on a route now.
    int alternateRoute(char port, int pin, unsigned af) const;
    PinState routeState(int route) const;
    void requestReset(ResetCause cause);
    void uartTx(int usart, uint8_t byte);
    void uartRxDelivered(int usart);
    void pinChanged(char port, int pin, PinState state);
    // The cycle being processed: the access cycle, or the event cycle while events run.
    uint64_t eventCycle() const { return stepCycle_; }
    uint64_t eventNs() const { return nsAt(stepCycle_); }

    // Puts every model back to its reset state (time goes on). The native test
    // board uses it; the forked board restarts a whole process instead.
    void resetChip();

    void setListener(MachineListener* listener) { listener_ = listener; }
    MachineListener* listener() const { return listener_; }

    // --- Models ------------------------------------------------------------------
    Rcc& rcc() { return *rcc_; }
    Flash& flash() { return *flash_; }
    Gpio& gpio(char port);
    const Gpio& gpio(char port) const;
    Adc& adc() { return *adc_; }
    Timer& tim1() { return *tim1_; }
    Timer& tim17() { return *tim17_; }
    Usart& usart(int number);
    Iwdg& iwdg() { return *iwdg_; }
    SystemControl& systemControl() { return *scs_; }

    // Latched when SYSCLK ran above 24 MHz with zero flash wait states (on the chip,
    // flash reads would fail).
    bool flashLatencyViolated() const { return flashViolation_; }
    void checkFlashLatency();

  private:
    struct Region {
        uint32_t base = 0;
        uint32_t size = 0;
        Peripheral* model = nullptr;
        ClockGate gate = ClockGate::None;
        uint32_t gateBit = 0;
        int scheduled = -1;              // index in scheduled_, -1: never has events
        bool eventDriven = true;         // no advance needed between events
        bool advanceAllOnWrite = false;  // its writes change the rates of others
        bool interrupts = false;         // its state drives interrupt lines or the NVIC
        bool quick = false;              // event-driven and its clock on: quick paths apply
        uint64_t readEffects[kRegionSpan / 4 / 64] = {};  // words whose read has effects
    };
    // Lays the chip's address map out over the regions.
    void mapRegions();
    void setRegion(int index, uint32_t base, uint32_t size, Peripheral* model, ClockGate gate,
                   uint32_t gateBit);
    bool readHasEffects(const Region& r, uint32_t offset) const {
        const uint32_t word = offset / 4;
        return ((r.readEffects[word / 64] >> (word % 64)) & 1u) != 0;
    }
    void runEventsTo(uint64_t toCycle);
    void stepTo(uint64_t cycle);
    void refreshNextEvent();
    void rescheduleOne(int index) {
        const auto i = static_cast<size_t>(index);
        const uint64_t was = nextEvents_[i];
        const uint64_t next = scheduled_[i]->nextEventCycle();
        if (next == was) {
            return;
        }
        nextEvents_[i] = next;
        if (next <= nextEvent_) {
            nextEvent_ = next;
            updateQuickLimit();
        } else if (was == nextEvent_) {
            findNextEvent();
        }
    }
    void updateQuickLimit() { quickLimit_ = interruptPending_ ? 0 : nextEvent_; }
    // After an access that may have changed the state of the model in region `index`.
    void afterChange(int index) {
        const Region& r = regions_[index];
        if (scheduleDirty_ || r.advanceAllOnWrite) {
            refreshAfterCrossChange();
            return;
        }
        if (r.scheduled >= 0) {
            rescheduleOne(r.scheduled);
        }
        if (r.interrupts) {
            refreshInterrupts();
        }
    }
    void refreshAfterCrossChange();
    void findNextEvent();
    void refreshInterrupts();
    void advanceAllTo(uint64_t cycle);
    void deliverReset() {
        if (resetPending_) {
            reportReset();
        }
    }
    void reportReset();
    void setSegment(uint64_t cycle, uint64_t ns, uint32_t hclk);

    Chip chip_;
    uint64_t cycle_ = 0;
    uint64_t stepCycle_ = 0;
    uint64_t nextEvent_ = kNever;
    uint64_t segmentCycle_ = 0;
    uint64_t segmentNs_ = 0;
    uint32_t hclk_ = 8000000;
    // ns = cycles * nsNum_ / nsDen_ within the segment (1e9 / HCLK in lowest terms),
    // in 64 bits up to the limits, in 128 bits beyond them.
    uint64_t segment_ = 0;
    uint64_t nsNum_ = 125;
    uint64_t nsDen_ = 1;
    uint64_t nsFastCycles_ = 0;
    uint64_t cycleFastNs_ = 0;
    uint32_t gates_[4] = {};
    bool scheduleDirty_ = false;
    bool interruptPending_ = false;
    // The quick paths stop short of this cycle: the next event, or 0 while an
    // exception is pending.
    uint64_t quickLimit_ = kNever;
    Clocks clocks_;
    bool flashViolation_ = false;
    bool inEvents_ = false;
    bool resetPending_ = false;
    ResetCause resetCause_ = ResetCause::PowerOn;
    uint64_t resetNs_ = 0;
    MachineListener* listener_ = nullptr;
    MachineListener nullListener_;

    std::unique_ptr<Rcc> rcc_;
    std::unique_ptr<Flash> flash_;
    std::unique_ptr<Gpio> gpio_[3];
    std::unique_ptr<Adc> adc_;
    std::unique_ptr<Timer> tim1_;
    std::unique_ptr<Timer> tim17_;
    std::unique_ptr<Usart> usart1_;
    std::unique_ptr<Usart> usart2_;
    std::unique_ptr<Iwdg> iwdg_;
    std::unique_ptr<SystemControl> scs_;
    std::unique_ptr<Dbgmcu> dbgmcu_;
    std::unique_ptr<PlainRegisters> syscfg_;
    std::unique_ptr<PlainRegisters> pwr_;
    std::unique_ptr<PlainRegisters> sink_;

    Region regions_[kRegionCount];
    std::vector<Scheduled*> scheduled_;  // models first, then extra objects
    std::vector<uint64_t> nextEvents_;
    std::vector<uint8_t> stepped_;  // objects advanced in the event step in progress
    // The part of system memory modelled: 0x1FFFF7A0 .. 0x1FFFF7FF, which holds the
    // factory calibration words.
    static constexpr uint32_t kSystemMemoryWords = 0x30;
    uint16_t systemMemory_[kSystemMemoryWords] = {};
};

}  // namespace sim
