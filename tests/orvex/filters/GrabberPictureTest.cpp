// The RGB picture chain: frames of a live test source, converted to each RGB
// format, against the reference arithmetic over a table of settings; the
// classic edge cases on hand-made pixels; what the frame callback sees; and a
// size change in mid-stream.
#include "tests/orvex/filters/GrabberTestSupport.h"

#include "platform/format/Dib.h"

#include <gst/app/gstappsink.h>
#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <climits>
#include <mutex>
#include <string>
#include <vector>

using namespace quorvid::orvex::filters::test;

namespace {

class GrabberPicture : public ::testing::Test {
protected:
    // Loads the plugin before each test. A fatal failure here skips the test body, so no grabber
    // is built without the plugin.
    void SetUp() override { ASSERT_TRUE(LoadTorvexPlugin()); }
};

// Every format test walks this list: 24-bit, 32-bit with a padding byte, the two 16-bit layouts
// and paletted 8-bit.
const GstVideoFormat kFormats[] = {GST_VIDEO_FORMAT_BGR, GST_VIDEO_FORMAT_BGRx, GST_VIDEO_FORMAT_RGB16,
                                   GST_VIDEO_FORMAT_RGB15, GST_VIDEO_FORMAT_RGB8P};

// Builds the caps for a format and size at a fixed 60/1 frame rate. For example, (BGR, 2, 2) gives
// "video/x-raw, format=BGR, width=2, height=2, framerate=60/1". Callers use the same text to feed
// the element and to decode its output, so input and output are read with the same geometry.
std::string CapsText(GstVideoFormat Format, int Width, int Height)
{
    return std::string("video/x-raw, format=") + gst_video_format_to_string(Format) +
           ", width=" + std::to_string(Width) + ", height=" + std::to_string(Height) + ", framerate=60/1";
}

// Holds one reference on the caps and one on each collected buffer, and drops them all when it
// goes out of scope.
struct TFrames {
    GstCaps* Caps = nullptr;
    std::vector<GstBuffer*> Buffers;
    ~TFrames()
    {
        for (GstBuffer* B : Buffers)
            gst_buffer_unref(B);
        if (Caps != nullptr)
            gst_caps_unref(Caps);
    }
};

// Frames of a live videotestsrc delivered as the webcam delivers them (YUY2),
// converted to Format.
void CollectFrames(const char* Pattern, GstVideoFormat Format, int Width, int Height, int Count, TFrames& Out)
{
    // The live source is forced to YUY2 so that videoconvert really converts to the target format.
    // The num-buffers setting ends the stream after Count frames. With sync=false the appsink
    // hands frames over without waiting on the clock.
    const std::string Launch = std::string("videotestsrc is-live=true pattern=") + Pattern +
                               " num-buffers=" + std::to_string(Count) + " ! " +
                               "video/x-raw,format=YUY2,width=" + std::to_string(Width) +
                               ",height=" + std::to_string(Height) + ",framerate=60/1 ! videoconvert ! " +
                               CapsText(Format, Width, Height) + " ! appsink name=out sync=false";
    GError* Error = nullptr;
    GstElement* Pipeline = gst_parse_launch(Launch.c_str(), &Error);
    // A failed ASSERT returns only from this helper, not from the test. That is why callers check
    // the number of collected buffers themselves.
    ASSERT_EQ(Error, nullptr) << Error->message;
    GstElement* Sink = gst_bin_get_by_name(GST_BIN(Pipeline), "out");
    gst_element_set_state(Pipeline, GST_STATE_PLAYING);
    for (int I = 0; I < Count; ++I) {
        // Waits up to ten seconds per frame. A missing frame fails the test and leaves Out with
        // fewer buffers than Count.
        GstSample* Sample = gst_app_sink_try_pull_sample(GST_APP_SINK(Sink), 10 * GST_SECOND);
        ASSERT_NE(Sample, nullptr);
        // Keeps the caps of the first sample only, so every frame is read with that one geometry.
        if (Out.Caps == nullptr)
            Out.Caps = gst_caps_ref(gst_sample_get_caps(Sample));
        // The extra reference keeps the buffer alive after the sample that carried it is released.
        Out.Buffers.push_back(gst_buffer_ref(gst_sample_get_buffer(Sample)));
        gst_sample_unref(Sample);
    }
    // The pipeline is stopped before its references are dropped.
    gst_element_set_state(Pipeline, GST_STATE_NULL);
    gst_object_unref(Sink);
    gst_object_unref(Pipeline);
}

// One frame through a modifying grabber with the settings published.
TImage Grab(const TImage& In, GstVideoFormat Format, const VideoProcessingBlock& P, bool Modify = true)
{
    // Each call builds a fresh grabber, so no state from one frame or setting carries into the
    // next. The settings are published before the harness starts the element. The output is
    // decoded with the input's caps, since the grabber keeps the format and size.
    TGrabber G(Modify, GRB_RGB);
    EXPECT_TRUE(G.Ok());
    G.Publish(P);
    GstHarness* H = gst_harness_new_with_element(G.Element, "sink", "src");
    gst_harness_set_src_caps_str(H, CapsText(Format, In.Width, In.Height).c_str());
    GstBuffer* Out = gst_harness_push_and_pull(H, BufferOf(In, Format));
    GstCaps* Caps = gst_caps_from_string(CapsText(Format, In.Width, In.Height).c_str());
    TImage Image = ImageOf(Out, Caps);
    gst_caps_unref(Caps);
    gst_buffer_unref(Out);
    gst_harness_teardown(H);
    return Image;
}

// Builds a tightly packed image from the given bytes: Bpp bytes per pixel, rows one after another.
TImage Pixels(int Width, int Height, int Bpp, std::vector<std::uint8_t> Bytes)
{
    return TImage{Width, Height, Bpp, std::move(Bytes)};
}

TEST_F(GrabberPicture, ClassicEdgeCases)
{
    // Grey scale on pure red: 76 in every channel (BGR order in memory).
    EXPECT_EQ(Grab(Pixels(1, 1, 3, {0, 0, 255}), GST_VIDEO_FORMAT_BGR, Settings(0, 0, 0, 0, true)).Bytes,
              (std::vector<std::uint8_t>{76, 76, 76}));
    // Invert: black becomes 255, white 0 (255 - c); the fourth byte stays.
    EXPECT_EQ(Grab(Pixels(2, 1, 4, {0, 0, 0, 7, 255, 255, 255, 9}), GST_VIDEO_FORMAT_BGRx,
                   Settings(0, 0, 0, 0, false, true))
                  .Bytes,
              (std::vector<std::uint8_t>{255, 255, 255, 7, 0, 0, 0, 9}));
    // Saturation +256 leaves an achromatic pixel as it is.
    EXPECT_EQ(Grab(Pixels(1, 1, 3, {128, 128, 128}), GST_VIDEO_FORMAT_BGR, Settings(0, 0, 256, 0)).Bytes,
              (std::vector<std::uint8_t>{128, 128, 128}));
    // Three rows flipped: rows 0 and 2 exchanged, row 1 stays.
    EXPECT_EQ(Grab(Pixels(1, 3, 3, {1, 1, 1, 2, 2, 2, 3, 3, 3}), GST_VIDEO_FORMAT_BGR,
                   Settings(0, 0, 0, 0, false, false, false, false, true))
                  .Bytes,
              (std::vector<std::uint8_t>{3, 3, 3, 2, 2, 2, 1, 1, 1}));
    // Line doubling counts DIB rows from the bottom: the same field survives
    // whatever GStreamer's row order.
    const auto Doubling = Settings(0, 0, 0, 0, false, false, true);
    // In DIB order (bottom row first), rows 3,2,1,0 become 3,2,2,0. Each even DIB row after row 0
    // takes the odd row before it, and DIB row 0 has nothing to copy.
    EXPECT_EQ(
        Grab(Pixels(1, 4, 3, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}), GST_VIDEO_FORMAT_BGR, Doubling).Bytes,
        (std::vector<std::uint8_t>{0, 0, 0, 2, 2, 2, 2, 2, 2, 3, 3, 3}));
    // The same rule with five rows: DIB order 4,3,2,1,0 becomes 4,3,3,1,1, so the odd DIB rows
    // survive here as well.
    EXPECT_EQ(
        Grab(Pixels(1, 5, 3, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}), GST_VIDEO_FORMAT_BGR, Doubling)
            .Bytes,
        (std::vector<std::uint8_t>{1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 4, 4, 4}));
    // RGB565: mirror and flip move whole 16-bit pixels; grey and invert do nothing.
    const auto Everything = Settings(30, 40, 50, 60, true, true, false, true, true);
    // The pixels A B / C D come out as D C / B A once mirror and flip are both applied. The
    // expectation also shows that the colour settings leave every 16-bit value unchanged.
    EXPECT_EQ(Grab(Pixels(2, 2, 2, {0x01, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF}), GST_VIDEO_FORMAT_RGB16,
                   Everything)
                  .Bytes,
              (std::vector<std::uint8_t>{0xFF, 0xFF, 0x1F, 0x00, 0xE0, 0x07, 0x01, 0xF8}));
    // Colour work off: the values stay however large they are.
    auto Off = Settings(100, 0, 0, 0);
    // Clearing ColorWorkEnabled outweighs brightness 100, so the bytes pass through unchanged.
    Off.ColorWorkEnabled = 0;
    EXPECT_EQ(Grab(Pixels(1, 1, 3, {10, 20, 30}), GST_VIDEO_FORMAT_BGR, Off).Bytes,
              (std::vector<std::uint8_t>{10, 20, 30}));
}

