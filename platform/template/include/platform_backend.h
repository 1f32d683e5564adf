// Template backend of the platform seam: start a new port (another board family,
// another simulator, an instruction-set emulator's bus) by copying this file into
// platform/<port>/include/ and filling in each operation. It compiles as it stands,
// so `platform_hal_template` builds the whole HAL against it as a check that the
// seam below is all the HAL needs.
//
// A backend provides exactly these five names. Contracts:
#pragma once

#include <cstdint>

// 1) Reg32: one peripheral register, exactly 4 bytes, no virtual functions, so the
//    register blocks keep the chip's offsets. It supports `reg = value`, conversion
//    to uint32_t (a read), `reg |= v`, `reg &= v` and `reg ^= v`; every read and
//    write reaches the hardware (or its model) once, in program order. The chip
//    backend uses `volatile uint32_t`; this class form is what a model-backed port
//    needs, and its deleted copy keeps `A->X = B->Y;` from compiling.
class Reg32 {
  public:
    Reg32(const Reg32&) = delete;
    Reg32& operator=(const Reg32&) = delete;
    Reg32& operator=(uint32_t value) {  // port: write the register
        value_ = value;
        return *this;
    }
    operator uint32_t() const { return value_; }  // port: read the register
    Reg32& operator|=(uint32_t bits) { return *this = *this | bits; }
    Reg32& operator&=(uint32_t bits) { return *this = *this & bits; }
    Reg32& operator^=(uint32_t bits) { return *this = *this ^ bits; }

  private:
    volatile uint32_t value_;
};

// 2) platformPeripheral<T>(base): the register block T of the peripheral whose chip
//    base address is `base`; the same pointer every call.
template <typename T>
inline T* platformPeripheral(uintptr_t chipBaseAddress) {
    return reinterpret_cast<T*>(chipBaseAddress);  // port: map base to the block
}

// 3) platformSystemMemory16(address): a readable 16-bit word of system memory at the
//    chip address (the factory calibration words TS_CAL1 and TS_CAL2).
inline const volatile uint16_t* platformSystemMemory16(uintptr_t chipAddress) {
    return reinterpret_cast<const volatile uint16_t*>(chipAddress);  // port: map it
}

// 4) platformDisableIrq(): no maskable interrupt is taken until platformEnableIrq();
//    loads and stores are not moved across either call.
inline void platformDisableIrq() {}  // port: set PRIMASK
// 5) platformEnableIrq(): pending interrupts may be taken from here on.
inline void platformEnableIrq() {}  // port: clear PRIMASK
