// Placement of the sample interrupt's code in SRAM.
#pragma once

// The flash runs with a wait state at 48 MHz, paid on every fetch the core's prefetch
// cannot hide (each taken branch, each literal load); SRAM has none. The functions
// the sample interrupt runs on every step (the handler, the model step, the scope's
// capture and trigger test) are placed in a section the linker script puts into
// .data, so the start-up code copies them from flash with the initialised data.
// Everything else stays in flash, where RAM is not spent on it.
#define QUARN_RAM_CODE __attribute__((section(".ramfunc")))