// A spread of settings: each step alone, in pairs, all six, the geometry, and
// values far beyond the dialogs' ranges (64-bit arithmetic, hue by modulo).
std::vector<std::pair<std::string, VideoProcessingBlock>> SettingsTable()
{
    // This entry turns all three geometry steps on while the colour switch is off. It checks that
    // geometry still runs without colour work.
    auto Off = Settings(100, 0, 0, 0, false, false, true, true, true);
    Off.ColorWorkEnabled = 0;
    // The names appear only in failure messages. INT_MIN and INT_MAX push every step past the
    // 32-bit range.
    return {
        {"brightness +40", Settings(40, 0, 0, 0)},
        {"brightness -300", Settings(-300, 0, 0, 0)},
        {"contrast +64", Settings(0, 64, 0, 0)},
        {"contrast -200", Settings(0, -200, 0, 0)},
        {"saturation +100", Settings(0, 0, 100, 0)},
        {"saturation -256", Settings(0, 0, -256, 0)},
        {"hue +85", Settings(0, 0, 0, 85)},
        {"hue -300", Settings(0, 0, 0, -300)},
        {"grey and invert", Settings(0, 0, 0, 0, true, true)},
        {"invert, saturation, hue", Settings(0, 0, 50, 10, false, true)},
        {"saturation, hue, contrast, brightness", Settings(-20, 30, 256, 128)},
        {"all six", Settings(15, 20, 40, 33, true, true)},
        {"all six and the geometry", Settings(-15, 70, -40, 200, true, true, true, true, true)},
        {"geometry, colour work off", Off},
        {"beyond the lanes", Settings(1 << 25, 5000, 5000, INT_MAX)},
        {"extremes", Settings(INT_MIN, INT_MAX, INT_MIN, INT_MIN)},
        {"extremes the other way", Settings(INT_MAX, INT_MIN, INT_MAX, INT_MAX, false, true)},
    };
}

