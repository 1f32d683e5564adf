// Placement of the sample interrupt's code in SRAM.
#pragma once

// The flash runs with a wait state at 48 MHz, paid on every fetch the core's prefetch
// cannot hide (each taken branch, each literal load); SRAM has none. The functions
// the sample interrupt runs on every step (the handler, the model step, the scope's
// capture and trigger test) are placed in a section the linker script puts into
// .data, so the start-up code copies them from flash with the initialised data.
// Everything else stays in flash, where RAM is not spent on it.
//
// QUARN_STRAIGHT_PATH, defined by the ARM build (cmake/QuarnOptions.cmake says why),
// lays out the model step's blocks for its straight path; empty elsewhere.
#ifndef QUARN_STRAIGHT_PATH
#define QUARN_STRAIGHT_PATH
#endif
// The register save first in a handler (defined by the ARM build, as above).
#ifndef QUARN_PROLOGUE_FIRST
#define QUARN_PROLOGUE_FIRST
#endif
#define QUARN_RAM_CODE __attribute__((section(".ramfunc")))

// The model's step entry, Quarn_Update: in SRAM, with the step of its sample-time
// group and every block's step compiled into it, so that the sample interrupt makes
// one call for the whole model. The group's own function stays out of line in flash
// for any other caller.
#define QUARN_MODEL_STEP __attribute__((flatten)) QUARN_RAM_CODE QUARN_STRAIGHT_PATH
