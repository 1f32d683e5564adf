// What the stub asks of the target it debugs: registers, memory, break- and
// watchpoints, run control and monitor commands. The stub knows the protocol, the
// target knows the core; registers are numbered as the target description orders
// them, and every one is 32 bits wide.
#pragma once

#include <cstdint>
#include <string>

namespace gdbserver {

enum class PointKind : uint8_t {
    SoftwareBreak = 0,  // as the packets number them (Z0..Z4)
    HardwareBreak = 1,
    WriteWatch = 2,
    ReadWatch = 3,
    AccessWatch = 4,
};

enum class PointResult : uint8_t { Done, Refused, Unsupported };

// Why the target stopped. Signals are GDB's numbers.
struct StopEvent {
    enum class Kind : uint8_t {
        Running,  // the slice ended and the target goes on
        Halted,   // held at once: a client attached, or the target started held
        Interrupted,
        Stepped,
        SoftwareBreak,
        HardwareBreak,
        Watch,
        Fault,  // the image took a fault, or locked up, or is about to be reset
    };
    Kind kind = Kind::Running;
    PointKind watch = PointKind::WriteWatch;  // for Watch
    uint32_t dataAddress = 0;                 // for Watch
    int signal = 5;
    // Said to the user before the stop is reported (the cause of a fault).
    std::string message;
};

// The register `c ADDR` and `s ADDR` set before they resume.
constexpr int kPcRegister = 15;

constexpr int kSigInt = 2;
constexpr int kSigTrap = 5;
constexpr int kSigSegv = 11;

class Target {
  public:
    virtual ~Target() = default;

    // The target description GDB reads (target.xml).
    virtual const std::string& description() const = 0;
    virtual int registerCount() const = 0;
    virtual bool readRegister(int number, uint32_t& value) = 0;
    virtual bool writeRegister(int number, uint32_t value) = 0;

    // Reads up to `length` bytes and returns how many could be read from `address`
    // on (0: none, an error for the client).
    virtual uint32_t readMemory(uint32_t address, uint8_t* out, uint32_t length) = 0;
    // All or nothing.
    virtual bool writeMemory(uint32_t address, const uint8_t* data, uint32_t length) = 0;

    virtual PointResult insertPoint(PointKind kind, uint32_t address, uint32_t length) = 0;
    virtual PointResult removePoint(PointKind kind, uint32_t address, uint32_t length) = 0;
    // At detach: the image runs on as it would without a debugger.
    virtual void removeAllPoints() = 0;

    // Run control. runSlice() runs the target for a short while (a slice of virtual
    // time) and says whether it stopped; step() runs one instruction of the code
    // being stepped (an interrupt that comes due first runs to its end, unless a
    // break- or watchpoint in it stops it there).
    virtual StopEvent runSlice() = 0;
    virtual StopEvent step() = 0;
    // The stub holds the target (no virtual time passes until it is resumed).
    virtual void held() {}
    virtual void resumed() {}

    // `monitor TEXT`: false for a command it does not know; `output` is shown either
    // way. Called while the target is held; afterMonitor() runs once the reply is out
    // (a reset that ends this target's process).
    virtual bool monitor(const std::string& command, std::string& output) = 0;
    virtual void afterMonitor() {}
};

}  // namespace gdbserver