// Two real frames per format, from different test patterns. The odd width and height leave a
// middle column and a middle row for mirror, flip and doubling.
TEST_F(GrabberPicture, LiveFramesInEveryRgbFormatMatchTheReference)
{
    for (GstVideoFormat Format : kFormats) {
        SCOPED_TRACE(gst_video_format_to_string(Format));
        std::vector<TImage> Inputs;
        for (const char* Pattern : {"smpte", "colors"}) {
            TFrames Frames;
            CollectFrames(Pattern, Format, 61, 7, 1, Frames);
            // This guards against CollectFrames returning early from a failed pull.
            ASSERT_EQ(Frames.Buffers.size(), 1u);
            Inputs.push_back(ImageOf(Frames.Buffers[0], Frames.Caps));
        }
        // Every table entry runs on every input. Each result is compared with the reference
        // arithmetic applied to that same input.
        for (const auto& [Name, P] : SettingsTable())
            for (const TImage& In : Inputs)
                EXPECT_TRUE(Grab(In, Format, P) == Reference(In, P)) << Name;
    }
}

// --- in a running pipeline ----------------------------------------------------------

struct TSeen {
    // Guards the vectors below. The probe and the callback fill them on the streaming thread, and
    // the tests read them only after the pipeline has stopped, under this lock.
    std::mutex Mutex;
    std::vector<TImage> Inputs;
    std::vector<TorvexFrameView> Views;
    std::vector<TImage> ViewPixels;
    std::vector<std::int32_t> BlockStrides;
};

