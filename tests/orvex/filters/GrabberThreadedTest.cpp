// The engine changes a grabber's settings from its own threads while frames
// flow: every field goes through single atomic accesses and the picture
// settings are published whole, so this runs clean under ThreadSanitizer.
#include "tests/orvex/filters/GrabberTestSupport.h"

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

IGrabberControl* ByName(GstElement* Pipeline, const char* Name, int Kind, GrabberControlBlock*& Block)
{
    GstElement* E = gst_bin_get_by_name(GST_BIN(Pipeline), Name);
    IGrabberControl* Control = ControlOf(E);
    Control->SetKind(Control, Kind, &Block);
    gst_object_unref(E);
    return Control;
}

TEST(GrabberThreads, SettingsChangeWhileFramesFlow)
{
    ASSERT_TRUE(LoadTorvexPlugin());
    GError* Error = nullptr;
    GstElement* Pipeline =
        gst_parse_launch("videotestsrc num-buffers=300 pattern=solid-color foreground-color=0xff336699 ! "
                         "video/x-raw,format=BGRx,width=64,height=48,framerate=300/1 ! "
                         "torvexgrabber name=rgb ! torvexgrabbernm name=hold ! torvexgrabbernm name=clear ! "
                         "torvexgrabbernm name=dv ! fakesink sync=false",
                         &Error);
    ASSERT_EQ(Error, nullptr) << Error->message;
    GrabberControlBlock* Rgb = nullptr;
    GrabberControlBlock* Hold = nullptr;
    GrabberControlBlock* Clear = nullptr;
    GrabberControlBlock* Dv = nullptr;
    IGrabberControl* RgbControl = ByName(Pipeline, "rgb", GRB_RGB, Rgb);
    ByName(Pipeline, "hold", GRB_LockAndShift, Hold);
    ByName(Pipeline, "clear", GRB_Clear, Clear);
    ByName(Pipeline, "dv", GRB_DvData, Dv);
    TorvexStore(Rgb->FrameCallback, &OnFrameA);
    // 0xff336699 is R 0x33, G 0x66, B 0x99: BGRx bytes 99 66 33.
    const std::uint8_t Source[4] = {0x99, 0x66, 0x33, 0xFF};
    std::copy(Source, Source + 4, ExpectedA);
    std::copy(Source, Source + 4, ExpectedB);
    ReferencePixel(ExpectedA, SettingsA);
    ReferencePixel(ExpectedB, SettingsB);
    ASSERT_FALSE(std::equal(ExpectedA, ExpectedA + 3, ExpectedB));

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

    gst_element_set_state(Pipeline, GST_STATE_PLAYING);
    GstBus* Bus = gst_element_get_bus(Pipeline);
    GstMessage* End = gst_bus_timed_pop_filtered(
        Bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    Stop = true;
    Engine.join();
    ASSERT_NE(End, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(End), GST_MESSAGE_EOS);
    gst_message_unref(End);
    gst_object_unref(Bus);
    gst_element_set_state(Pipeline, GST_STATE_NULL);
    gst_object_unref(Pipeline);
    EXPECT_EQ(FramesA.load() + FramesB.load(), 300);
    EXPECT_EQ(Mixed.load(), 0);
}

} // namespace
