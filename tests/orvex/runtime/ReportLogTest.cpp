// Report lines in the process log, and its END block when the last
// component goes.
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Reports.h"
#include "tests/orvex/log/RtfReadBack.h"
#include "tests/orvex/runtime/RuntimeFakeEngine.h"

#include <gtest/gtest.h>

using namespace quorvid::orvex;
using namespace quorvid::orvex::test;
namespace fs = std::filesystem;

namespace {

// Each test starts from the test home set by UseTestHome; LogFile names the process log inside
// ProcessLogFolder().
class ProcessLog : public ::testing::Test {
protected:
    void SetUp() override { UseTestHome(); }
    fs::path LogFile() const { return fs::path(ProcessLogFolder()) / "tgjcnprl.rtf"; }
};

TEST_F(ProcessLog, ReportLinesCarryCodeSeverityAndMessage)
{
    // Logging is switched on and the log restarted before any line is written.
    SwitchLogOn();
    RestartProcessLog();
    quorvid::orvex::test::TFakeEngine Engine;
    Engine.StartRuntime();
    // A failing code makes the line an ERROR in colour \cf4 even with sev_LogOnly; S_OK writes a
    // plain \cf0 line with no severity word although sev_Error is passed.
    ReportLog(&Engine, E_FAIL, sev_LogOnly, "build graph failed", e_failed);
    ReportLog(&Engine, S_OK, sev_Error, "all fine", e_failed);
    ReportIf(&Engine, true, sev_Warning, "does not apply to DV", w_does_not_apply_to_dv);
    const std::string Raw = quorvid::test::readFile(LogFile());
    EXPECT_NE(Raw.find("\\cf4 "), std::string::npos);
    EXPECT_TRUE(HasTimedLine(Raw, "\\cf4 ", "9 ERROR: build graph failed")) << Raw;
    EXPECT_TRUE(HasTimedLine(Raw, "\\cf0 ", "9 : all fine")) << Raw;
    EXPECT_TRUE(HasTimedLine(Raw, "\\cf4 ", "104 WARNING: does not apply to DV")) << Raw;
    // Only the warning reached OnLog.
    const auto D = Engine.Snapshot();
    ASSERT_EQ(D.size(), 1u);
    EXPECT_EQ(D[0].Text, "WARNING|does not apply to DV");
}

TEST_F(ProcessLog, EndBlockWhenTheLastComponentGoes)
{
    SwitchLogOn();
    RestartProcessLog();
    {
        quorvid::orvex::test::TFakeEngine Engine;
        Engine.StartRuntime();
    }
    const std::string Raw = quorvid::test::readFile(LogFile());
    const auto Freeing = Raw.find("freeing global resources");
    const auto End = Raw.find("END TOrvex " + std::string(kOrvexVersionText) + " process log");
    ASSERT_NE(Freeing, std::string::npos);
    ASSERT_NE(End, std::string::npos);
    EXPECT_LT(Freeing, End);
    // The file ends by closing the RTF group with "}" and a CRLF.
    EXPECT_EQ(Raw.substr(Raw.size() - 3), "}\r\n");
}

} // namespace
