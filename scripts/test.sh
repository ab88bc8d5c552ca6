#!/usr/bin/env bash
# Installs what Quorvid needs, builds it and runs every test: once as built,
# once under AddressSanitizer + UndefinedBehaviorSanitizer, and the threaded
# tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
ctest_args=(--output-on-failure --no-tests=error -j "$jobs")

configure() { # <dir> <extra cmake args...>
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVID_WERROR=ON "$@"
}

status=0
echo "=== format check"
bash scripts/check-format.sh || status=1

echo "=== plain build"
configure build/ci-plain
cmake --build build/ci-plain -j "$jobs"
(cd build/ci-plain && ctest "${ctest_args[@]}") || status=1

echo "=== AddressSanitizer + UndefinedBehaviorSanitizer"
configure build/ci-asan -DQUORVID_SANITIZE=address
cmake --build build/ci-asan -j "$jobs"
(cd build/ci-asan && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest "${ctest_args[@]}") || status=1

echo "=== ThreadSanitizer (threaded tests)"
configure build/ci-tsan -DQUORVID_SANITIZE=thread
cmake --build build/ci-tsan -j "$jobs" --target threaded_tests
(cd build/ci-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest "${ctest_args[@]}" -L threaded) || status=1

exit $status
