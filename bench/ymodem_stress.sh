#!/usr/bin/env bash
# The YMODEM transfers against lrzsz and the pseudo-terminal console under a busy machine,
# deterministic from a seed; prints each test's failures.
#
#   bench/ymodem_stress.sh [RUNS] [SEED] [BUILD_DIR]   (defaults 30 runs, seed 1, build/sim)
#
# Each run of the three tests is squeezed onto CPUS (default: the last two processors) together
# with HOGS busy processes (stress-ng when installed, else shell loops; default 8), and every rb
# the tests start is delayed at its start by up to START_MAX seconds and then stopped now and
# then for up to STALL_MAX seconds (defaults 10 and 3), as a receiver a loaded machine keeps from
# running. BUILD_DIR may be another tree's build, to compare two versions under the same stress.
# Exit status 0 when no run failed.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${1:-30}
SEED=${2:-1}
BUILD=${3:-$ROOT/build/sim}
n=$(nproc)
CPUS=${CPUS:-$((n > 2 ? n - 2 : 0))-$((n - 1))}
HOGS=${HOGS:-8}
START_MAX=${START_MAX:-10}
STALL_MAX=${STALL_MAX:-3}
if [ "$BUILD" = "$ROOT/build/sim" ]; then
  cmake --preset sim >/dev/null
  cmake --build --preset sim -j6 --target test_files_scenario test_sim_program >/dev/null
fi
T=$BUILD/tests/scenario
work=$(mktemp -d /tmp/ymodem-stress.XXXXXX)
hog_pids=()
cleanup() {
  for p in "${hog_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# rb as a busy machine runs it: a late start, then stops of random length.
real_rb=$(command -v rb)
mkdir -p "$work/bin"
cat >"$work/bin/rb" <<EOF
#!/usr/bin/env bash
RANDOM=\$(cat "$work/seed")
echo \$((RANDOM * 7 + 1)) >"$work/seed"
sleep "\$((RANDOM % ($START_MAX * 10 + 1)))e-1"
"$real_rb" "\$@" <&0 &
rb=\$!
(
  while kill -0 \$rb 2>/dev/null; do
    sleep "\$((RANDOM % 15 + 2))e-1"
    kill -STOP \$rb 2>/dev/null || break
    sleep "\$((RANDOM % ($STALL_MAX * 10 + 1)))e-1"
    kill -CONT \$rb 2>/dev/null || break
  done
) &
wait \$rb
EOF
chmod +x "$work/bin/rb"
echo "$SEED" >"$work/seed"

if command -v stress-ng >/dev/null; then
  taskset -c "$CPUS" stress-ng --cpu "$HOGS" --timeout 7200 >/dev/null 2>&1 &
  hog_pids+=($!)
else
  for _ in $(seq "$HOGS"); do
    taskset -c "$CPUS" bash -c 'while :; do :; done' &
    hog_pids+=($!)
  done
fi

tests=("test_files_scenario FilesScenario.ViewerYsSendsFilesThatRbReceives"
       "test_files_scenario FilesScenario.FloatLinkYsSendsAFileThatRbReceives"
       "test_sim_program SimProgram.PseudoTerminalConsole")
declare -A failed
echo "== $RUNS runs on CPUs $CPUS with $HOGS busy processes; rb starts up to ${START_MAX} s late and stops for up to ${STALL_MAX} s (seed $SEED)"
start=$SECONDS
for i in $(seq "$RUNS"); do
  for t in "${tests[@]}"; do
    bin=${t% *}
    name=${t#* }
    if ! PATH="$work/bin:$PATH" taskset -c "$CPUS" "$T/$bin" --gtest_filter="$name" >"$work/$name.$i.log" 2>&1; then
      failed[$name]=$((${failed[$name]:-0} + 1))
      echo "  run $i: $name failed ($work/$name.$i.log)"
    else
      rm -f "$work/$name.$i.log"
    fi
  done
done
status=0
for t in "${tests[@]}"; do
  name=${t#* }
  echo "  $name: ${failed[$name]:-0} of $RUNS failed"
  [ "${failed[$name]:-0}" -eq 0 ] || status=1
done
echo "  $((SECONDS - start)) s"
exit $status
