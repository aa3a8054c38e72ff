#!/usr/bin/env bash
# Everything CI checks: the firmware image with its size check, host tests with sanitizers on the
# simulated board, the image on the chip model (sensorctl-chip runs the image just built), and the
# portable units on an emulated Cortex-M4F. Both trees also build every build configuration of
# CMakePresets.json (SENSORCTL_EVERY_BUILD): each build's image with its size report, and each
# build's simulated board with its tests, sharing the layers' objects.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
jobs=$(nproc)
cmake --preset tm4c123 -DSENSORCTL_EVERY_BUILD=ON >/dev/null
cmake --build --preset tm4c123 -j"$jobs"
cmake --preset sim -DSENSORCTL_EVERY_BUILD=ON >/dev/null
cmake --build --preset sim -j"$jobs"
ctest --preset sim -j"$jobs"
ctest --preset tm4c123
# The fuzz targets for a short seeded budget (tools/fuzz.sh RUNS SEED runs longer ones).
tools/fuzz.sh 200 1
