#!/usr/bin/env bash
# Installs what Quorvid needs, builds it and runs every test: once as built,
# once under AddressSanitizer + UndefinedBehaviorSanitizer with leak detection,
# the threaded tests under ThreadSanitizer, and each fuzz target for a bounded
# time (scripts/fuzz.sh; FUZZ_SECONDS per target, default 60, 0 skips them).
#
# Skipped test cases show as skipped in ctest's summary and are listed after
# each pass. With QUORVID_STRICT_SKIPS=1 (CI sets it) a skip whose reason is not
# on the list in tests/support/SkipPolicy.cpp fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
ctest_args=(--output-on-failure --no-tests=error -j "$jobs")
fuzz_seconds=${FUZZ_SECONDS:-60}

# Line tables only (-g1): a failure's stack still names files and lines, and
# the builds compile about a third faster, which is most of this script's time
# on a small machine. The sanitizer builds use -O1, as the sanitizers advise.
configure() { # <dir> <optimisation> <extra cmake args...>
  local dir=$1 opt=$2; shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVID_WERROR=ON \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt -g1 -DNDEBUG" "$@"
}

# The skipped cases of the last ctest run in <dir>, with their reasons.
list_skips() { # <dir>
  local log
  for log in "$1"/Testing/Temporary/LastTest*.log; do
    [ -e "$log" ] || continue
    awk '/: Skipped$/ { getline reason; next }
         /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
           name = $0; sub(/^\[  SKIPPED \] /, "", name); sub(/ \([0-9]+ ms\)$/, "", name)
           print "  skipped " name ": " reason }' "$log"
  done
}

status=0
echo "=== format check"
bash scripts/check-format.sh || status=1

echo "=== plain build"
configure build/ci-plain -O2
cmake --build build/ci-plain -j "$jobs"
(cd build/ci-plain && ctest "${ctest_args[@]}") || status=1
list_skips build/ci-plain

# The tests of the last ctest run in <dir> that failed only because
# LeakSanitizer's own tracer crashed at their exit ("Tracer caught signal 11",
# an intermittent fault of the sanitizer runtime, not a leak): their names, one
# a line; nothing when any failure was of another kind.
tracer_crashes() { # <dir>
  local failed=$1/Testing/Temporary/LastTestsFailed.log log=$1/Testing/Temporary/LastTest.log name
  [ -s "$failed" ] && [ -e "$log" ] || return 0
  local names=()
  while IFS=: read -r _ name; do
    awk -v name="$name" '
      $0 ~ "^[0-9]+/[0-9]+ Testing: " && $NF == name { inside = 1 }
      inside && /LeakSanitizer has encountered a fatal error/ { crashed = 1 }
      inside && index($0, "\"" name "\" end time:") == 1 { inside = 0 }
      END { exit crashed ? 0 : 1 }' "$log" || return 0
    names+=("$name")
  done < "$failed"
  printf '%s\n' "${names[@]}"
}

echo "=== AddressSanitizer + UndefinedBehaviorSanitizer + LeakSanitizer"
# The full unwinder on every allocation, so that leak suppressions see whole
# stacks through libraries built without frame pointers.
configure build/ci-asan -O1 -DQUORVID_SANITIZE=address
cmake --build build/ci-asan -j "$jobs"
asan_ctest() {
  (cd build/ci-asan &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0 \
    LSAN_OPTIONS=suppressions=$PWD/../../tests/lsan.supp \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest "$@")
}
if ! asan_ctest "${ctest_args[@]}"; then
  # A test whose only fault was the leak checker's tracer crashing runs once
  # more; any other failure stands as it is.
  mapfile -t crashed < <(tracer_crashes build/ci-asan)
  if [ "${#crashed[@]}" -gt 0 ]; then
    echo "LeakSanitizer's tracer crashed at the exit of: ${crashed[*]}; running them once more"
    asan_ctest "${ctest_args[@]}" -R "^($(IFS='|'; echo "${crashed[*]}"))\$" || status=1
  else
    status=1
  fi
fi
list_skips build/ci-asan

echo "=== ThreadSanitizer (threaded tests)"
configure build/ci-tsan -O1 -DQUORVID_SANITIZE=thread
cmake --build build/ci-tsan -j "$jobs" --target threaded_tests
(cd build/ci-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest "${ctest_args[@]}" -L threaded) || status=1
list_skips build/ci-tsan

if [ "$fuzz_seconds" -gt 0 ]; then
  echo "=== fuzzing (libFuzzer + ASan + UBSan, ${fuzz_seconds}s per target)"
  bash scripts/fuzz.sh "$fuzz_seconds" || status=1
fi

exit $status
