// The process log switched on from the environment.
#include "tests/orvex/runtime/RuntimeFakeEngine.h"

#include "orvex/runtime/Log.h"

#include <gtest/gtest.h>

using namespace quorvid::orvex;

TEST(ProcessLogEnvironment, SwitchedOnByTheEnvironment)
{
    // Nothing here calls SwitchLogOn, so the log must already be on from the process environment
    // before the line is written to the file in the log folder.
    quorvid::orvex::test::UseTestHome();
    EXPECT_TRUE(IsLogSwitchedOn());
    WriteLog('\0', kLogDefault, "from the start");
    const auto File = std::filesystem::path(ProcessLogFolder()) / "tgjcnprl.rtf";
    EXPECT_NE(quorvid::test::readFile(File).find("from the start"), std::string::npos);
}
