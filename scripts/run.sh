#!/usr/bin/env bash
# Builds everything for the PC and starts firmware_f051 on the simulated board.
# The simulator prints the pseudo-terminal to connect to ("serial: /dev/pts/N");
# arguments are passed to it, e.g. ./scripts/run.sh --serial tcp:5000 --vcd pins.vcd
# (./scripts/run.sh --help lists them). Ctrl-C ends the run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)"
simulator=build/host/tools/simulator/firmware_f051_sim
if [[ ! -x "$simulator" ]]; then
    echo "run: $simulator was not built" >&2
    exit 1
fi
exec "$simulator" "$@"
