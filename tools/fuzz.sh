#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14, ASan + UBSan; preset "fuzz") and runs each from a
# fixed seed for a budget of inputs:
#
#   tools/fuzz.sh [RUNS] [SEED]      (default 200 runs each, seed 1; CI's short budget)
#
# Targets: fuzz_link (float link receiver and dispatcher), fuzz_menu (menus' key handling),
# fuzz_ymodem (YMODEM receive), fuzz_settings (EEPROM and FRAM images at start-up). A finding
# leaves its input as crash-*/timeout-* in build/fuzz/findings and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-200}
SEED=${2:-1}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" --target fuzz_link fuzz_menu fuzz_ymodem fuzz_settings >/dev/null
out=build/fuzz/findings
mkdir -p "$out"
status=0
for t in link menu ymodem settings; do
  if ! (cd "$out" && "../tests/fuzz/fuzz_$t" -seed="$SEED" -runs="$RUNS" -max_len=8192 \
        -timeout=60 -print_final_stats=1 >"fuzz_$t.log" 2>&1); then
    echo "fuzz_$t: finding (see $out/fuzz_$t.log)"
    tail -30 "$out/fuzz_$t.log"
    status=1
  else
    bytes=$(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$out/fuzz_$t.log" | tail -1)
    echo "fuzz_$t: $bytes"
  fi
done
exit $status
