#!/usr/bin/env bash
# Builds the simulated board and starts it on this terminal. Options are passed to sensorctl-sim
# (see --help). It runs in ./run, so the board's state lives in ./run/sim-board unless --board says
# otherwise.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/tools/deps.sh" --build-only
cmake --preset sim-fast -S "$here" >/dev/null
cmake --build --preset sim-fast -j"$(nproc)" --target sensorctl-sim >/dev/null
mkdir -p "$here/run"
cd "$here/run"
exec "$here/build/sim-fast/sim/sensorctl-sim" "$@"
