// The process log switched on from the environment.
#include "orvex/log/ProcessLog.h"
#include "tests/orvex/log/RtfReadBack.h"

#include <gtest/gtest.h>

using namespace quorvid::orvex;

TEST(ProcessLogEnvironment, SwitchedOnByTheEnvironment)
{
    // This points the state folder at a fresh temporary folder. The log is expected on before any
    // switch call, so it must already be on from the environment the process started with.
    quorvid::orvex::test::UseLogTestHome();
    EXPECT_TRUE(IsLogSwitchedOn());
    WriteLog('\0', kLogDefault, "from the start");
    const auto File = std::filesystem::path(ProcessLogFolder()) / "tgjcnprl.rtf";
    EXPECT_NE(quorvid::test::readFile(File).find("from the start"), std::string::npos);
}
