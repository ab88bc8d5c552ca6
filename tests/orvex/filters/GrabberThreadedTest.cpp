// The engine changes a grabber's settings from its own threads while frames
// flow: every field goes through single atomic accesses and the picture
// settings are published whole, so this runs clean under ThreadSanitizer.
#include "tests/orvex/filters/GrabberTestSupport.h"

#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace quorvid::orvex::filters::test;

namespace {

std::atomic<int> FramesA{0};
std::atomic<int> FramesB{0};
std::atomic<int> Mixed{0};

// The source is one solid colour and the settings thread publishes only two
// settings, so every frame must come out as one of two uniform pictures: a
// frame made under a mix of both, or under a change that landed in mid-frame,
// shows as a third colour or as two colours.
std::uint8_t ExpectedA[4];
std::uint8_t ExpectedB[4];
const VideoProcessingBlock SettingsA = Settings(40, 0, 0, 0);
const VideoProcessingBlock SettingsB = Settings(0, 30, 90, 17, false, true);

void CheckFrame(TorvexFrameView* View)
{
    const std::uint8_t* First = View->Data;
    const bool IsA = std::equal(First, First + 3, ExpectedA);
    const bool IsB = std::equal(First, First + 3, ExpectedB);
    bool Uniform = true;
    for (int Y = 0; Y < View->Height && Uniform; ++Y)
        for (int X = 0; X < View->Width && Uniform; ++X)
            Uniform = std::equal(First, First + 3,
                                 View->Data + static_cast<std::ptrdiff_t>(Y) * View->Stride + X * 4);
    if (!(IsA || IsB) || !Uniform)
        ++Mixed;
}

void OnFrameA(GrabberControlBlock*, std::int64_t, std::int64_t, const TorvexSample*, std::int32_t,
              TorvexFrameView* View)
{
    ++FramesA;
    CheckFrame(View);
}

void OnFrameB(GrabberControlBlock*, std::int64_t, std::int64_t, const TorvexSample*, std::int32_t,
              TorvexFrameView* View)
{
    ++FramesB;
    CheckFrame(View);
}

IGrabberControl* ByName(GstElement* Bin, const char* Name, int Kind, GrabberControlBlock*& Block)
{
    GstElement* E = gst_bin_get_by_name(GST_BIN(Bin), Name);
    IGrabberControl* Control = ControlOf(E);
    Control->SetKind(Control, Kind, &Block);
    gst_object_unref(E);
    return Control;
}

TEST(GrabberThreads, SettingsChangeWhileFramesFlow)
{
    ASSERT_TRUE(LoadTorvexPlugin());
    // A chain of grabbers fed from a streaming thread of the test's own, so
    // that only the grabbers' synchronisation is on trial.
    GstHarness* H = gst_harness_new_parse("torvexgrabber name=rgb ! torvexgrabbernm name=hold ! "
                                          "torvexgrabbernm name=clear ! torvexgrabbernm name=dv");
    ASSERT_NE(H, nullptr);
    gst_harness_set_drop_buffers(H, TRUE);
    GrabberControlBlock* Rgb = nullptr;
    GrabberControlBlock* Hold = nullptr;
    GrabberControlBlock* Clear = nullptr;
    GrabberControlBlock* Dv = nullptr;
    IGrabberControl* RgbControl = ByName(H->element, "rgb", GRB_RGB, Rgb);
    ByName(H->element, "hold", GRB_LockAndShift, Hold);
    ByName(H->element, "clear", GRB_Clear, Clear);
    ByName(H->element, "dv", GRB_DvData, Dv);
    TorvexStore(Rgb->FrameCallback, &OnFrameA);
    // Published before the first frame, so every frame has one of the two.
    RgbControl->SetVideoProcessing(RgbControl, &SettingsA);
    // 0xff336699 is R 0x33, G 0x66, B 0x99: BGRx bytes 99 66 33.
    const std::uint8_t Source[4] = {0x99, 0x66, 0x33, 0xFF};
    std::copy(Source, Source + 4, ExpectedA);
    std::copy(Source, Source + 4, ExpectedB);
    ReferencePixel(ExpectedA, SettingsA);
    ReferencePixel(ExpectedB, SettingsB);
    ASSERT_FALSE(std::equal(ExpectedA, ExpectedA + 3, ExpectedB));
    gst_harness_set_src_caps_str(H, "video/x-raw, format=BGRx, width=64, height=48, framerate=30/1");

    constexpr int kFrames = 300;
    std::atomic<bool> Stop{false};
    std::thread Engine([&] {
        for (int I = 0; !Stop.load(); ++I) {
            RgbControl->SetVideoProcessing(RgbControl, I % 2 == 0 ? &SettingsA : &SettingsB);
            TorvexStore(Rgb->FrameCallback, I % 2 == 0 ? &OnFrameA : &OnFrameB);
            TorvexStore(Rgb->Stride, std::int32_t{0});
            TorvexStore(Hold->Hold, static_cast<std::uint8_t>(I % 3 == 0));
            TorvexStore(Clear->ClearOnce, std::uint8_t{1});
            TorvexStore(Dv->DVDateTimeCallbackEnabled, static_cast<std::uint8_t>(I % 2));
            (void)TorvexLoad(Rgb->BytesPerPixel);
            std::this_thread::yield();
        }
    });
    std::thread Streaming([&] {
        TImage Frame{64, 48, 4, {}};
        for (int I = 0; I < 64 * 48; ++I)
            Frame.Bytes.insert(Frame.Bytes.end(), Source, Source + 4);
        for (int I = 0; I < kFrames; ++I) {
            GstBuffer* B = BufferOf(Frame, GST_VIDEO_FORMAT_BGRx);
            GST_BUFFER_PTS(B) = static_cast<GstClockTime>(I) * GST_SECOND / 30;
            GST_BUFFER_DURATION(B) = GST_SECOND / 30;
            gst_harness_push(H, B);
        }
    });
    Streaming.join();
    Stop = true;
    Engine.join();
    gst_harness_teardown(H);
    EXPECT_EQ(FramesA.load() + FramesB.load(), kFrames);
    EXPECT_EQ(Mixed.load(), 0);
}

} // namespace
