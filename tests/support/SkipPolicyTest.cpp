// The skip policy end to end: fixture cases run through ctest with the
// project's skip expression, with and without QUORVID_STRICT_SKIPS=1, and the
// status ctest reports for each.

#include "tests/support/SkipPolicy.h"
#include "platform/shell/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

namespace {

using quorvid::test::TempDir;

// One ctest entry: the fixture cases it selects, whether its environment sets strict mode, and the
// status ctest must report for it.
struct PolicyCase {
    const char* name;
    const char* filter; // fixture cases, gtest filter syntax
    bool strict;
    const char* ctestStatus; // "Passed", "Skipped" or "Failed"
};

// Each row becomes an add_test entry under its name. Names must be unique and contain no spaces,
// because statusesOf keys on the text up to the next space.
const PolicyCase kCases[] = {
    {"PassOnly", "Fixture.Passes", false, "Passed"},
    {"PassOnlyStrict", "Fixture.Passes", true, "Passed"},
    {"SkipShows", "Fixture.Passes:Fixture.SkipsForAnotherReason", false, "Skipped"},
    {"AllowedSkipShows", "Fixture.Passes:Fixture.SkipsForAnAllowedReason", false, "Skipped"},
    // A skip must never hide a failure of the same program.
    {"SkipAndFailureFails", "Fixture.SkipsForAnotherReason:Fixture.Fails", false, "Failed"},
    {"UnlistedSkipFailsStrict", "Fixture.Passes:Fixture.SkipsForAnotherReason", true, "Failed"},
    {"AllowedSkipStaysSkippedStrict", "Fixture.Passes:Fixture.SkipsForAnAllowedReason", true, "Skipped"},
    {"DisabledShows", "Fixture.Passes:Fixture.DISABLED_NeverRuns", false, "Skipped"},
    {"DisabledFailsStrict", "Fixture.Passes:Fixture.DISABLED_NeverRuns", true, "Failed"},
};

// ctest's summary line for each test: "1/9 Test #1: PassOnly ....   Passed".
std::map<std::string, std::string> statusesOf(const std::string& output)
{
    // Parses a line such as "1/9 Test #1: PassOnly ....   Passed". The name is the text between ":
    // " and the next space, here "PassOnly". The status is whichever of the three words appears
    // from that space on. If more than one word appears, the later one in the list wins.
    std::map<std::string, std::string> statuses;
    for (const std::string& line : quorvid::test::splitLines(output)) {
        const auto test = line.find("Test #");
        // When "Test #" is missing, the search starts at npos and also returns npos, so the check
        // below drops the line in either case.
        const auto colon = line.find(": ", test);
        if (test == std::string::npos || colon == std::string::npos)
            continue;
        const auto nameEnd = line.find(' ', colon + 2);
        const std::string name = line.substr(colon + 2, nameEnd - colon - 2);
        for (const char* status : {"Passed", "Skipped", "Failed"})
            if (line.find(status, nameEnd) != std::string::npos)
                statuses[name] = status;
    }
    return statuses;
}

TEST(SkipPolicy, CtestReportsSkipsAndStrictRunsFailUnlistedOnes)
{
    TempDir dir;
    // ctest --test-dir reads this file from dir, so the entries run without any CMake project.
    std::ofstream file(dir / "CTestTestfile.cmake");
    for (const PolicyCase& c : kCases) {
        // QUORVID_SKIP_FIXTURE is pasted next to string literals, so it must be a literal itself.
        // Every entry sets the strict variable to 1 or 0 explicitly, so a value inherited from the
        // surrounding environment cannot change the outcome.
        file << "add_test(" << c.name << " \"" QUORVID_SKIP_FIXTURE "\" \"--gtest_filter=" << c.filter
             << "\")\n"
             << "set_tests_properties(" << c.name << " PROPERTIES SKIP_REGULAR_EXPRESSION \""
             << QUORVID_SKIP_REGEX << "\" ENVIRONMENT \"" << quorvid::test::kStrictSkipsVariable << '='
             << (c.strict ? 1 : 0) << "\")\n";
    }
    file.close();

    quorvid::platform::RunOptions options;
    options.timeoutMs = 120000;
    const auto run = quorvid::platform::runProgram(
        {QUORVID_CTEST_COMMAND, "--test-dir", dir.path().string(), "--output-on-failure"}, options);
    ASSERT_TRUE(run.started) << run.failure;
    const auto statuses = statusesOf(run.output);
    bool anyFailed = false;
    for (const PolicyCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // ASSERT stops at the first case ctest did not list, since every later lookup would fail
        // the same way.
        ASSERT_TRUE(statuses.count(c.name)) << run.output;
        EXPECT_EQ(statuses.at(c.name), c.ctestStatus) << run.output;
        anyFailed = anyFailed || std::string(c.ctestStatus) == "Failed";
    }
    // Several rows expect Failed, so ctest must exit non-zero. The check also holds if the rows
    // change so that none fail.
    EXPECT_EQ(run.exitCode != 0, anyFailed) << "ctest fails exactly when a case failed";
}

TEST(SkipPolicy, AllowedReasonsAreMatchedByTheirStart)
{
    for (const auto& allowed : quorvid::test::skipsAllowedInStrictRuns()) {
        EXPECT_FALSE(allowed.why.empty()) << allowed.reason;
        // Each listed reason with text appended must still match, which exercises the prefix
        // comparison.
        EXPECT_TRUE(quorvid::test::skipAllowedInStrictRun(std::string(allowed.reason) + " (detail)"));
    }
    // An empty message must not match, and neither must a shortened form of an allowed reason.
    EXPECT_FALSE(quorvid::test::skipAllowedInStrictRun(""));
    EXPECT_FALSE(quorvid::test::skipAllowedInStrictRun("ffmpeg not installed"));
    EXPECT_FALSE(quorvid::test::skipAllowedInStrictRun("skip-policy fixture"));
}

} // namespace
