#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14, ASan + UBSan; preset "fuzz") and runs each from its
# seed inputs and a fixed random seed, for a number of inputs or for a time:
#
#   tools/fuzz.sh [RUNS] [SEED] [SECONDS]
#       RUNS     inputs per target, the seed inputs included (default 200: CI's short budget)
#       SEED     libFuzzer's random seed (default 1)
#       SECONDS  when given and above 0: run each target this long instead of RUNS inputs
#
# Targets: fuzz_link (float link receiver and dispatcher), fuzz_menu (menus' key handling, each
# key typed once the menu has answered), fuzz_ymodem (YMODEM receive, the input as the sender),
# fuzz_settings (EEPROM and FRAM images at start-up). Each first writes its seed inputs to
# build/fuzz/seeds/TARGET (stored and torn settings images, every link command line, menu key
# paths, whole and damaged YMODEM batches); the corpus grows in build/fuzz/corpus/TARGET and is
# kept between runs. A finding leaves its input as crash-*/timeout-*/leak-* in
# build/fuzz/findings and fails the run; `build/fuzz/tests/fuzz/fuzz_TARGET FILE` replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-200}
SEED=${2:-1}
SECONDS_EACH=${3:-0}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" --target fuzz_link fuzz_menu fuzz_ymodem fuzz_settings >/dev/null
base=$PWD/build/fuzz
out=$base/findings
mkdir -p "$out"
if [ "$SECONDS_EACH" -gt 0 ]; then budget=(-max_total_time="$SECONDS_EACH"); else budget=(-runs="$RUNS"); fi
status=0
for t in link menu ymodem settings; do
  bin=$base/tests/fuzz/fuzz_$t
  rm -rf "$base/seeds/$t" && mkdir -p "$base/seeds/$t" "$base/corpus/$t"
  FUZZ_SEEDS_OUT=$base/seeds/$t "$bin"
  if ! (cd "$out" && "$bin" -seed="$SEED" "${budget[@]}" -max_len=8192 -timeout=60 \
        -print_final_stats=1 "$base/corpus/$t" "$base/seeds/$t" >"fuzz_$t.log" 2>&1); then
    echo "fuzz_$t: finding (see $out/fuzz_$t.log)"
    tail -30 "$out/fuzz_$t.log"
    status=1
  else
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/fuzz_$t.log" | grep -o '[0-9]*$')
    secs=$(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$out/fuzz_$t.log" | grep -o 'in [0-9]*' | grep -o '[0-9]*')
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$out/fuzz_$t.log" | tail -1)
    echo "fuzz_$t: ${runs:-?} inputs in ${secs:-?} s, $cov, corpus $(ls "$base/corpus/$t" | wc -l) inputs"
  fi
done
exit $status
