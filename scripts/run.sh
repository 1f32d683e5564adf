#!/usr/bin/env bash
# Builds everything for the PC. (Starts the f051 simulator once it exists.)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)"