// Copies Width * BitsPerPixel / 8 bytes from each row, stepping by Stride, so any DIB row padding
// is dropped. The copy then compares equal to a tightly packed TImage. It also records the view
// and the block's stride as they were during the call. The copy is taken before the lock.
void OnFrame(GrabberControlBlock* Block, std::int64_t, std::int64_t, const TorvexSample* Sample,
             std::int32_t Length, TorvexFrameView* View)
{
    auto* Seen = static_cast<TSeen*>(Block->UserData);
    TImage Pixels{View->Width, View->Height, View->BitsPerPixel / 8, {}};
    for (int Y = 0; Y < View->Height; ++Y)
        Pixels.Bytes.insert(Pixels.Bytes.end(), View->Data + static_cast<std::ptrdiff_t>(Y) * View->Stride,
                            View->Data + static_cast<std::ptrdiff_t>(Y) * View->Stride +
                                View->Width * Pixels.Bpp);
    // The reported length must match the sample, and the view may not claim more bytes than the
    // buffer holds.
    EXPECT_EQ(Length, Sample->DataLength);
    EXPECT_LE(View->DataSize, Sample->BufferSize);
    std::lock_guard<std::mutex> Lock(Seen->Mutex);
    Seen->Views.push_back(*View);
    Seen->ViewPixels.push_back(std::move(Pixels));
    Seen->BlockStrides.push_back(TorvexLoad(Block->Stride));
}

// A buffer probe on the grabber's sink pad captures each frame before it is processed. The current
// caps are read on every call, so frames after a size change are decoded at their new size.
// Returning OK lets the buffer continue.
GstPadProbeReturn CopyInput(GstPad* Pad, GstPadProbeInfo* Info, gpointer Data)
{
    auto* Seen = static_cast<TSeen*>(Data);
    GstCaps* Caps = gst_pad_get_current_caps(Pad);
    TImage In = ImageOf(GST_PAD_PROBE_INFO_BUFFER(Info), Caps);
    gst_caps_unref(Caps);
    std::lock_guard<std::mutex> Lock(Seen->Mutex);
    Seen->Inputs.push_back(std::move(In));
    return GST_PAD_PROBE_OK;
}

// Owns a parsed pipeline together with references to its grabber "g" and appsink "out", and hands
// out the grabber's RGB control block.
struct TPipeline {
    GstElement* Pipeline = nullptr;
    GstElement* Grabber = nullptr;
    GstElement* Sink = nullptr;
    IGrabberControl* Control = nullptr;
    GrabberControlBlock* Block = nullptr;

    explicit TPipeline(const std::string& Launch)
    {
        GError* Error = nullptr;
        Pipeline = gst_parse_launch(Launch.c_str(), &Error);
        // On a parse error it records a failure and returns with Block still null. Each test
        // checks for that before going on.
        if (Error != nullptr) {
            ADD_FAILURE() << Error->message;
            g_error_free(Error);
            return;
        }
        Grabber = gst_bin_get_by_name(GST_BIN(Pipeline), "g");
        Sink = gst_bin_get_by_name(GST_BIN(Pipeline), "out");
        Control = ControlOf(Grabber);
        // Selects RGB grabbing and receives the control block through Block.
        Control->SetKind(Control, GRB_RGB, &Block);
    }
    ~TPipeline()
    {
        if (Pipeline == nullptr)
            return;
        // Stops streaming before dropping the references taken by gst_bin_get_by_name and the
        // pipeline's own reference.
        gst_element_set_state(Pipeline, GST_STATE_NULL);
        gst_object_unref(Sink);
        gst_object_unref(Grabber);
        gst_object_unref(Pipeline);
    }
    void Watch(TSeen& Seen)
    {
        // UserData is set before the callback is stored, because OnFrame reads it as soon as it
        // can be called. Watch must run before the pipeline plays, or early frames are missed.
        // Seen must outlive the streaming, which the tests ensure by stopping the pipeline first.
        Block->UserData = &Seen;
        TorvexStore(Block->FrameCallback, &OnFrame);
        GstPad* Pad = gst_element_get_static_pad(Grabber, "sink");
        gst_pad_add_probe(Pad, GST_PAD_PROBE_TYPE_BUFFER, &CopyInput, &Seen, nullptr);
        gst_object_unref(Pad);
    }
    // The next output frame and its picture.
    TImage Pull()
    {
        // A timeout records "no frame" and returns an empty image.
        GstSample* Sample = gst_app_sink_try_pull_sample(GST_APP_SINK(Sink), 10 * GST_SECOND);
        if (Sample == nullptr) {
            ADD_FAILURE() << "no frame";
            return {};
        }
        TImage Image = ImageOf(gst_sample_get_buffer(Sample), gst_sample_get_caps(Sample));
        gst_sample_unref(Sample);
        return Image;
    }
};

