// The interface every peripheral model offers the bus and the virtual clock.
//
// Nothing here assumes the firmware runs natively: an instruction-set engine can
// drive the same models through read/write/advance, with its own notion of when an
// access happens.
#pragma once

#include <cstdint>

namespace sim {

constexpr uint64_t kNever = UINT64_MAX;

class Machine;

// Something that moves with the virtual clock (a model, the board's sync agent).
class Scheduled {
  public:
    virtual ~Scheduled() = default;
    // Brings the object's state up to `toCycle` (never earlier than the last call);
    // events falling in between happen in order, each at its own cycle.
    virtual void advance(uint64_t toCycle) = 0;
    // The first cycle after the last advance at which something observable happens
    // (a flag, an interrupt line, a trigger, a pin, a byte); kNever when nothing is
    // due. Between events, advancing this object alone is always safe.
    virtual uint64_t nextEventCycle() const = 0;
};

// Which RCC enable bit gates a peripheral's bus clock.
enum class ClockGate : uint8_t { None, Ahb, Apb2, Apb1 };

class Peripheral : public Scheduled {
  public:
    explicit Peripheral(Machine& machine) : machine_(machine) {}

    // offset: byte offset from the peripheral's base; width: 1, 2 or 4 bytes.
    // Sub-word accesses reach the 32-bit register that holds them: a read returns
    // the addressed lanes, a write merges its lanes into the register's current
    // value and writes the whole register.
    uint32_t read(uint32_t offset, unsigned width) {
        return width >= 4 ? read32(offset & ~3u) : readLanes(offset, width);
    }
    void write(uint32_t offset, unsigned width, uint32_t value) {
        if (width >= 4) {
            write32(offset & ~3u, value);
        } else {
            writeLanes(offset, width, value);
        }
    }

    // Back to the state after a system reset.
    virtual void reset() = 0;

    void advance(uint64_t toCycle) override { (void)toCycle; }
    uint64_t nextEventCycle() const override { return kNever; }

    // Whether the model's state moves only at its events (flags, lines, levels and
    // schedules stay put between them), so that an access between events needs no
    // advance first. A model with a running counter answers false and is brought up
    // to the access cycle before each access.
    virtual bool changesOnlyAtEvents() const { return true; }
    // Whether reading the word at `offset` changes the model's state (clears a flag,
    // pops data). Reads that do not are served without rescheduling the machine or
    // re-evaluating interrupt lines, which is what keeps a polling loop cheap.
    virtual bool readChangesState(uint32_t offset) const {
        (void)offset;
        return true;
    }

    // For a write of `value` at `offset` the model has just taken: the last cycle up
    // to which the same write, made again any number of times with no other access
    // and no event of this model in between, leaves nothing but what the last of them
    // alone would leave, and nothing visible before that last one (a watchdog
    // refresh). An engine may then leave out the repeats between two it makes. 0: any
    // repeat may matter.
    virtual uint64_t repeatableUntil(uint32_t offset, uint32_t value) const {
        (void)offset, (void)value;
        return 0;
    }

    // Whether the last write left the model's events where they were, as the model
    // said with scheduleUnchanged(); the machine then skips rescheduling it. Clears.
    bool takeScheduleUnchanged() {
        const bool unchanged = scheduleUnchanged_;
        scheduleUnchanged_ = false;
        return unchanged;
    }

  protected:
    // For write32: this write moved none of the model's events (a refresh that a main
    // loop makes on every pass). Only an optimisation; never needed for correctness.
    void scheduleUnchanged() { scheduleUnchanged_ = true; }

    // Word accesses at a 4-aligned offset. read32 may have side effects (clearing a
    // flag); peek32 must not.
    virtual uint32_t read32(uint32_t offset) = 0;
    virtual void write32(uint32_t offset, uint32_t value) = 0;
    virtual uint32_t peek32(uint32_t offset) { return read32(offset); }

    Machine& machine_;

  private:
    bool scheduleUnchanged_ = false;
    uint32_t readLanes(uint32_t offset, unsigned width);
    void writeLanes(uint32_t offset, unsigned width, uint32_t value);
};

// Counts the ticks of a clock of `hz` over CPU cycles at `cpuHz`, exactly: the
// fraction of a tick left over is carried to the next call.
class TickCounter {
  public:
    // Ticks elapsed from the last call to `toCycle`.
    uint64_t advance(uint64_t toCycle, uint64_t hz, uint64_t cpuHz);
    // The cycle at which `ticks` (>= 1) more ticks will have elapsed, or kNever.
    uint64_t cycleAfter(uint64_t ticks, uint64_t hz, uint64_t cpuHz) const;
    // Starts counting afresh at `cycle` (a counter restart drops the fraction).
    void restart(uint64_t cycle) {
        last_ = cycle;
        fraction_ = 0;
    }
    uint64_t lastCycle() const { return last_; }

  private:
    uint64_t last_ = 0;
    uint64_t fraction_ = 0;  // in units of 1 / cpuHz ticks
    uint64_t hz_ = 0;
    uint64_t cpuHz_ = 1;
};

}  // namespace sim
