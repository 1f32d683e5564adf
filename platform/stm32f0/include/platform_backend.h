// Chip backend of the platform seam: registers are the chip's own memory-mapped
// words. The simulator's backend provides the same five names with the same
// meaning; our HAL and the firmware use nothing else of a backend.
#pragma once

#include <cstdint>

// One 32-bit peripheral register.
using Reg32 = volatile uint32_t;

// The register block of the peripheral at its chip base address.
template <typename T>
inline T* platformPeripheral(uintptr_t chipBaseAddress) {
    return reinterpret_cast<T*>(chipBaseAddress);
}

// A 16-bit word of system memory (factory calibration data).
inline const volatile uint16_t* platformSystemMemory16(uintptr_t chipAddress) {
    return reinterpret_cast<const volatile uint16_t*>(chipAddress);
}

// PRIMASK set / cleared. The memory clobber keeps the compiler from moving loads
// and stores across the mask change.
inline void platformDisableIrq() {
    __asm volatile("cpsid i" ::: "memory");
}
inline void platformEnableIrq() {
    __asm volatile("cpsie i" ::: "memory");
}
