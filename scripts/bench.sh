#!/usr/bin/env bash
# Builds both firmware images and the emulators, and prints the images' timing on the
# emulated Cortex-M0: the sample interrupt's cycles from entry to exit (min / median /
# max over at least 10,000 samples) with the scope idle and with 8 channels of 2 bytes
# recording and a trigger armed, CPU_Load / CPU_Scale as the firmware reports them
# over the link, the timing pin's high time in the pin dump, the emulation speed as a
# multiple of real time, and the worst-case stack of the ARM build's stack check.
#
#   ./scripts/bench.sh [--json] [--samples N]
#
# --json prints one JSON document instead of the table (the figures under
# images[].scenarios.{idle,scope}: sampleInterruptCycles, cpuLoad, timingPinHighNs
# (null without a timing pin), speedTimesRealTime; images[].cpuScale and .stack).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh >&2
for preset in f051 f072 host; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$(nproc)" >/dev/null
done
emulators=build/host/tools/emulator
exec "$emulators/emulator_bench" "$@" \
    "$emulators/firmware_f051_emu" build/f051/firmware_f051/firmware_f051.elf \
    "$emulators/firmware_f072_emu" build/f072/firmware_f072/firmware_f072.elf
