#!/usr/bin/env bash
# Builds everything and runs every test: formatting, both firmware images (which
# check their own size and stack budget while linking), the host build, whose tests
# also run those images on the emulated core, the sanitizer build, and a short run
# of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs="$(nproc)"

echo "== format check"
./scripts/check-format.sh

# The images first: the host tests run them under emulation.
for preset in f051 f072; do
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done

echo "== dependency order"
cmake --preset host >/dev/null
python3 scripts/check-deps.py build/host build/f051 build/f072

for preset in host host-asan host-fuzz; do
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done

# The sample interrupt of both images on the emulated core (cycles of its cycle model,
# not wall time): fails when an image is over one of its budgets, or when it has
# become more than 10 % slower than the figures recorded in
# scripts/bench-recorded.json.
echo "== benchmark"
./scripts/bench.sh --json >build/bench.json
python3 scripts/bench-check.py build/bench.json
