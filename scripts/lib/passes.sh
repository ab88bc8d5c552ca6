# Shared by scripts/test.sh and scripts/stress-test.sh (sourced, not run): how
# each pass of the suite is configured and what its tests run with, so that a
# stress round runs exactly what CI runs.

# Line tables only (-g1): a failure's stack still names files and lines, and
# the builds compile about a third faster, which is most of a test run's time
# on a small machine. The sanitizer builds use -O1, as the sanitizers advise.
quorvid_configure() { # <dir> <optimisation> <extra cmake args...>
  local dir=$1 opt=$2; shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVID_WERROR=ON \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt -g1 -DNDEBUG" "$@"
}

# The pass's build folder and its configuration.
quorvid_configure_pass() { # plain|asan|tsan
  case $1 in
    plain) quorvid_configure build/ci-plain -O2 ;;
    asan) quorvid_configure build/ci-asan -O1 -DQUORVID_SANITIZE=address ;;
    tsan) quorvid_configure build/ci-tsan -O1 -DQUORVID_SANITIZE=thread ;;
    *) echo "unknown pass $1" >&2; return 2 ;;
  esac
}

quorvid_pass_dir() { echo "build/ci-$1"; }

# Runs ctest in the pass's build folder with the sanitizer options of that
# pass; extra arguments go to ctest.
quorvid_ctest_pass() { # plain|asan|tsan <ctest args...>
  local pass=$1; shift
  local root=$PWD
  case $pass in
    plain) (cd build/ci-plain && ctest "$@") ;;
    # The full unwinder on every allocation, so that leak suppressions see
    # whole stacks through libraries built without frame pointers.
    asan) (cd build/ci-asan &&
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0 \
      LSAN_OPTIONS=suppressions=$root/tests/lsan.supp \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest "$@") ;;
    tsan) (cd build/ci-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest "$@" -L threaded) ;;
  esac
}

# The skipped cases of the last ctest run in <dir>, with their reasons.
quorvid_list_skips() { # <dir>
  local log
  for log in "$1"/Testing/Temporary/LastTest*.log; do
    [ -e "$log" ] || continue
    awk '/: Skipped$/ { getline reason; next }
         /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
           name = $0; sub(/^\[  SKIPPED \] /, "", name); sub(/ \([0-9]+ ms\)$/, "", name)
           print "  skipped " name ": " reason }' "$log"
  done
}
