// The stub's target on the emulated core: registers through the core, memory through
// the chip's map (plain memory from the engine, register blocks through the machine's
// peripheral models, with their side effects), break- and watchpoints as the core's
// hooks (no memory is written for them), and run control in slices of virtual time.
//
// Stops it adds to those of the points: the image takes a HardFault (held at the
// handler's first instruction, so a backtrace reaches the faulting code through the
// exception frame), the core locks up, or the watchdog is about to reset the chip
// (held before the reset; resuming lets it happen). Software resets go ahead.
//
// Does not own the core, the machine or the point table; the table lives in the
// session's shared memory and is put back onto a fresh core by the constructor.
#pragma once

#include <cstdint>
#include <string>

#include "emu/ChipMap.h"
#include "emu/Core.h"
#include "sim/Machine.h"
#include "stub/StubState.h"
#include "stub/Target.h"
#include "target/PointTable.h"

namespace gdbserver {

class CoreTarget : public Target, public emu::CoreObserver, public sim::MachineListener {
  public:
    // Installs itself as the core's observer (passing every report on to `reports`)
    // and as the machine's listener (passing on to the one it had).
    CoreTarget(emu::Core& core, sim::Machine& machine, emu::CoreObserver& reports,
               PointTable& points, StubState& stub);

    const std::string& description() const override;
    int registerCount() const override;
    bool readRegister(int number, uint32_t& value) override;
    bool writeRegister(int number, uint32_t value) override;
    uint32_t readMemory(uint32_t address, uint8_t* out, uint32_t length) override;
    bool writeMemory(uint32_t address, const uint8_t* data, uint32_t length) override;
    PointResult insertPoint(PointKind kind, uint32_t address, uint32_t length) override;
    PointResult removePoint(PointKind kind, uint32_t address, uint32_t length) override;
    void removeAllPoints() override;
    StopEvent runSlice() override;
    StopEvent step() override;
    void held() override;
    void resumed() override;
    bool monitor(const std::string& command, std::string& output) override;
    void afterMonitor() override;

    // CoreObserver
    void exceptionEntered(int exception, uint64_t cycle) override;
    void exceptionReturned(int exception, uint64_t cycle) override;
    void faulted(const emu::Fault& fault) override;

    // MachineListener
    void uartTx(int usart, uint8_t byte, uint64_t timeNs) override;
    void uartRxDelivered(int usart) override;
    void pinChanged(char port, int pin, sim::PinState state, uint64_t timeNs) override;
    void resetRequested(sim::ResetCause cause, uint64_t timeNs) override;
    void debuggerHeld(uint64_t wallNs) override;

  private:
    enum class Region : uint8_t { None, Plain, Bus, ReadOnlyBus };
    // The kind of memory at `address` and how many bytes of it follow from there.
    Region regionAt(uint32_t address, uint32_t& bytesLeft) const;
    void applyPoint(const PointTable::Entry& entry, bool enabled);
    StopEvent stopFor(const emu::DebugStop& stop, StopEvent::Kind otherwise);
    // Runs a handler the core entered during a step until the code it interrupted is
    // back at `address` with the stack at `sp`; Running when it is, else the stop
    // that came first.
    StopEvent runUntilBack(uint32_t address, uint32_t sp);
    // A breakpoint of the client's at `address`.
    bool breakpointAt(uint32_t address) const;
    [[noreturn]] void resetNow(sim::ResetCause cause, uint64_t timeNs);

    emu::Core& core_;
    sim::Machine& machine_;
    emu::CoreObserver& reports_;
    sim::MachineListener* next_;
    const emu::ChipMap& map_;
    PointTable& points_;
    StubState& stub_;

    // A stop the core's reports asked for, said to the user with the stop.
    bool faultStop_ = false;
    std::string faultMessage_;
    bool resetHeld_ = false;
    uint64_t resetHeldNs_ = 0;
    bool resetAfterMonitor_ = false;
    uint64_t heldSinceWallNs_ = 0;
};

// The supervisor the engine runs in place of a plain run (emu::EngineSettings):
// serves the session whose record `context` points to (a DebugSession).
void superviseCore(emu::Core& core, sim::Machine& machine, emu::CoreObserver& reports,
                   const void* context);

}  // namespace gdbserver
