// Bring-up image: the smallest program that exercises everything the start-up code
// promises main - initialised data copied, zero data cleared, static initialisers
// run - and an interrupt handler taking over its weak vector. On a board, `ticks`
// counts milliseconds after reset at the 8 MHz reset clock (watch it with GDB), and
// `startupFaults` stays 0 when RAM was set up right.
#include <cstdint>

namespace {

struct SysTickRegs {
    volatile uint32_t CTRL;
    volatile uint32_t LOAD;
    volatile uint32_t VAL;
    volatile uint32_t CALIB;
};

SysTickRegs* const sysTick = reinterpret_cast<SysTickRegs*>(0xE000E010u);

constexpr uint32_t kResetClockHz = 8000000u;
constexpr uint32_t kCtrlEnable = 1u << 0;
constexpr uint32_t kCtrlTickInt = 1u << 1;
constexpr uint32_t kCtrlClockSource = 1u << 2;

struct Witness {
    uint32_t value;
    Witness() : value(0x5A5A5A5Au) {}
};

}  // namespace

// Externally visible so a debugger and the size report find them.
volatile uint32_t ticks;                   // .bss: must start at 0
volatile uint32_t dataWord = 0xC0FFEE00u;  // .data: must start with this value
Witness witness;                           // static initialiser
volatile uint32_t startupFaults;

extern "C" void SysTick_Handler() {
    ticks = ticks + 1;
}

int main() {
    if (ticks != 0) {
        startupFaults = startupFaults | 1u;
    }
    if (dataWord != 0xC0FFEE00u) {
        startupFaults = startupFaults | 2u;
    }
    if (witness.value != 0x5A5A5A5Au) {
        startupFaults = startupFaults | 4u;
    }
    sysTick->LOAD = kResetClockHz / 1000u - 1u;
    sysTick->VAL = 0;
    sysTick->CTRL = kCtrlClockSource | kCtrlTickInt | kCtrlEnable;
    for (;;) {
    }
}
