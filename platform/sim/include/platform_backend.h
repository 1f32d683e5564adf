// Simulator backend of the platform seam: the HAL's register blocks are laid over
// static storage, and every access to one of their cells is an access on the
// simulated bus - the owning peripheral model answers it and the virtual clock
// moves on a few cycles. Pending interrupts are taken (as nested calls of the
// firmware's handlers) at these accesses.
//
// Provides the same five names as the chip backend, with the same meaning.
#pragma once

#include <cstdint>

namespace sim::native {
// Implemented by the native bus (platform/sim/src/NativeBus.cpp).
uint32_t cellRead(const void* cell);
void cellWrite(void* cell, uint32_t value);
void* peripheralStorage(uintptr_t chipBaseAddress);
const volatile uint16_t* systemMemory16(uintptr_t chipAddress);
void setPrimask(bool masked);
}  // namespace sim::native

// One 32-bit peripheral register: 4 bytes, no virtual functions, so a register
// block keeps the chip's offsets. The cell's own address tells the bus which
// register it is; the stored word itself is never used.
class Reg32 {
  public:
    Reg32() = default;
    Reg32(const Reg32&) = delete;
    Reg32& operator=(const Reg32&) = delete;

    Reg32& operator=(uint32_t value) {
        sim::native::cellWrite(this, value);
        return *this;
    }
    operator uint32_t() const { return sim::native::cellRead(this); }
    // Read-modify-write: one read and one write on the bus, as on the chip.
    Reg32& operator|=(uint32_t bits) { return *this = *this | bits; }
    Reg32& operator&=(uint32_t bits) { return *this = *this & bits; }
    Reg32& operator^=(uint32_t bits) { return *this = *this ^ bits; }

  private:
    [[maybe_unused]] uint32_t unused_;
};

static_assert(sizeof(Reg32) == 4, "a register cell must be one 32-bit word");

// The register block at a chip base address. Bases of peripherals the simulator
// does not model map to a block that reads 0 and ignores writes.
template <typename T>
inline T* platformPeripheral(uintptr_t chipBaseAddress) {
    return static_cast<T*>(sim::native::peripheralStorage(chipBaseAddress));
}

// A 16-bit word of system memory: the settable factory calibration words; any other
// address reads 0.
inline const volatile uint16_t* platformSystemMemory16(uintptr_t chipAddress) {
    return sim::native::systemMemory16(chipAddress);
}

// PRIMASK. Enabling takes any interrupt that is pending at once, as on the core.
inline void platformDisableIrq() {
    sim::native::setPrimask(true);
}
inline void platformEnableIrq() {
    sim::native::setPrimask(false);
}
