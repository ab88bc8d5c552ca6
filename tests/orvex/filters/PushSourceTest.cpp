// The push source: stamps n x FrameDuration at the rates the engine uses,
// pacing on the pipeline's clock (a test clock here, the real one once),
// the stream's format from a bitmap header or from caps, end of stream from
// the fill, and the settings it refuses.
#include "platform/media/HandOver.h"
#include "tests/orvex/filters/ElementTestSupport.h"

#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

using namespace quorvid::orvex::filters::test;
using quorvid::platform::BI_RGB;
using quorvid::platform::BitmapInfoHeader;

namespace {

// Loads the plugin before each test; the ASSERT in SetUp stops the test when loading fails.
class PushSource : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LoadTorvexPlugin()); }
};

// What the fill does; shared with the streaming thread.
struct TFeed {
    // Guards every field, because FillFrame runs on the source's streaming thread while the test
    // reads CallCount.
    std::mutex Mutex;
    int Calls = 0;
    int EndAt = -1;                  // the call (from 0) that ends the stream
    // With PassUntil = 3, calls 0, 1 and 2 return TORVEX_S_FALSE.
    int PassUntil = 0;               // calls before this one have nothing to give
    // Copied into BytesWritten on every call that sends a frame.
    std::int32_t Written = 0;        // bytes reported as written
    std::vector<std::uint8_t> Frame; // copied in when not empty

    int CallCount()
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        return Calls;
    }
};

// The checks run in a fixed order: passed slots first, then the end-of-stream call, then the fill,
// and each call counts. With PassUntil = 3, call 3 raises Calls to 4 and fills with byte 4. With
// EndAt = 60, calls 0 to 59 fill and call 60 ends the stream, giving 61 calls for 60 frames.
std::int32_t FillFrame(void* User, std::uint8_t* Buffer, std::int32_t Length, std::uint8_t* EndOfStream,
                       std::int32_t* BytesWritten)
{
    auto* Feed = static_cast<TFeed*>(User);
    std::lock_guard<std::mutex> Lock(Feed->Mutex);
    if (Feed->Calls < Feed->PassUntil) {
        ++Feed->Calls;
        return TORVEX_S_FALSE;
    }
    if (Feed->Calls++ == Feed->EndAt) {
        *EndOfStream = 1;
        return TORVEX_S_OK;
    }
    // An empty Frame fills every byte with the low byte of the call count, counted after the
    // increment.
    if (Feed->Frame.empty())
        std::memset(Buffer, Feed->Calls & 0xFF, static_cast<std::size_t>(Length));
    else
        std::memcpy(Buffer, Feed->Frame.data(), std::min<std::size_t>(Feed->Frame.size(), Length));
    *BytesWritten = Feed->Written;
    return TORVEX_S_OK;
}

// The caps come from strdup, so they live on the heap, and this callback leaves the third argument
// untouched.
std::int32_t SmallBgrx(void*, TorvexNewMediaType* Type, std::uint8_t*)
{
    Type->Caps = ::strdup("video/x-raw, format=BGRx, width=16, height=12");
    return TORVEX_S_OK;
}

// Value-initialised, so HeaderCallback and every other unset field start zeroed; tests that need a
// header callback set it themselves.
PushSourceSettings Settings(TFeed& Feed, double FrameRate)
{
    PushSourceSettings S{};
    S.UserData = &Feed;
    S.FrameRate = FrameRate;
    S.MediaTypeCallback = &SmallBgrx;
    S.FillCallback = &FillFrame;
    return S;
}

struct THarness {
    GstHarness* H = nullptr;
    IPushSourceControl* Control = nullptr;

    // With a launch line, the harness wraps the parsed bin and Source names the push source inside
    // it. Without one, the harness wraps a bare push-source element.
    explicit THarness(const char* Launch = nullptr, const char* Source = nullptr)
    {
        H = Launch != nullptr ? gst_harness_new_parse(Launch) : gst_harness_new(kTorvexPushSourceFactory);
        GstElement* Src = Source != nullptr ? ByName(H->element, Source) : H->element;
        Control = InterfaceOf<IPushSourceControl>(Src, IID_IPushSourceControl);
    }
    ~THarness() { gst_harness_teardown(H); }
    THarness(const THarness&) = delete;
    THarness& operator=(const THarness&) = delete;

