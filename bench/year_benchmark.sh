#!/usr/bin/env bash
# A year of 15-minute samples on the simulated board, and the awake time of one sample.
#
#   bench/year_benchmark.sh [SAMPLES]      (default 35040, a year; e.g. 500 for a quick smoke)
#
# CLUSTER_SECTORS=N reformats the board's new 4 GiB card (32 KiB clusters, -s 64) with N sectors
# per cluster (mkfs.fat -s N, 1 to 64) to show what the cluster size costs: every sample's seek
# to the end of the data file follows the file's cluster chain.
#
# Builds the sim-fast preset (no sanitizers), then
#  1. bench/sample_awake: the virtual time one deployed clock wake keeps the board awake with
#     the factory-default settings and no instruments, beside the conversions and waits the
#     sample is made of (ratio should be at most 1.05);
#  2. a deployment started from the main menu with a 900 s period, run on with --skip-sleep
#     --pace max for SAMPLES sample boots; prints the wall time (a year should take at most
#     60 s), checks that the data file holds SAMPLES records numbered from #0000000 and that
#     the card passes fsck.fat -n.
# Exit status 0 when every check holds.
set -euo pipefail

SAMPLES=${1:-35040}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/sim-fast}
WORK=$(mktemp -d /tmp/year-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
status=0

cmake --preset sim-fast -S "$ROOT" -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j8 --target sensorctl-sim sample_awake >/dev/null
cp "$BUILD/bench/sample_awake" "$WORK/sample_awake"

echo "== awake time of one sample"
mkdir -p "$WORK/awake"
"$WORK/sample_awake" "$WORK/awake" || status=1

echo "== $SAMPLES samples at 900 s"
BOARD="$WORK/board"
mkdir -p "$BOARD"
"$WORK/sample_awake" --eeprom "$BOARD/eeprom.bin"
CARD_ARGS=()
if [ -n "${CLUSTER_SECTORS:-}" ]; then
  # The program makes the new card (partition table and all); only the volume is made again.
  printf 'wait 1\n' >"$WORK/idle.txt"
  "$BUILD/sim/sensorctl-sim" --board "$WORK/blank" --pace max --quiet --skip-sleep \
    --console "script:$WORK/idle.txt" --boots 1 >/dev/null
  truncate -s 0 "$WORK/card.img"
  truncate -s "$(stat -c %s "$WORK/blank/card.img")" "$WORK/card.img"
  dd if="$WORK/blank/card.img" of="$WORK/card.img" bs=512 count=1 conv=notrunc status=none
  sectors=$(( $(stat -c %s "$WORK/card.img") / 512 - 8192 ))
  mkfs.fat -F 32 -s "$CLUSTER_SECTORS" --offset 8192 "$WORK/card.img" $((sectors / 2)) >/dev/null
  CARD_ARGS=(--card "$WORK/card.img")
  echo "  card: $CLUSTER_SECTORS sectors per cluster"
fi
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
start=$(date +%s.%N)
"$BUILD/sim/sensorctl-sim" --board "$BOARD" --pace max --quiet --skip-sleep \
  --console "script:$WORK/deploy.txt" --boots $((SAMPLES + 1)) "${CARD_ARGS[@]}"
end=$(date +%s.%N)
wall=$(echo "$end - $start" | bc)
printf "  wall time: %.1f s for %d sample boots (%.2f ms a boot)\n" "$wall" "$SAMPLES" \
  "$(echo "$wall * 1000 / $SAMPLES" | bc -l)"
if [ "$SAMPLES" -eq 35040 ] && [ "$(echo "$wall > 60" | bc)" -eq 1 ]; then
  echo "  ABOVE 60 s"
  status=1
fi

export MTOOLS_SKIP_CHECK=1
CARD="$BOARD/card.img"
[ -n "${CLUSTER_SECTORS:-}" ] && CARD="$WORK/card.img"
mtype -i "$CARD@@4194304" ::NONAME.TXT >"$WORK/data.txt"
records=$(grep -c '^#' "$WORK/data.txt" || true)
first=$(grep -m1 '^#' "$WORK/data.txt" | cut -f1)
last=$(grep '^#' "$WORK/data.txt" | tail -1 | cut -f1)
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
