#!/usr/bin/env bash
# Long robustness campaigns, each deterministic from its seed; prints their figures.
#
#   bench/robustness.sh [BOOTS] [FUZZ_RUNS]   (defaults 8000 boots, about 1,000 cuts; 20000 runs)
#
#  1. random power cuts over a 60 s deployment (--random-cuts): cuts made, records, duplicated
#     and missing record numbers, cards fsck.fat finds damaged after the recovery boots;
#  2. a cut at every write of a sample's boot and at every word of a settings save: boards
#     that stop logging (the test fails on any);
#  3. a seeded random console stream into the whole board: bytes fed;
#  4. the libFuzzer targets (tools/fuzz.sh) for FUZZ_RUNS inputs each.
# Exit status 0 when every check holds.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BOOTS=${1:-8000}
FUZZ_RUNS=${2:-20000}
cd "$ROOT"
cmake --preset sim >/dev/null
cmake --build --preset sim -j"$(nproc)" --target test_power_cuts test_random_input >/dev/null
T=build/sim/tests/scenario
status=0

echo "== random power cuts over a deployment ($BOOTS boots)"
POWER_CUT_BOOTS=$BOOTS POWER_CUT_REPORT=1 "$T/test_power_cuts" \
  --gtest_filter='PowerCuts.RandomCuts*' 2>&1 | grep -E '^boots |FAILED|Failure' || status=1

echo "== a cut at every write of a sample's boot and at every settings-save word"
if "$T/test_power_cuts" --gtest_filter='PowerCuts.CutAtEvery*:PowerCuts.SettingsSave*' >/tmp/robust-cuts.$$ 2>&1; then
  echo "  boards that stop logging: 0"
else
  echo "  failures:"; grep -E 'Failure|FAILED' /tmp/robust-cuts.$$ | head; status=1
fi
rm -f /tmp/robust-cuts.$$

echo "== seeded random console stream"
RANDOM_STREAM_SEEDS=40 RANDOM_STREAM_BYTES=5000 RANDOM_STREAM_REPORT=1 "$T/test_random_input" \
  --gtest_filter='RandomInput.SeededConsole*' 2>&1 | grep -E '^console bytes|FAILED|Failure' || status=1

echo "== fuzz targets, $FUZZ_RUNS inputs each"
tools/fuzz.sh "$FUZZ_RUNS" 7 || status=1
exit $status
