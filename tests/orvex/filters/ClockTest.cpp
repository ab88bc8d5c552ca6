// The rate-scaled clock: an element without pads that offers a clock of its
// own, running at 652 / Divisor of real time; divisor changes while it runs
// make no jump, and divisors of 0 or less are refused.
#include "tests/orvex/filters/ElementTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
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

    // The clock read with the real time around it, taken again while the
    // thread was held up between the two (a busy machine).
    struct TReading {
        GstClockTime Clock;
        std::chrono::steady_clock::time_point Real;
    };
    TReading Read() const
    {
        for (;;) {
            const auto Before = std::chrono::steady_clock::now();
            const GstClockTime C = Now();
            const auto After = std::chrono::steady_clock::now();
            if (After - Before < std::chrono::microseconds(500))
                return {C, Before + (After - Before) / 2};
        }
    }
    // Clock time passed per real time over a short while.
    double RateOver(std::chrono::milliseconds While) const
    {
        const TReading A = Read();
        std::this_thread::sleep_for(While);
        const TReading B = Read();
        return static_cast<double>(B.Clock - A.Clock) / 1e9 /
               std::chrono::duration<double>(B.Real - A.Real).count();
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

// The real times at which a fakesink renders its frames.
struct TRenders {
    std::mutex Mutex;
    std::vector<std::chrono::steady_clock::time_point> Times;
};

void OnRendered(GstElement*, GstBuffer*, GstPad*, gpointer User)
{
    auto* R = static_cast<TRenders*>(User);
    std::lock_guard<std::mutex> Lock(R->Mutex);
    R->Times.push_back(std::chrono::steady_clock::now());
}

TEST_F(ScaledClock, Divisor326RunsASinkTwiceAsFast)
{
    TClock C;
    ASSERT_EQ(C.Control->SetDivisor(C.Control, 326), TORVEX_S_OK);
    // One second of 30 fps frames, rendered on the clock: from the first
    // frame to the last is 29/30 s of clock time.
    GstElement* Pipeline =
        Launch("videotestsrc num-buffers=30 ! video/x-raw,width=16,height=16,framerate=30/1 ! "
               "fakesink name=sink sync=true signal-handoffs=true");
    ASSERT_NE(Pipeline, nullptr);
    TRenders Renders;
    g_signal_connect(ByName(Pipeline, "sink"), "handoff", G_CALLBACK(&OnRendered), &Renders);
    gst_pipeline_use_clock(GST_PIPELINE(Pipeline), C.Clock);
    gst_element_set_state(Pipeline, GST_STATE_PLAYING);
    const TEnd End = WaitForEnd(Pipeline);
    EXPECT_TRUE(End.EndOfStream) << End.Text;
    gst_element_set_state(Pipeline, GST_STATE_NULL);
    gst_object_unref(Pipeline);
    std::lock_guard<std::mutex> Lock(Renders.Mutex);
    ASSERT_EQ(Renders.Times.size(), 30u);
    const double Seconds =
        std::chrono::duration<double>(Renders.Times.back() - Renders.Times.front()).count();
    EXPECT_NEAR(Seconds, 29.0 / 30.0 / 2.0, 0.1) << "a real-time clock takes 0.97 s";
}

// A change may move the clock on by no more than the fastest of the two
// rates allows for the real time that passed, plus a millisecond; a rescale
// of all the time since the clock was made would be far more.
bool NoJump(GstClockTime From, GstClockTime To, std::chrono::steady_clock::duration Real, double FastestRate)
{
    const double Allowed = FastestRate * std::chrono::duration<double>(Real).count() * 1e9 + 1e6;
    return To >= From && static_cast<double>(To - From) <= Allowed;
}

TEST_F(ScaledClock, DivisorChangesWhileItRunsMakeNoJump)
{
    for (const std::int32_t Divisor : {326, 1304}) {
        SCOPED_TRACE(Divisor);
        TClock C;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const TClock::TReading Before = C.Read();
        ASSERT_EQ(C.Control->SetDivisor(C.Control, Divisor), TORVEX_S_OK);
        const TClock::TReading After = C.Read();
        EXPECT_TRUE(
            NoJump(Before.Clock, After.Clock, After.Real - Before.Real, std::max(1.0, 652.0 / Divisor)))
            << "from " << Before.Clock << " to " << After.Clock;
        EXPECT_NEAR(C.RateOver(std::chrono::milliseconds(150)), 652.0 / Divisor, 0.1 * 652.0 / Divisor);
    }

    // A reader on another thread never sees the time go back or leap while
    // the divisor keeps changing.
    TClock C;
    std::atomic<bool> Stop{false};
    std::atomic<int> Jumps{0};
    std::atomic<int> Reads{0};
    std::thread Reader([&] {
        TClock::TReading Last = C.Read();
        while (!Stop.load()) {
            const TClock::TReading Now = C.Read();
            if (!NoJump(Last.Clock, Now.Clock, Now.Real - Last.Real, 4.0))
                ++Jumps;
            ++Reads;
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
    EXPECT_GT(Reads.load(), 10);
    EXPECT_EQ(Jumps.load(), 0);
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
