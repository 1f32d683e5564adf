#!/usr/bin/env bash
# Builds both firmware images and the emulators, and prints the images' timing on the
# emulated Cortex-M0: the sample interrupt's cycles from entry to exit (min / median /
# max over at least 10,000 samples) with the scope idle and with 8 channels of 2 bytes
# recording and a trigger armed, CPU_Load / CPU_Scale as the firmware reports them
# over the link, the timing pin's high time in the pin dump, the emulation speed as a
# multiple of real time, and the worst-case stack of the ARM build's stack check.
#
#   ./scripts/bench.sh [--json | --markdown | --readme] [--samples N]
#
# --json prints one JSON document instead of the table (the figures under
# images[].scenarios.{idle,scope}: sampleInterruptCycles, cpuLoad, timingPinHighNs
# (null without a timing pin), speedTimesRealTime; images[].cpuScale and .stack).
# --markdown prints the README's timing table instead: these figures beside the ones
# recorded before and the budgets (scripts/bench-recorded.json), each image's flash
# and static RAM, and 10 s of each image on the simulator and the emulator with the
# host link idle (scripts/bench-table.py); --readme writes that table into README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh >&2
for preset in f051 f072 host; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$(nproc)" >/dev/null
done
emulators=build/host/tools/emulator
simulators=build/host/tools/simulator
images=("$emulators/firmware_f051_emu" build/f051/firmware_f051/firmware_f051.elf
        "$emulators/firmware_f072_emu" build/f072/firmware_f072/firmware_f072.elf)

table=""
args=()
for arg in "$@"; do
    case "$arg" in
        --markdown) table=print ;;
        --readme) table=readme ;;
        *) args+=("$arg") ;;
    esac
done
if [[ -z "$table" ]]; then
    exec "$emulators/emulator_bench" "${args[@]}" "${images[@]}"
fi

figures="$(mktemp)"
trap 'rm -f "$figures"' EXIT
"$emulators/emulator_bench" --json "${args[@]}" "${images[@]}" >"$figures"
runs=()
for image in firmware_f051 firmware_f072; do
    chip="${image#firmware_}"
    runs+=(--run "$image" "$simulators/${image}_sim" "$emulators/${image}_emu"
           "build/$chip/$image/$image.elf")
done
if [[ "$table" == readme ]]; then
    python3 scripts/bench-table.py "$figures" "${runs[@]}" --readme README.md
else
    python3 scripts/bench-table.py "$figures" "${runs[@]}"
fi
