#pragma once
// What the shared test mains do around RUN_ALL_TESTS so that no test goes
// quiet:
//   - when cases were skipped (or are disabled) and nothing failed, one line
//     "quorvid-test: N skipped, none failed" is printed last; ctest matches it
//     (SKIP_REGULAR_EXPRESSION in tests/CMakeLists.txt) and counts the program
//     as skipped instead of passed;
//   - with QUORVID_STRICT_SKIPS=1 in the environment (CI sets it), a skip whose
//     reason does not start with one of kSkipsAllowedInStrictRuns fails its
//     case, and a disabled case fails the program.

#include <span>
#include <string_view>

namespace quorvid::test {

struct AllowedSkip {
    std::string_view reason; // the start of the skip message
    std::string_view why;    // why a machine set up for the tests still skips it
};

// The skips a strict run accepts.
std::span<const AllowedSkip> skipsAllowedInStrictRuns();

// True when `message` (a skip's text) starts with an allowed reason.
bool skipAllowedInStrictRun(std::string_view message);

inline constexpr std::string_view kStrictSkipsVariable = "QUORVID_STRICT_SKIPS";
inline constexpr std::string_view kSkipLinePrefix = "quorvid-test: ";

// InitGoogleTest has run. Installs the skip policy, runs every test, prints the
// skip line; returns the program's exit code.
int runAllTestsWithSkipPolicy();

} // namespace quorvid::test