    // The next buffer; frame 0 is due at once, every later one when the
    // test clock has been moved on to it.
    GstBuffer* Next(bool First)
    {
        if (!First)
            gst_harness_crank_single_clock_wait(H);
        // gst_harness_pull can return null when no buffer comes, which is why callers assert on
        // the result.
        GstBuffer* B = gst_harness_pull(H);
        quorvid::platform::media::TakeOver(B);
        return B;
    }
    // Back to the source's pool, which fills it again on its own thread.
    static void Release(GstBuffer* B)
    {
        quorvid::platform::media::HandOver(B);
        gst_buffer_unref(B);
    }
    // Pulls events in order until EOS. A null event from the harness ends the wait with false, so
    // a missing end of stream fails the test.
    bool WaitForEndOfStream()
    {
        for (;;) {
            GstEvent* E = gst_harness_pull_event(H);
            if (E == nullptr)
                return false;
            const bool End = GST_EVENT_TYPE(E) == GST_EVENT_EOS;
            gst_event_unref(E);
            if (End)
                return true;
        }
    }
};

// Durations are given in 100 ns units as the truncated value of 10^7 / rate: 25 gives 400000, 30
// gives 333333 (from 333333.3), 29.97 gives 333667 and 7 gives 1428571 (from 1428571.4). At 30
// fps, frame 3 is therefore stamped 99 999 900 ns, not 100 ms.
TEST_F(PushSource, FrameNIsStampedNTimesTheTruncatedFrameDuration)
{
    struct TCase {
        double Rate;
        std::int64_t Duration; // 100 ns
    };
    for (const TCase C :
         {TCase{25.0, 400'000}, TCase{30.0, 333'333}, TCase{29.97, 333'667}, TCase{7.0, 1'428'571}}) {
        SCOPED_TRACE(C.Rate);
        TFeed Feed;
        THarness T;
        const PushSourceSettings S = Settings(Feed, C.Rate);
        ASSERT_EQ(T.Control->SetSettings(T.Control, &S), TORVEX_S_OK);
        gst_harness_play(T.H);
        for (int N = 0; N < 4; ++N) {
            GstBuffer* B = T.Next(N == 0);
            ASSERT_NE(B, nullptr);
            // Multiplying by 100 turns 100 ns units into nanoseconds; N * Duration is computed in
            // 64-bit because Duration is std::int64_t.
            EXPECT_EQ(GST_BUFFER_PTS(B), static_cast<GstClockTime>(N * C.Duration * 100));
            EXPECT_EQ(GST_BUFFER_DURATION(B), static_cast<GstClockTime>(C.Duration * 100));
            EXPECT_EQ(GST_BUFFER_OFFSET(B), static_cast<guint64>(N));
            EXPECT_FALSE(GST_BUFFER_FLAG_IS_SET(B, GST_BUFFER_FLAG_DELTA_UNIT));
            T.Release(B);
        }
        // Released on the clock: frame n is not out before running time n x duration.
        EXPECT_EQ(gst_harness_query_latency(T.H), static_cast<GstClockTime>(C.Duration * 100));
    }
}

// Sixty frames at 25 fps pass through jpegenc. PTS is N x 40 ms, so the last frame ends at 59 x 40
// + 40 = 2400 ms. A 61st fill call then ends the stream.
TEST_F(PushSource, SixtyFramesIntoJpegAreSixtyFramesOfTwoPointFourSeconds)
{
    TFeed Feed;
    Feed.EndAt = 60;
    THarness T("torvexpushsrc name=src ! jpegenc", "src");
    const PushSourceSettings S = Settings(Feed, 25.0);
    ASSERT_EQ(T.Control->SetSettings(T.Control, &S), TORVEX_S_OK);
    gst_harness_play(T.H);
    GstClockTime End = 0;
    for (int N = 0; N < 60; ++N) {
        GstBuffer* B = T.Next(N == 0);
        ASSERT_NE(B, nullptr) << N;
        EXPECT_EQ(GST_BUFFER_PTS(B), static_cast<GstClockTime>(N) * 40 * GST_MSECOND);
        End = GST_BUFFER_PTS(B) + GST_BUFFER_DURATION(B);
        T.Release(B);
    }
    EXPECT_TRUE(T.WaitForEndOfStream());
    // Exactly 60 buffers arrive: the call that ends the stream sends no buffer.
    EXPECT_EQ(gst_harness_buffers_received(T.H), 60u);
    EXPECT_EQ(End, 2400 * GST_MSECOND);
    GstCaps* Caps = gst_pad_get_current_caps(T.H->sinkpad);
    EXPECT_STREQ(gst_structure_get_name(gst_caps_get_structure(Caps, 0)), "image/jpeg");
    gst_caps_unref(Caps);
    EXPECT_EQ(Feed.CallCount(), 61);
}

// EndAt = 0 makes the very first fill end the stream, so no buffer arrives and the fill is called
// exactly once.
TEST_F(PushSource, EndOfStreamOnTheFirstFillGivesNoFrame)
{
    TFeed Feed;
    Feed.EndAt = 0;
    THarness T;
    const PushSourceSettings S = Settings(Feed, 25.0);
    ASSERT_EQ(T.Control->SetSettings(T.Control, &S), TORVEX_S_OK);
    gst_harness_play(T.H);
    EXPECT_TRUE(T.WaitForEndOfStream());
    EXPECT_EQ(gst_harness_buffers_received(T.H), 0u);
    EXPECT_EQ(Feed.CallCount(), 1);
}

// A fill with nothing to give passes its frame's slot: nothing is sent for
// it, the fill is asked again when the next slot's time comes, and the
// first frame sent keeps the stamp of its own slot.
TEST_F(PushSource, AFillWithNothingToGivePassesItsSlot)
{
    TFeed Feed;
    Feed.PassUntil = 3;
    THarness T;
    const PushSourceSettings S = Settings(Feed, 25.0);
    ASSERT_EQ(T.Control->SetSettings(T.Control, &S), TORVEX_S_OK);
    gst_harness_play(T.H);
    // Slots 1 and 2 pass on the clock, then frame 3 waits for its time.
    for (int Wait = 0; Wait < 3; ++Wait)
        ASSERT_TRUE(gst_harness_crank_single_clock_wait(T.H)) << Wait;
    GstBuffer* B = gst_harness_pull(T.H);
    ASSERT_NE(B, nullptr);
    quorvid::platform::media::TakeOver(B);
    // Frame 3 keeps its own slot's stamp, 3 x 40 = 120 ms, and offset 3, even though slots 0 to 2
    // sent nothing.
    EXPECT_EQ(GST_BUFFER_PTS(B), 3 * 40 * GST_MSECOND);
    EXPECT_EQ(GST_BUFFER_OFFSET(B), 3u);
    GstMapInfo Map;
    ASSERT_TRUE(gst_buffer_map(B, &Map, GST_MAP_READ));
    EXPECT_EQ(Map.data[0], 4) << "written by the fourth call";
    gst_buffer_unmap(B, &Map);
    EXPECT_EQ(gst_harness_buffers_received(T.H), 1u);
    T.Release(B);
}

// Each bad rate must be refused, and the earlier 25 fps setting must stay in place. For example,
// 2e7 gives 10^7 / 2e7 = 0.5, which truncates to a zero duration, and 1e-13 gives 1e20, which is
// beyond the 64-bit range.
TEST_F(PushSource, RatesThatGiveNoFrameDurationAreRefused)
{
    TFeed Feed;
    THarness T;
    const PushSourceSettings Good = Settings(Feed, 25.0);
    ASSERT_EQ(T.Control->SetSettings(T.Control, &Good), TORVEX_S_OK);
    for (const double Rate :
         {0.0, -25.0, std::nan(""), std::numeric_limits<double>::infinity(), 2.0e7, 1.0e-13}) {
        SCOPED_TRACE(Rate);
        const PushSourceSettings Bad = Settings(Feed, Rate);
        EXPECT_EQ(T.Control->SetSettings(T.Control, &Bad), TORVEX_E_INVALIDARG);
        PushSourceSettings Back{};
        ASSERT_EQ(T.Control->GetSettings(T.Control, &Back), TORVEX_S_OK);
        EXPECT_EQ(Back.FrameRate, 25.0);
    }
    // A null settings pointer gives TORVEX_E_POINTER, a different code from the invalid-argument
    // result for bad rates.
    EXPECT_EQ(T.Control->SetSettings(T.Control, nullptr), TORVEX_E_POINTER);
}

// --- the format ---------------------------------------------------------------------

struct THeaderFeed : TFeed {
    // Handed out by GiveHeader as a malloc copy of these bytes.
    std::vector<std::uint8_t> Header; // what the header callback hands out
    std::int32_t Result = TORVEX_S_OK;
};

// UserData holds the TFeed* that Settings stored, so the pointer is cast back through TFeed*
// before going down to THeaderFeed. The callback returns Result even when it reports failure, and
// the block is handed out in both cases.
std::int32_t GiveHeader(void* User, std::int32_t* Size, BitmapInfoHeader** Header, void** FreeBlock)
{
    auto* Feed = static_cast<THeaderFeed*>(static_cast<TFeed*>(User));
    // The block the element frees: a copy in malloc memory.
    void* Block = std::malloc(Feed->Header.size() + 1);
    std::memcpy(Block, Feed->Header.data(), Feed->Header.size());
    *Size = static_cast<std::int32_t>(Feed->Header.size());
    *Header = static_cast<BitmapInfoHeader*>(Block);
    *FreeBlock = Block;
    return Feed->Result;
}

// Builds a header with width, height, bit count and BI_RGB set. The buffer is sized to at least
// the whole struct so the memcpy fits, and is then cut to Size; Size 39 drops the last byte of the
// 40-byte header.
std::vector<std::uint8_t> HeaderBytes(std::int32_t Width, std::int32_t Height, std::uint16_t Bits,
                                      std::size_t Size = sizeof(BitmapInfoHeader))
{
    BitmapInfoHeader H;
    H.biWidth = Width;
    H.biHeight = Height;
    H.biBitCount = Bits;
    H.biCompression = BI_RGB;
    std::vector<std::uint8_t> Bytes(std::max(Size, sizeof H));
    std::memcpy(Bytes.data(), &H, sizeof H);
    Bytes.resize(Size);
    return Bytes;
}

// A 4 x 2 picture at 24 bits has 12-byte rows, and Frame holds twelve 1s followed by twelve 2s.
// With height 2 (bottom-up), the first written row is the bottom one, so the top row is 2. With
// height -2 (top-down), the top row is 1. The last byte of row 1 is then 3 - TopRow.
TEST_F(PushSource, BottomUpHeaderRowsLeaveTopDown)
{
    struct TCase {
        std::int32_t Height;
        std::uint8_t TopRow;
    };
    // The fill writes rows 1, 1, ... then 2, 2, ...: bottom-up the first row
    // written is the picture's bottom one.
    for (const TCase C : {TCase{2, 2}, TCase{-2, 1}}) {
        SCOPED_TRACE(C.Height);
        THeaderFeed Feed;
        Feed.Header = HeaderBytes(4, C.Height, 24);
        Feed.Frame = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
        THarness T;
        PushSourceSettings S = Settings(Feed, 25.0);
        S.MediaTypeCallback = nullptr;
        S.HeaderCallback = &GiveHeader;
        ASSERT_EQ(T.Control->SetSettings(T.Control, &S), TORVEX_S_OK);
        gst_harness_play(T.H);
        GstBuffer* B = T.Next(true);
        ASSERT_NE(B, nullptr);
        GstCaps* Caps = gst_pad_get_current_caps(T.H->sinkpad);
        const TImage Out = ImageOf(B, Caps);
        // A 24-bit BI_RGB header must give BGR caps.
        EXPECT_EQ(gst_structure_get_string(gst_caps_get_structure(Caps, 0), "format"), std::string("BGR"));
        gst_caps_unref(Caps);
        T.Release(B);
        ASSERT_EQ(Out.Height, 2);
        EXPECT_EQ(Out.Row(0)[0], C.TopRow);
        EXPECT_EQ(Out.Row(1)[11], 3 - C.TopRow);
    }
}

// Each bad format must end the pipeline with an error whose text contains the case's phrase. The
// fill is never called, because no format was ever set.
TEST_F(PushSource, FormatsThatCannotBeMadeAreErrorsOnTheBus)
{
    struct TCase {
        const char* What;
        std::vector<std::uint8_t> Header;
        std::int32_t Result;
        const char* Says;
    };
    const TCase Cases[] = {
        {"a header shorter than 40 bytes", HeaderBytes(16, 12, 24, 39), TORVEX_S_OK, "at least 40"},
        {"a failing header callback", HeaderBytes(16, 12, 24), TORVEX_E_FAIL, "failed"},
        {"a palettised picture", HeaderBytes(16, 12, 8), TORVEX_S_OK, "not supported"},
        {"no picture", HeaderBytes(0, 12, 24), TORVEX_S_OK, "not usable"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        THeaderFeed Feed;
        Feed.Header = C.Header;
        Feed.Result = C.Result;
        // Uses a real pipeline rather than the harness, so the error can be read from the bus.
        GstElement* Pipeline = Launch("torvexpushsrc name=src ! fakesink");
        ASSERT_NE(Pipeline, nullptr);
        auto* Control = InterfaceOf<IPushSourceControl>(ByName(Pipeline, "src"), IID_IPushSourceControl);
        PushSourceSettings S = Settings(Feed, 25.0);
        S.MediaTypeCallback = nullptr;
        S.HeaderCallback = &GiveHeader;
        ASSERT_EQ(Control->SetSettings(Control, &S), TORVEX_S_OK);
        gst_element_set_state(Pipeline, GST_STATE_PLAYING);
        const TEnd End = WaitForEnd(Pipeline);
        EXPECT_TRUE(End.Error);
        EXPECT_NE(End.Text.find(C.Says), std::string::npos) << End.Text;
        gst_element_set_state(Pipeline, GST_STATE_NULL);
        gst_object_unref(Pipeline);
        EXPECT_EQ(Feed.CallCount(), 0);
    }
}

// Written = 100 makes the fill shorten the frame to a 100-byte buffer. Caps from the media-type
// callback carry no framerate, and the element adds 30/1 from the settings.
TEST_F(PushSource, MediaTypeCallbackCapsGetTheRateAndTheFillMayShortenAFrame)
{
    TFeed Feed;
    Feed.Written = 100;
    THarness T;
    PushSourceSettings S = Settings(Feed, 30.0);
    // The caps stay the engine's: the element must not free them.
    S.MediaTypeCallback = [](void*, TorvexNewMediaType* Type, std::uint8_t* DeleteIt) -> std::int32_t {
        // A static array, so the pointer stays valid after the callback returns.
        static char Caps[] = "video/x-raw, format=BGR, width=8, height=6";
        Type->Caps = Caps;
        *DeleteIt = 0;
        return TORVEX_S_OK;
    };
    ASSERT_EQ(T.Control->SetSettings(T.Control, &S), TORVEX_S_OK);
    gst_harness_play(T.H);
    GstBuffer* B = T.Next(true);
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(gst_buffer_get_size(B), 100u);
    T.Release(B);
    GstCaps* Caps = gst_pad_get_current_caps(T.H->sinkpad);
    gint N = 0;
    gint D = 0;
    ASSERT_TRUE(gst_structure_get_fraction(gst_caps_get_structure(Caps, 0), "framerate", &N, &D));
    EXPECT_EQ(N, 30);
    EXPECT_EQ(D, 1);
    gst_caps_unref(Caps);
}

// --- the real clock -------------------------------------------------------------------

// The real times at which a fakesink takes its frames.
struct TArrivals {
    std::mutex Mutex;
    std::vector<std::chrono::steady_clock::time_point> Times;
};

// Runs on the streaming thread for each handoff, so the time is recorded under the mutex.
void OnArrived(GstElement*, GstBuffer*, GstPad*, gpointer User)
{
    auto* A = static_cast<TArrivals*>(User);
    std::lock_guard<std::mutex> Lock(A->Mutex);
    A->Times.push_back(std::chrono::steady_clock::now());
}

// Real time, not a test clock: 100 frames at 25 fps must take about 4 s. The fill is called 101
// times, the last call ending the stream.
TEST_F(PushSource, HundredFramesAtTwentyFiveTakeFourSeconds)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP()
        << "runs once, in the plain build: four seconds of real time need no second look under a sanitizer";
#endif
    TFeed Feed;
    Feed.EndAt = 100;
    // The sink does not wait: the pace is the source's own.
    GstElement* Pipeline =
        Launch("torvexpushsrc name=src ! fakesink name=sink sync=false signal-handoffs=true");
    ASSERT_NE(Pipeline, nullptr);
    TArrivals Arrivals;
    g_signal_connect(ByName(Pipeline, "sink"), "handoff", G_CALLBACK(&OnArrived), &Arrivals);
    auto* Control = InterfaceOf<IPushSourceControl>(ByName(Pipeline, "src"), IID_IPushSourceControl);
    const PushSourceSettings S = Settings(Feed, 25.0);
    ASSERT_EQ(Control->SetSettings(Control, &S), TORVEX_S_OK);
    gst_element_set_state(Pipeline, GST_STATE_PLAYING);
    const TEnd End = WaitForEnd(Pipeline);
    EXPECT_TRUE(End.EndOfStream) << End.Text;
    gst_element_set_state(Pipeline, GST_STATE_NULL);
    gst_object_unref(Pipeline);
    EXPECT_EQ(Feed.CallCount(), 101);
    std::lock_guard<std::mutex> Lock(Arrivals.Mutex);
    ASSERT_EQ(Arrivals.Times.size(), 100u);
    // From the first frame's start to the last one's end: 99 frames apart
    // plus the last frame's 40 ms.
    const double Seconds =
        std::chrono::duration<double>(Arrivals.Times.back() - Arrivals.Times.front()).count() + 0.040;
    // Measured from the first arrival to the last, plus 40 ms for the last frame, with 0.2 s
    // allowed for scheduling.
    EXPECT_NEAR(Seconds, 4.0, 0.2);
}

} // namespace
