// Control of the test backend from the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace hal_test {

struct Access {
    uintptr_t address;  // chip address of the register
    uint32_t value;
    bool write;
};

// Clears every register to 0, the access log and the read hook.
void resetRegisters();
// Sets a register's stored value without logging an access.
void poke(uintptr_t address, uint32_t value);
uint32_t peek(uintptr_t address);
const std::vector<Access>& accesses();
// Writes logged to one register, in order.
std::vector<uint32_t> writesTo(uintptr_t address);
// Called on every read with the chip address and the stored value; its result is
// what the HAL sees (and is stored back).
void setReadHook(std::function<uint32_t(uintptr_t, uint32_t)> hook);

}  // namespace hal_test
