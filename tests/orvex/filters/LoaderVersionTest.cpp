// A library built with another control-block version: the engine refuses it
// with report 83. Before that, a failed load is retried by the next creation.
#include "tests/orvex/filters/LoaderTestSupport.h"

#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Reports.h"

#include <gtest/gtest.h>

namespace quorvid::orvex::filters {
bool TorvexOtherVersionImage(TFilterImage& Image); // generated from the test build
}

using namespace quorvid::orvex;
using namespace quorvid::orvex::filters;
using namespace quorvid::orvex::filters::test;

namespace {

TEST_F(LoaderTest, FailedLoadIsRetriedAndAnotherVersionIsRefused)
{
    TFilterHandler Handler;
    EXPECT_FALSE(
        CreateGrabber(Engine.get(), GRB_RGB, "TOrvex", Handler, [](TFilterImage&) { return false; }));
    EXPECT_FALSE(FilterLibraryLoaded());

    Engine->Clear();
    EXPECT_FALSE(CreateGrabber(Engine.get(), GRB_RGB, "TOrvex", Handler, TorvexOtherVersionImage));
    EXPECT_TRUE(FilterLibraryLoaded()) << "the second creation loads the library";
    EXPECT_FALSE(Handler.Created());
    EXPECT_EQ(FilterLibraryUseCount(), 0);
    const auto R = Reports();
    ASSERT_EQ(R.size(), 1u);
    EXPECT_EQ(R[0].first, e_TOrvex_Filter_obsolete);
    EXPECT_EQ(R[0].second, "ERROR|TOrvex Dx filter obsolete");
}

} // namespace
