#!/usr/bin/env bash
# A year of 15-minute samples on the chip model (sensorctl-chip running the image) beside the
# simulated board (sensorctl-sim), from the same settings, card and world.
#
#   bench/chip_year_benchmark.sh [SAMPLES]     (default 35040, a year; e.g. 200 for a quick look)
#
# Builds the tm4c123 image and the sim-fast preset, starts a deployment with a 900 s period from
# the main menu on each program, runs SAMPLES sample boots with --skip-sleep --pace max, prints
# each wall time and their ratio (chip / simulated board), and checks that both data files hold
# SAMPLES records, that the records are the same, and that the model's card passes fsck.fat -n.
# Exit status 0 when every check holds.
set -euo pipefail

SAMPLES=${1:-35040}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/sim-fast}
WORK=$(mktemp -d /tmp/chip-year.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
status=0

cmake --preset tm4c123 -S "$ROOT" >/dev/null
cmake --build "$ROOT/build/tm4c123" -j8 >/dev/null
cmake --preset sim-fast -S "$ROOT" -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j8 --target sensorctl-sim sensorctl-chip sample_awake >/dev/null

cat >"$WORK/deploy.txt" <<'SCRIPT'
expect \r\n>
send per 900\r
expect \r\n>
send m\r
expect Enter Selection: 
send 4\r
expect Enter Deployment Note [ ]: 
send year benchmark\r
expect Starting deployment...
SCRIPT

export MTOOLS_SKIP_CHECK=1
declare -A WALL
for prog in sim chip; do
  board="$WORK/$prog"
  mkdir -p "$board"
  "$BUILD/bench/sample_awake" --eeprom "$board/eeprom.bin"
  start=$(date +%s.%N)
  "$BUILD/$prog/sensorctl-$prog" --board "$board" --pace max --quiet --skip-sleep \
    --console "script:$WORK/deploy.txt" --boots $((SAMPLES + 1)) 2>"$WORK/$prog.err"
  end=$(date +%s.%N)
  WALL[$prog]=$(echo "$end - $start" | bc)
  printf "  %-4s %8.1f s for %d sample boots (%.2f ms a boot)\n" "$prog" "${WALL[$prog]}" "$SAMPLES" \
    "$(echo "${WALL[$prog]} * 1000 / $SAMPLES" | bc -l)"
  mtype -i "$board/card.img@@4194304" ::NONAME.TXT | grep -a '^#[0-9]' >"$WORK/$prog.records" || true
  n=$(wc -l <"$WORK/$prog.records")
  if [ "$n" -ne "$SAMPLES" ]; then
    echo "  $prog: $n records, not $SAMPLES"
    status=1
  fi
done
printf "  ratio chip / simulated board: %.1f\n" "$(echo "${WALL[chip]} / ${WALL[sim]}" | bc -l)"

if ! cmp -s "$WORK/sim.records" "$WORK/chip.records"; then
  echo "  the records differ"
  status=1
fi
if grep -q "sensorctl-chip: pc" "$WORK/chip.err"; then
  echo "  the model reported accesses the chip would refuse:"
  grep "sensorctl-chip: pc" "$WORK/chip.err" | sort | uniq -c | head
  status=1
fi
dd if="$WORK/chip/card.img" of="$WORK/part.img" bs=1M iflag=skip_bytes skip=4194304 conv=sparse status=none
if ! fsck.fat -n "$WORK/part.img" >"$WORK/fsck.txt" 2>&1; then
  echo "  fsck.fat found faults on the model's card:"
  head "$WORK/fsck.txt"
  status=1
fi
exit $status
