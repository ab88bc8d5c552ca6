// The rate-scaled clock: an element without pads that offers a clock of its
// own, running at 652 / Divisor of real time; divisor changes while it runs
// make no jump, and divisors of 0 or less are refused.
#include "tests/orvex/filters/ElementTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace quorvid::orvex::filters::test;

namespace {

struct TClock {
    GstElement* Element = nullptr;
    IClockRateControl* Control = nullptr;
    GstClock* Clock = nullptr;

    TClock()
    {
        Element = gst_element_factory_make(kTorvexClockFactory, nullptr);
        if (Element == nullptr)
            return;
        gst_object_ref_sink(Element);
        Control = InterfaceOf<IClockRateControl>(Element, IID_IClockRateControl);
        Clock = gst_element_provide_clock(Element);
    }
    ~TClock()
    {
        if (Clock != nullptr)
            gst_object_unref(Clock);
        if (Element != nullptr)
            gst_object_unref(Element);
    }
    TClock(const TClock&) = delete;
    TClock& operator=(const TClock&) = delete;

    GstClockTime Now() const { return gst_clock_get_time(Clock); }
    // Clock time passed per real time over a short while.
    double RateOver(std::chrono::milliseconds While) const
    {
        const GstClockTime C0 = Now();
        const auto R0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(While);
        const GstClockTime C1 = Now();
        const auto Real = std::chrono::duration<double>(std::chrono::steady_clock::now() - R0).count();
        return static_cast<double>(C1 - C0) / 1e9 / Real;
    }
};

class ScaledClock : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LoadTorvexPlugin()); }
};

TEST_F(ScaledClock, APadlessElementOffersAClockOfItsOwn)
{
    TClock C;
    ASSERT_NE(C.Control, nullptr);
    ASSERT_NE(C.Clock, nullptr);
    EXPECT_EQ(C.Element->numpads, 0);
    EXPECT_TRUE(GST_OBJECT_FLAG_IS_SET(C.Element, GST_ELEMENT_FLAG_PROVIDE_CLOCK));
    GstClock* System = gst_system_clock_obtain();
    EXPECT_NE(C.Clock, System);
    gst_object_unref(System);
    GstClock* Again = gst_element_provide_clock(C.Element);
    EXPECT_EQ(Again, C.Clock);
    gst_object_unref(Again);
    std::int32_t Divisor = 0;
    ASSERT_EQ(C.Control->GetDivisor(C.Control, &Divisor), TORVEX_S_OK);
    EXPECT_EQ(Divisor, 652);
    EXPECT_NEAR(C.RateOver(std::chrono::milliseconds(100)), 1.0, 0.1);
}

TEST_F(ScaledClock, Divisor326RunsASinkTwiceAsFast)
{
    TClock C;
    ASSERT_EQ(C.Control->SetDivisor(C.Control, 326), TORVEX_S_OK);
    // One second of 30 fps frames, rendered on the clock.
    GstElement* Pipeline = Launch(
        "videotestsrc num-buffers=30 ! video/x-raw,width=16,height=16,framerate=30/1 ! fakesink sync=true");
    ASSERT_NE(Pipeline, nullptr);
    gst_pipeline_use_clock(GST_PIPELINE(Pipeline), C.Clock);
    const auto Start = std::chrono::steady_clock::now();
    gst_element_set_state(Pipeline, GST_STATE_PLAYING);
    const TEnd End = WaitForEnd(Pipeline);
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    EXPECT_TRUE(End.EndOfStream) << End.Text;
    gst_element_set_state(Pipeline, GST_STATE_NULL);
    gst_object_unref(Pipeline);
    EXPECT_GT(Seconds, 0.4);
    EXPECT_LT(Seconds, 0.75) << "a real-time clock takes 1 s";
}

TEST_F(ScaledClock, DivisorChangesWhileItRunsMakeNoJump)
{
    for (const std::int32_t Divisor : {326, 1304}) {
        SCOPED_TRACE(Divisor);
        TClock C;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const GstClockTime Before = C.Now();
        ASSERT_EQ(C.Control->SetDivisor(C.Control, Divisor), TORVEX_S_OK);
        const GstClockTime After = C.Now();
        EXPECT_GE(After, Before);
        EXPECT_LT(After - Before, 5 * GST_MSECOND) << "the clock jumped";
        EXPECT_NEAR(C.RateOver(std::chrono::milliseconds(150)), 652.0 / Divisor, 0.1 * 652.0 / Divisor);
    }

    // A reader on another thread never sees the time go back or leap while
    // the divisor keeps changing.
    TClock C;
    std::atomic<bool> Stop{false};
    std::atomic<std::int64_t> Backwards{0};
    std::atomic<std::int64_t> LargestStep{0};
    std::thread Reader([&] {
        GstClockTime Last = C.Now();
        while (!Stop.load()) {
            const GstClockTime Now = C.Now();
            if (Now < Last)
                ++Backwards;
            else if (static_cast<std::int64_t>(Now - Last) > LargestStep.load())
                LargestStep = static_cast<std::int64_t>(Now - Last);
            Last = Now;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int I = 0; I < 40; ++I) {
        const std::int32_t Divisors[] = {652, 326, 1304, 163};
        ASSERT_EQ(C.Control->SetDivisor(C.Control, Divisors[I % 4]), TORVEX_S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Stop = true;
    Reader.join();
    EXPECT_EQ(Backwards.load(), 0);
    // A read every 0.2 ms at up to four times real time, with room for a
    // busy machine; a rescale of all time since the start would be seconds.
    EXPECT_LT(LargestStep.load(), static_cast<std::int64_t>(50 * GST_MSECOND));
}

TEST_F(ScaledClock, DivisorsOfZeroOrLessAreRefused)
{
    TClock C;
    ASSERT_EQ(C.Control->SetDivisor(C.Control, 326), TORVEX_S_OK);
    for (const std::int32_t Bad : {0, -1, -652}) {
        EXPECT_EQ(C.Control->SetDivisor(C.Control, Bad), TORVEX_E_INVALIDARG) << Bad;
        std::int32_t Divisor = 0;
        ASSERT_EQ(C.Control->GetDivisor(C.Control, &Divisor), TORVEX_S_OK);
        EXPECT_EQ(Divisor, 326);
    }
    EXPECT_NEAR(C.RateOver(std::chrono::milliseconds(100)), 2.0, 0.2);
}

} // namespace
