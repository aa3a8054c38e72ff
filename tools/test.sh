#!/usr/bin/env bash
# Everything CI checks: host tests with sanitizers on the simulated board, the firmware image with
# its size check, and the portable units on an emulated Cortex-M4F.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
jobs=$(nproc)
cmake --preset sim >/dev/null
cmake --build --preset sim -j"$jobs"
ctest --preset sim -j"$jobs"
cmake --preset tm4c123 >/dev/null
cmake --build --preset tm4c123 -j"$jobs"
ctest --preset tm4c123