// Runs three live 37x6 frames per format through the grabber with every setting on. It checks the
// output against the reference, checks that the callback saw exactly the output pixels, and checks
// the frame view's DIB description. A biHeight of -6 marks a top-down DIB. Only the paletted
// format carries a palette.
TEST_F(GrabberPicture, FramesInAPipelineAreProcessedAndShownToTheFrameCallback)
{
    const auto P = Settings(-15, 70, -40, 200, true, true, true, true, true);
    for (GstVideoFormat Format : kFormats) {
        SCOPED_TRACE(gst_video_format_to_string(Format));
        TPipeline Run("videotestsrc is-live=true pattern=smpte num-buffers=3 ! "
                      "video/x-raw,format=YUY2,width=37,height=6,framerate=60/1 ! videoconvert ! " +
                      CapsText(Format, 37, 6) + " ! torvexgrabber name=g ! appsink name=out sync=false");
        ASSERT_NE(Run.Block, nullptr);
        TSeen Seen;
        Run.Watch(Seen);
        Run.Control->SetVideoProcessing(Run.Control, &P);
        gst_element_set_state(Run.Pipeline, GST_STATE_PLAYING);
        std::vector<TImage> Outputs;
        for (int I = 0; I < 3; ++I)
            Outputs.push_back(Run.Pull());
        gst_element_set_state(Run.Pipeline, GST_STATE_NULL);

        // The pipeline is already stopped, so the streaming thread no longer touches Seen.
        std::lock_guard<std::mutex> Lock(Seen.Mutex);
        ASSERT_EQ(Seen.Inputs.size(), 3u);
        ASSERT_EQ(Seen.Views.size(), 3u);
        // BppOf gives bytes per pixel, and the view reports bits.
        const int Bits = BppOf(Format) * 8;
        const std::int64_t DibStride = quorvid::platform::dibStride(37, Bits);
        for (std::size_t I = 0; I < 3; ++I) {
            EXPECT_TRUE(Outputs[I] == Reference(Seen.Inputs[I], P)) << "frame " << I;
            EXPECT_TRUE(Seen.ViewPixels[I] == Outputs[I]) << "the callback sees the processed frame";
            const TorvexFrameView& V = Seen.Views[I];
            EXPECT_EQ(V.Width, 37);
            EXPECT_EQ(V.Height, 6);
            EXPECT_EQ(V.Stride, DibStride);
            EXPECT_EQ(V.BitsPerPixel, Bits);
            EXPECT_EQ(V.Writable, 1);
            EXPECT_EQ(V.Header.biHeight, -6);
            EXPECT_EQ(V.Header.biBitCount, Bits);
            EXPECT_EQ(V.Header.biSizeImage, DibStride * 6);
            EXPECT_EQ(V.Palette != nullptr, Format == GST_VIDEO_FORMAT_RGB8P);
            EXPECT_EQ(Seen.BlockStrides[I], DibStride);
        }
        EXPECT_EQ(TorvexLoad(Run.Block->BytesPerPixel), Bits / 8);
    }
}

