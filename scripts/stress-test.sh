#!/usr/bin/env bash
# Runs one pass of the test suite on a machine kept busy, to find tests and
# product code that only hold on a quiet machine.
#
#   scripts/stress-test.sh plain|asan|tsan [rounds] [ctest args...]
#
# Builds the pass as scripts/test.sh does (build/ci-<pass>), then keeps every
# core busy with stress-ng (CPU workers, plus I/O and disk writers in a
# scratch folder) and runs ctest at -j $(nproc) <rounds> times in a row
# (default 1). Each round prints the 1-minute load average it ran under
# (lowest, mean and highest, sampled every 5 s) and its failures. Extra
# arguments go to ctest (for example -R travisk to stress one module).
#
# Not part of CI (it takes several times the suite's own time); exits 1 when
# any round had a failure or the load stayed at or below the core count.
set -euo pipefail
cd "$(dirname "$0")/.."

pass=${1:-}
case $pass in
  plain | asan | tsan) ;;
  *) echo "usage: $0 plain|asan|tsan [rounds] [ctest args...]" >&2; exit 2 ;;
esac
rounds=${2:-1}
shift $(($# >= 2 ? 2 : 1))
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "rounds must be a positive number" >&2; exit 2; }

bash scripts/install-deps.sh
source scripts/lib/passes.sh
cores=$(nproc)
dir=$(quorvid_pass_dir "$pass")
quorvid_configure_pass "$pass" >/dev/null
if [ "$pass" = tsan ]; then
  cmake --build "$dir" -j "$cores" --target threaded_tests
else
  cmake --build "$dir" -j "$cores"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvid-stress.XXXXXX")
stress_pid=
sampler_pid=
cleanup() {
  [ -n "$sampler_pid" ] && kill "$sampler_pid" 2>/dev/null || true
  if [ -n "$stress_pid" ]; then
    kill -INT "$stress_pid" 2>/dev/null || true
    wait "$stress_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# CPU workers on every core, and I/O beside them: sync() callers and disk
# writers, so that the tests' own file writes wait behind a busy disk too.
(cd "$scratch" && exec stress-ng --cpu "$cores" --cpu-method all --io 2 --hdd 2 \
  --hdd-bytes 128M --temp-path "$scratch" --timeout 0 --quiet) &
stress_pid=$!

load1() { cut -d' ' -f1 /proc/loadavg; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

# The 1-minute average climbs slowly: start the first round once the load is
# already above the core count (at most two minutes).
echo "stress-test: waiting for the load to pass $cores (now $(load1))"
for _ in $(seq 1 24); do
  above "$(load1)" "$cores" && break
  sleep 5
done

status=0
for round in $(seq 1 "$rounds"); do
  samples=$scratch/load-$round
  : >"$samples"
  (while :; do load1 >>"$samples"; sleep 5; done) &
  sampler_pid=$!
  echo "=== stress-test: $pass round $round of $rounds (load $(load1), $cores cores)"
  round_status=0
  quorvid_ctest_pass "$pass" --output-on-failure --no-tests=error -j "$cores" "$@" \
    >"$scratch/ctest-$round.log" 2>&1 || round_status=1
  kill "$sampler_pid" 2>/dev/null || true
  wait "$sampler_pid" 2>/dev/null || true
  sampler_pid=
  load1 >>"$samples"
  read -r low mean high < <(awk 'NR == 1 { lo = hi = $1 } { s += $1; if ($1 < lo) lo = $1; if ($1 > hi) hi = $1 }
    END { printf "%.2f %.2f %.2f\n", lo, s / NR, hi }' "$samples")
  summary=$(grep -E '^[0-9]+% tests passed' "$scratch/ctest-$round.log" || echo "ctest did not finish")
  echo "round $round: $summary; load average lowest $low, mean $mean, highest $high"
  if ! above "$low" "$cores"; then
    echo "round $round: the load fell to $low, not above the $cores cores"
    status=1
  fi
  if [ "$round_status" -ne 0 ]; then
    status=1
    log=$dir/round-$round-failures.log
    cp "$scratch/ctest-$round.log" "$log"
    echo "round $round failed:"
    sed -n '/The following tests FAILED:/,$p' "$scratch/ctest-$round.log" | sed 1d
    echo "(the whole output is in $log)"
  fi
done
exit $status
