#!/usr/bin/env bash
# YMODEM both ways through a line that drops, repeats and damages bytes between lrzsz and the
# board, deterministic in where the faults fall from its seed; prints the transfers that ended
# whole and those that failed (the test fails on a damaged file taken for whole, a failed receive
# that leaves its file, or a transfer that does not end).
#
#   bench/ymodem_lossy.sh [SEEDS] [FIRST_SEED] [PERIOD]   (defaults 20 seeds from 1, one byte in 1500;
#                                                         the test alone: 1 seed, one in 4000)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
cmake --preset sim >/dev/null
cmake --build --preset sim -j6 --target test_files_scenario >/dev/null
log=$(mktemp /tmp/ymodem-lossy.XXXXXX)
status=0
LOSSY_SEEDS=${1:-20} LOSSY_SEED=${2:-1} LOSSY_PERIOD=${3:-1500} LOSSY_REPORT=1 \
  build/sim/tests/scenario/test_files_scenario --gtest_filter='FilesScenario.YmodemOverALossyLine*' >"$log" 2>&1 ||
  status=$?
grep -aE '^lossy |Failure|: a failed|not whole|damaged' "$log" || true
[ "$status" -eq 0 ] && rm -f "$log" || echo "full output: $log"
exit "$status"