// The twin built with Modify false still receives all nine settings. Its output must equal its
// input, and its view must be marked read-only.
TEST_F(GrabberPicture, NoModifyTwinShowsFramesUntouchedAndReadOnly)
{
    TGrabber G(false, GRB_RGB);
    ASSERT_TRUE(G.Ok());
    TSeen Seen;
    G.Block->UserData = &Seen;
    TorvexStore(G.Block->FrameCallback, &OnFrame);
    G.Publish(Settings(50, 50, 50, 50, true, true, true, true, true));
    GstHarness* H = gst_harness_new_with_element(G.Element, "sink", "src");
    gst_harness_set_src_caps_str(H, CapsText(GST_VIDEO_FORMAT_BGR, 2, 2).c_str());
    const TImage In = Pixels(2, 2, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    GstBuffer* Out = gst_harness_push_and_pull(H, BufferOf(In, GST_VIDEO_FORMAT_BGR));
    GstCaps* Caps = gst_caps_from_string(CapsText(GST_VIDEO_FORMAT_BGR, 2, 2).c_str());
    // The output is decoded with the same caps as the input.
    EXPECT_TRUE(ImageOf(Out, Caps) == In);
    gst_caps_unref(Caps);
    gst_buffer_unref(Out);
    ASSERT_EQ(Seen.Views.size(), 1u);
    EXPECT_EQ(Seen.Views[0].Writable, 0);
    gst_harness_teardown(H);
}

// Starts at 640x480 BGRx, where the stride is 640 * 4 = 2560. It then narrows the capsfilter to
// 320x240, where the stride is 320 * 4 = 1280. With max-buffers=4, at most four finished frames
// wait in the sink, so twenty pulls are enough to reach the new size.
TEST_F(GrabberPicture, SizeChangeInMidStreamFollowsTheNewCaps)
{
    const auto P = Settings(5, 10, 20, 30, false, true, true, true, true);
    TPipeline Run("videotestsrc is-live=true pattern=ball ! capsfilter name=cf "
                  "caps=video/x-raw,format=BGRx,width=640,height=480,framerate=60/1 ! "
                  "torvexgrabber name=g ! appsink name=out sync=false max-buffers=4");
    ASSERT_NE(Run.Block, nullptr);
    TSeen Seen;
    Run.Watch(Seen);
    Run.Control->SetVideoProcessing(Run.Control, &P);
    gst_element_set_state(Run.Pipeline, GST_STATE_PLAYING);
    for (int I = 0; I < 2; ++I)
        EXPECT_EQ(Run.Pull().Width, 640);
    EXPECT_EQ(TorvexLoad(Run.Block->Stride), 2560);

    GstElement* Filter = gst_bin_get_by_name(GST_BIN(Run.Pipeline), "cf");
    GstCaps* Small = gst_caps_from_string("video/x-raw,format=BGRx,width=320,height=240,framerate=60/1");
    g_object_set(Filter, "caps", Small, nullptr);
    gst_caps_unref(Small);
    gst_object_unref(Filter);
    int Seen320 = 0;
    // Pulls up to twenty frames and stops after the third 320-wide one.
    for (int I = 0; I < 20 && Seen320 < 3; ++I)
        if (Run.Pull().Width == 320)
            ++Seen320;
    ASSERT_EQ(Seen320, 3);
    EXPECT_EQ(TorvexLoad(Run.Block->Stride), 1280);
    // The engine may ask for the geometry again. Frames the grabber finished
    // before the request still wait in the sink (up to its four buffers), so
    // the answer comes with one of the frames after them.
    TorvexStore(Run.Block->Stride, std::int32_t{0});
    for (int I = 0; I < 20 && TorvexLoad(Run.Block->Stride) == 0; ++I)
        EXPECT_EQ(Run.Pull().Width, 320);
    gst_element_set_state(Run.Pipeline, GST_STATE_NULL);
    EXPECT_EQ(TorvexLoad(Run.Block->Stride), 1280);

    std::lock_guard<std::mutex> Lock(Seen.Mutex);
    // Two 640 frames and three 320 frames were pulled before the reset. The stride's return to
    // 1280 means the grabber handled at least one more frame.
    ASSERT_GE(Seen.Views.size(), 6u);
    const TorvexFrameView& Last = Seen.Views.back();
    EXPECT_EQ(Last.Width, 320);
    EXPECT_EQ(Last.Height, 240);
    EXPECT_EQ(Last.Stride, 1280);
    // Every frame the callback saw matches the reference of its input, both sizes.
    ASSERT_EQ(Seen.Inputs.size(), Seen.ViewPixels.size());
    // Inputs and callback pictures are paired by index, since the probe and the callback each
    // record every frame in order, across both sizes.
    for (std::size_t I = 0; I < Seen.Inputs.size(); ++I)
        EXPECT_TRUE(Seen.ViewPixels[I] == Reference(Seen.Inputs[I], P)) << "frame " << I;
}

} // namespace
