/*
 * Shared test main: gtest takes its flags first, then the environment is settled, then every test
 * runs under the skip policy.
 */
#include "tests/support/SkipPolicy.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    quorvid::test::settleTestEnvironment();
    return quorvid::test::runAllTestsWithSkipPolicy();
}
