#!/usr/bin/env bash
# Builds everything and runs every test: formatting, the host build, the sanitizer
# build, a short run of each fuzz target, and both firmware images (which check
# their own size and stack budget while linking).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs="$(nproc)"

echo "== format check"
./scripts/check-format.sh

for preset in host host-asan host-fuzz; do
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done

for preset in f051 f072; do
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done
