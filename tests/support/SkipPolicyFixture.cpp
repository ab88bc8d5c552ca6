// Cases for tests/support/SkipPolicyTest.cpp, which picks them with
// --gtest_filter and runs them through ctest. Not a test program of its own.

#include <gtest/gtest.h>

TEST(Fixture, Passes)
{
    SUCCEED();
}

TEST(Fixture, SkipsForAnAllowedReason)
{
    GTEST_SKIP() << "skip-policy fixture: allowed";
}

TEST(Fixture, SkipsForAnotherReason)
{
    GTEST_SKIP() << "skip-policy fixture: a reason no CI machine should have";
}

TEST(Fixture, Fails)
{
    ADD_FAILURE() << "the fixture's failing case";
}

TEST(Fixture, DISABLED_NeverRuns)
{
    ADD_FAILURE() << "disabled cases do not run";
}
