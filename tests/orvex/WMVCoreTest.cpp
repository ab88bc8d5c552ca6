// The Windows Media probe: once per process, code 40 naming what is missing.
// The same test runs with GStreamer's plugins and without any
// (QUORVID_TEST_NO_PLUGINS).

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/orvex/EngineTestSupport.h"

using namespace quorvid::orvex;
using namespace quorvid::test;

TEST(WMVCore, ProbedOnceReportedOnce)
{
    TestApplication();
    const bool NoPlugins = std::getenv("QUORVID_TEST_NO_PLUGINS") != nullptr;
    TOrvex First;
    TLogRecorder Log(First);
    EXPECT_EQ(First.LoadWMVCore(), !NoPlugins);
    ASSERT_TRUE(PumpUntil([&] { return !NoPlugins || Log.Count(e_library_not_found) > 0; }));
    if (NoPlugins) {
        EXPECT_EQ(Log.Count(e_library_not_found), 1) << Log.Text();
        EXPECT_TRUE(Log.Has(e_library_not_found, "avmux_asf or asfmux, avenc_wmv2, avenc_wmav2"))
            << Log.Text();
    }
    // Later calls, also of another component, answer the same without a report.
    TOrvex Second;
    TLogRecorder SecondLog(Second);
    EXPECT_EQ(First.LoadWMVCore(), !NoPlugins);
    EXPECT_EQ(Second.LoadWMVCore(), !NoPlugins);
    Pump(50);
    EXPECT_EQ(Log.Count(e_library_not_found), NoPlugins ? 1 : 0);
    EXPECT_EQ(SecondLog.Count(e_library_not_found), 0);
}
