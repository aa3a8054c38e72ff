#!/usr/bin/env bash
# A year of 15-minute samples on the simulated board, measured side by side with what bounds it.
#
#   bench/year_benchmark.sh [SAMPLES]      (default 35040, a year; e.g. 2000 for a quick look)
#
# Builds the sim-fast preset (no sanitizers), then prints, in one run on this machine:
#  1. the awake time of one deployed clock wake with the factory-default settings and no
#     instruments (bench/sample_awake): the sample's and the whole boot's ratio to the waits the
#     sample is made of (goals: at most 1.01 and under 1.03);
#  2. a deployment started from the main menu with a 900 s period, run on with --skip-sleep
#     --pace max for SAMPLES sample boots in three runs of the program (the board resumes
#     between them): the first and last K boots timed apart, giving the cost of a boot at the
#     start and at the end of the year and their ratio (goal: within 10 %);
#  3. the bare fork floor for as many boots (bench/fork_floor) and the year's ratio to it
#     (goal: at most 2);
#  4. boots restored from a snapshot in one long-lived process (bench/snapshot_boots), beside
#     the fresh process per boot that sensorctl-sim keeps;
# and checks that the data file holds SAMPLES records numbered from #0000000 and that the card
# passes fsck.fat -n. Exit status 0 when those checks hold (the goals are reported, not enforced:
# timings on a shared machine vary).
set -euo pipefail

SAMPLES=${1:-35040}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/sim-fast}
WORK=$(mktemp -d /tmp/year-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
status=0
K=$(( SAMPLES >= 10000 ? 1000 : SAMPLES / 10 ))
[ "$K" -ge 1 ] || K=1

cmake --preset sim-fast -S "$ROOT" -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j8 --target sensorctl-sim sample_awake fork_floor snapshot_boots >/dev/null
SIM="$BUILD/sim/sensorctl-sim"

now() { date +%s.%N; }
ratio() { echo "scale=4; $1 / $2" | bc; }
verdict() { [ "$(echo "$1" | bc)" -eq 1 ] && echo "goal met" || echo "goal NOT met"; }

echo "== awake time of one sample"
mkdir -p "$WORK/awake"
"$BUILD/bench/sample_awake" "$WORK/awake" || status=1

echo "== $SAMPLES samples at 900 s"
BOARD="$WORK/board"
mkdir -p "$BOARD"
"$BUILD/bench/sample_awake" --eeprom "$BOARD/eeprom.bin"
cat >"$WORK/deploy.txt" <<'EOF'
expect \r\n>
send per 900\r
expect \r\n>
send m\r
expect Enter Selection: 
send 4\r
expect Enter Deployment Note [ ]: 
send year benchmark\r
expect Starting deployment...
EOF
run() { "$SIM" --board "$BOARD" --pace max --quiet --skip-sleep "$@"; }
# The deployment's start (it makes the new card too): not part of the year.
run --console "script:$WORK/deploy.txt" --boots 1
t0=$(now)
run --boots "$K"
t1=$(now)
[ $((SAMPLES - 2 * K)) -gt 0 ] && run --boots $((SAMPLES - 2 * K))
t2=$(now)
[ "$SAMPLES" -gt "$K" ] && run --boots $((SAMPLES > 2 * K ? K : SAMPLES - K))
t3=$(now)
year=$(echo "$t3 - $t0" | bc)
first_ms=$(echo "($t1 - $t0) * 1000 / $K" | bc -l)
last_ms=$(echo "($t3 - $t2) * 1000 / $K" | bc -l)
printf "  year: %.1f s for %d sample boots (%.3f ms a boot)\n" "$year" "$SAMPLES" \
  "$(echo "$year * 1000 / $SAMPLES" | bc -l)"
printf "  a boot at the start: %.3f ms, at the end: %.3f ms (first and last %d); end / start %.3f (%s)\n" \
  "$first_ms" "$last_ms" "$K" "$(ratio "$last_ms" "$first_ms")" \
  "$(verdict "$last_ms <= 1.1 * $first_ms")"

echo "== fork floor"
floor_line=$("$BUILD/bench/fork_floor" "$SAMPLES")
floor=${floor_line%% s *}
echo "  $floor_line"
printf "  year / fork floor: %.2f (%s)\n" "$(ratio "$year" "$floor")" "$(verdict "$year <= 2 * $floor")"

echo "== boots from a restored snapshot in one process"
cp -a --sparse=always "$BOARD" "$WORK/snapshot"
echo "  $("$BUILD/bench/snapshot_boots" "$WORK/snapshot" "$K")"
printf "  (a fresh process per boot, as sensorctl-sim runs them: %.3f ms a boot)\n" \
  "$(echo "$year * 1000 / $SAMPLES" | bc -l)"

export MTOOLS_SKIP_CHECK=1
CARD="$BOARD/card.img"
mtype -i "$CARD@@4194304" ::NONAME.TXT >"$WORK/data.txt"
records=$(grep -c '^#' "$WORK/data.txt" || true)
first=$(grep -m1 '^#' "$WORK/data.txt" | cut -f1)
last=$(grep '^#' "$WORK/data.txt" | tail -1 | cut -f1)
echo "== checks"
echo "  data file: $(stat -c %s "$WORK/data.txt") bytes, $records records ($first .. $last)"
[ "$records" -eq "$SAMPLES" ] && [ "$first" = "#0000000" ] || status=1

dd if="$CARD" of="$WORK/part.img" bs=1M iflag=skip_bytes skip=4194304 conv=sparse status=none
if fsck.fat -n "$WORK/part.img" >"$WORK/fsck.txt" 2>&1; then
  echo "  fsck.fat -n: clean"
else
  echo "  fsck.fat -n: FAILED"
  cat "$WORK/fsck.txt"
  status=1
fi
exit $status
