#!/usr/bin/env bash
# Long robustness campaigns, each deterministic from its seed; prints their figures.
#
#   bench/robustness.sh [BOOTS] [FUZZ_SECONDS] [SEEDS]
#       BOOTS         boots of each random-cut deployment (default 10000: about 1,300 cuts)
#       FUZZ_SECONDS  time for each libFuzzer target (default 300)
#       SEEDS         how many random-cut deployments, seeds 20240601 on (default 1)
#       CARD_RUNS, CARD_SEED (environment): damaged cards of each FAT type, and their seed
#
#  1. random power cuts over a 60 s deployment (--random-cuts): cuts made, records, duplicated
#     and missing record numbers, cards fsck.fat finds damaged after the recovery boots;
#  2. a cut at every write of a sample's boot, and at every word of three settings saves (a
#     file name, a period, a deployment's start) with and without FRAM: boards that stop
#     logging (the tests fail on any);
#  3. a seeded random console stream into the whole board: bytes fed;
#  4. the libFuzzer targets (tools/fuzz.sh) for FUZZ_SECONDS each, from their seed inputs;
#  5. damaged cards (FAT12/16/32) in a deployed board, CARD_RUNS of each type (default 300):
#     runs, cards cross-linked with the board's files, runs whose records all reached the card,
#     runs that reported card errors (the test fails on a run that writes what it does not own,
#     hangs, stops sleeping or loses a record without a word).
# Exit status 0 when every check holds.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BOOTS=${1:-10000}
FUZZ_SECONDS=${2:-300}
SEEDS=${3:-1}
cd "$ROOT"
cmake --preset sim >/dev/null
cmake --build --preset sim -j"$(nproc)" --target test_power_cuts test_random_input test_card_damage sensorctl-sim >/dev/null
T=build/sim/tests/scenario
status=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

echo "== random power cuts over a deployment ($SEEDS x $BOOTS boots)"
for ((i = 0; i < SEEDS; ++i)); do
  POWER_CUT_BOOTS=$BOOTS POWER_CUT_SEED=$((20240601 + i)) POWER_CUT_REPORT=1 "$T/test_power_cuts" \
    --gtest_filter='PowerCuts.RandomCuts*' >"$log" 2>&1 || status=1
  grep -E '^boots |Failure' "$log" | sed "s/^/  seed $((20240601 + i)): /"
done

echo "== a cut at every write of a sample's boot and at every word of each settings save"
if POWER_CUT_ALL_SAVES=1 POWER_CUT_REPORT=1 "$T/test_power_cuts" \
     --gtest_filter='PowerCuts.CutAtEvery*:PowerCuts.SettingsSave*' >"$log" 2>&1; then
  grep -E '^settings saves' "$log" | sed 's/^/  /'
  echo "  sample boots cut at every write: boards that stop logging: 0"
else
  echo "  failures:"; grep -E 'Failure|FAILED|trace:|^/.*: ' "$log" | head -20; status=1
fi

echo "== seeded random console stream"
RANDOM_STREAM_SEEDS=40 RANDOM_STREAM_BYTES=5000 RANDOM_STREAM_REPORT=1 "$T/test_random_input" \
  --gtest_filter='RandomInput.SeededConsole*' >"$log" 2>&1 || status=1
grep -E '^console bytes|Failure' "$log" | sed 's/^/  /'

echo "== damaged cards, ${CARD_RUNS:-300} of each FAT type"
CARD_DAMAGE_RUNS=${CARD_RUNS:-300} CARD_DAMAGE_SEED=${CARD_SEED:-1} CARD_DAMAGE_REPORT=1 "$T/test_card_damage" \
  >"$log" 2>&1 || status=1
grep -E '^damaged cards|Failure|trace:|: FAT' "$log" | sed 's/^/  /'

echo "== fuzz targets, $FUZZ_SECONDS s each"
tools/fuzz.sh 0 7 "$FUZZ_SECONDS" || status=1
exit $status
