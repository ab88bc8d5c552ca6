#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) and runs each for a
# bounded time: first over the inputs kept from earlier findings, then fuzzing
# from the seed corpus.
#
#   scripts/fuzz.sh [seconds per target] [target...]
#
# Defaults: 60 seconds, every target; FUZZ_JOBS targets at a time (default 2).
# A crash, a hang (-timeout), an allocation beyond the memory limit or a broken
# check fails the run; its input is copied to tests/fuzz/regressions/<target>/
# so that every later run replays it. New corpus entries stay in
# build/fuzz/corpus/<target>/ (not in the repository).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(ini language registry rtf_escape avi_read asf_profile asf_stream)
fi
jobs=${FUZZ_JOBS:-2}
build=build/fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUORVID_SANITIZE=fuzzer >/dev/null
cmake --build "$build" -j "${BUILD_JOBS:-$(nproc)}" --target fuzzers

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0

run_target() { # <target>: exit status 0 when nothing was found
  local t=$1 exe=$build/tests/fuzz/fuzz_$1
  local corpus=$build/corpus/$t artifacts=$build/artifacts/$t/ log=$build/logs/$t.log
  local kept=tests/fuzz/regressions/$t
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  rm -f "$artifacts"/*
  local limits=(-rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=10)
  {
    if [ -d "$kept" ] && [ -n "$(find "$kept" -type f ! -name '.*' -print -quit)" ]; then
      echo "--- replaying $kept"
      find "$kept" -type f ! -name '.*' -print0 | xargs -0 "$exe" "${limits[@]}" || exit 1
    fi
    echo "--- fuzzing for ${seconds}s"
    "$exe" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$corpus" "tests/fuzz/corpus/$t"
  } >"$log" 2>&1
}

summary() { # <target> <status>
  local t=$1 status=$2 log=$build/logs/$1.log
  local runs rate
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if [ "$status" -eq 0 ]; then
    printf '%-12s %10s runs %8s/s  ok\n' "$t" "${runs:-?}" "${rate:-?}"
    return 0
  fi
  printf '%-12s %10s runs %8s/s  FAILED (log: %s)\n' "$t" "${runs:-?}" "${rate:-?}" "$log"
  local found
  for found in "$build/artifacts/$t"/*; do
    [ -e "$found" ] || continue
    mkdir -p "tests/fuzz/regressions/$t"
    cp "$found" "tests/fuzz/regressions/$t/"
    echo "  kept $found as tests/fuzz/regressions/$t/$(basename "$found"): fix the fault, commit the input"
  done
  grep -m1 -E 'ERROR: (AddressSanitizer|libFuzzer|LeakSanitizer)|runtime error|fuzz check failed' "$log" | sed 's/^/  /' || true
  return 1
}

echo "=== fuzzing ${targets[*]} for ${seconds}s each, $jobs at a time"
status=0
for ((i = 0; i < ${#targets[@]}; i += jobs)); do
  batch=("${targets[@]:i:jobs}")
  pids=()
  for t in "${batch[@]}"; do
    run_target "$t" &
    pids+=($!)
  done
  for k in "${!batch[@]}"; do
    rc=0
    wait "${pids[$k]}" || rc=$?
    summary "${batch[$k]}" "$rc" || status=1
  done
done
exit $status
