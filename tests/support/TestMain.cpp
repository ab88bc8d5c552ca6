#include "tests/support/SkipPolicy.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return quorvid::test::runAllTestsWithSkipPolicy();
}
