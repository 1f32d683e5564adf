// Test backend: register blocks over plain storage, with every access recorded and
// an optional hook that can change what a read returns (to raise a ready flag).
// No peripheral behaviour at all: the tests check what the HAL writes.
#pragma once

#include <cstdint>

namespace hal_test {
uint32_t cellRead(const void* cell);
void cellWrite(void* cell, uint32_t value);
void* peripheralStorage(uintptr_t chipBaseAddress);
const volatile uint16_t* systemMemory16(uintptr_t chipAddress);
}  // namespace hal_test

class Reg32 {
  public:
    Reg32(const Reg32&) = delete;
    Reg32& operator=(const Reg32&) = delete;
    Reg32& operator=(uint32_t value) {
        hal_test::cellWrite(this, value);
        return *this;
    }
    operator uint32_t() const { return hal_test::cellRead(this); }
    Reg32& operator|=(uint32_t bits) { return *this = *this | bits; }
    Reg32& operator&=(uint32_t bits) { return *this = *this & bits; }
    Reg32& operator^=(uint32_t bits) { return *this = *this ^ bits; }

  private:
    [[maybe_unused]] uint32_t unused_;
};

template <typename T>
inline T* platformPeripheral(uintptr_t chipBaseAddress) {
    return static_cast<T*>(hal_test::peripheralStorage(chipBaseAddress));
}
inline const volatile uint16_t* platformSystemMemory16(uintptr_t chipAddress) {
    return hal_test::systemMemory16(chipAddress);
}
inline void platformDisableIrq() {}
inline void platformEnableIrq() {}
