#!/usr/bin/env bash
# Installs what Quorvid needs, builds it and runs every test: once as built
# (then clang-tidy over the lines the change touches: scripts/tidy.py), once
# under AddressSanitizer + UndefinedBehaviorSanitizer with leak detection,
# the threaded tests under ThreadSanitizer, and each fuzz target for a bounded
# time (scripts/fuzz.sh; FUZZ_SECONDS per target, default 60, 0 skips them).
# With QUORVID_PRUNE_BUILDS=1 (CI sets it) each pass's build folder is removed
# once its tests ran: the three builds together need more disk than a shared
# machine may have free, and nothing reads a finished pass's folder again.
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

prune_pass() { # plain|asan|tsan
  if [ "${QUORVID_PRUNE_BUILDS:-0}" = 1 ]; then
    rm -rf "$(quorvid_pass_dir "$1")"
  fi
}

source scripts/lib/passes.sh

status=0
echo "=== format check"
bash scripts/check-format.sh || status=1

echo "=== plain build"
quorvid_configure_pass plain
cmake --build build/ci-plain -j "$jobs"
quorvid_ctest_pass plain "${ctest_args[@]}" || status=1
quorvid_list_skips build/ci-plain

echo "=== clang-tidy on the changed lines"
# Needs the plain build's compile_commands.json and generated headers.
python3 scripts/tidy.py build/ci-plain || status=1
prune_pass plain

echo "=== AddressSanitizer + UndefinedBehaviorSanitizer + LeakSanitizer"
quorvid_configure_pass asan
cmake --build build/ci-asan -j "$jobs"
quorvid_ctest_pass asan "${ctest_args[@]}" || status=1
quorvid_list_skips build/ci-asan
prune_pass asan

echo "=== ThreadSanitizer (threaded tests)"
quorvid_configure_pass tsan
cmake --build build/ci-tsan -j "$jobs" --target threaded_tests
quorvid_ctest_pass tsan "${ctest_args[@]}" || status=1
quorvid_list_skips build/ci-tsan
prune_pass tsan

if [ "$fuzz_seconds" -gt 0 ]; then
  echo "=== fuzzing (libFuzzer + ASan + UBSan, ${fuzz_seconds}s per target)"
  bash scripts/fuzz.sh "$fuzz_seconds" || status=1
fi

exit $status
