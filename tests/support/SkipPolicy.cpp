/*
 * Wraps RUN_ALL_TESTS with the skip policy. When the strict variable is "1", a StrictSkips
 * listener is appended before the run. After the run, any disabled test turns a strict run's
 * result into 1. A run that returns 0 but has skipped or disabled tests prints the prefixed skip
 * line. The listener and skipAllowedInStrictRun both check the same kAllowed list.
 */
#include "tests/support/SkipPolicy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quorvid::test {
namespace {

// Keep this list short: every entry is a case that never runs in CI.
constexpr AllowedSkip kAllowed[] = {
    {"runs once, in the plain build",
     "slow or sanitizer-incompatible cases (real-time pacing, outside programs loading our library) run in "
     "the plain pass only; the sanitizer passes skip them"},
    {"not enough free disk space for a file over 1 GiB",
     "the machine's free disk, not the code, decides this one; the layout past 1 GiB and 4 GiB is checked "
     "on every run without disk by the counting sink"},
    {"skip-policy fixture: allowed",
     "tests/support/SkipPolicyTest.cpp shows that an allowed skip stays a skip"},
};

bool strictRun()
{
    // Only the exact value "1" makes a run strict. An unset variable, an empty value or any other
    // value leaves it lenient.
    const char* value = std::getenv(std::string(kStrictSkipsVariable).c_str());
    return value && std::string_view(value) == "1";
}

// Turns a skip that a strict run does not accept into a failure of the same
// case. It acts in OnTestEnd, after the case has finished, because a listener
// must not add failures while a part result is being reported.
class StrictSkips : public testing::EmptyTestEventListener {
public:
    void OnTestEnd(const testing::TestInfo& info) override
    {
        const testing::TestResult& result = *info.result();
        if (!result.Skipped())
            return;
        for (int i = 0; i < result.total_part_count(); ++i) {
            const testing::TestPartResult& part = result.GetTestPartResult(i);
            // Adds one failure for each skipped part whose message is not on the list, and leaves
            // listed skips as skips.
            if (!part.skipped() || skipAllowedInStrictRun(part.message()))
                continue;
            ADD_FAILURE() << "skipped, and " << kStrictSkipsVariable
                          << "=1 allows this skip only when its reason is on the list in "
                             "tests/support/SkipPolicy.cpp: \""
                          << part.message() << "\"";
        }
    }
};

} // namespace

std::span<const AllowedSkip> skipsAllowedInStrictRuns()
{
    return kAllowed;
}

// Compares prefixes, so details may follow a listed reason. For example, "skip-policy fixture:
// allowed (detail)" matches, but the shorter "skip-policy fixture" does not. Entries with an empty
// reason are passed over, so they cannot match every message.
bool skipAllowedInStrictRun(std::string_view message)
{
    for (const AllowedSkip& allowed : kAllowed)
        if (!allowed.reason.empty() && message.substr(0, allowed.reason.size()) == allowed.reason)
            return true;
    return false;
}

int runAllTestsWithSkipPolicy()
{
    const bool strict = strictRun();
    // gtest's listener list takes ownership of the appended listener.
    if (strict)
        testing::UnitTest::GetInstance()->listeners().Append(new StrictSkips);
    int result = RUN_ALL_TESTS();
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    const int disabled = unit.reportable_disabled_test_count();
    if (strict && disabled > 0) {
        std::printf("%.*s%d disabled test(s): %.*s=1 does not accept disabled tests\n",
                    static_cast<int>(kSkipLinePrefix.size()), kSkipLinePrefix.data(), disabled,
                    static_cast<int>(kStrictSkipsVariable.size()), kStrictSkipsVariable.data());
        result = 1;
    }
    // Disabled tests count as skipped for the line, so a program whose only non-passing cases are
    // disabled still reads as skipped.
    const int skipped = unit.skipped_test_count() + disabled;
    // The line is printed only when nothing failed, so the skip expression can never turn a
    // failing program into a skipped one.
    if (result == 0 && skipped > 0)
        std::printf("%.*s%d skipped, none failed\n", static_cast<int>(kSkipLinePrefix.size()),
                    kSkipLinePrefix.data(), skipped);
    std::fflush(stdout);
    return result;
}

} // namespace quorvid::test
