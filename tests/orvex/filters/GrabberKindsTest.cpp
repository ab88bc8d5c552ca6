// The grabber's kinds other than the picture chain: what caps each accepts,
// the callbacks and what they carry, hold, renumbering, clearing, the frame
// pool it proposes, and its control interface.
#include "tests/orvex/filters/GrabberTestSupport.h"

#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace quorvid::orvex::filters::test;

namespace {

// Loads the plugin before each test; a failed ASSERT in SetUp stops that test before its body
// runs.
class Grabber : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LoadTorvexPlugin()); }
};

// --- caps --------------------------------------------------------------------------

bool Accepts(TGrabber& G, const char* Caps)
{
    // Sends an ACCEPT_CAPS query to the grabber's sink pad with caps parsed from text, then
    // releases the pad and caps. The answer reflects the block fields as they are at query time.
    GstPad* Sink = gst_element_get_static_pad(G.Element, "sink");
    GstCaps* C = gst_caps_from_string(Caps);
    const bool Ok = gst_pad_query_accept_caps(Sink, C);
    gst_caps_unref(C);
    gst_object_unref(Sink);
    return Ok;
}

TEST_F(Grabber, KindsBelowSevenTakeAnyCapsKindsSevenAndEightOnlyTheirRgb)
{
    const char* kAudio = "audio/x-raw, format=S16LE, rate=8000, channels=1, layout=interleaved";
    const char* kDv = "video/x-dv, systemstream=true";
    const char* kYuy2 = "video/x-raw, format=YUY2, width=8, height=8, framerate=30/1";
    const char* kMjpg = "image/jpeg, width=8, height=8";
    auto Raw = [](const char* Format) {
        return std::string("video/x-raw, format=") + Format + ", width=8, height=8, framerate=30/1";
    };
    // Every kind from GRB_Sample to GRB_Clear must accept audio, DV, YUY2 and JPEG alike.
    for (int Kind = GRB_Sample; Kind <= GRB_Clear; ++Kind) {
        TGrabber G(false, Kind);
        ASSERT_TRUE(G.Ok());
        for (const char* Caps : {kAudio, kDv, kYuy2, kMjpg})
            EXPECT_TRUE(Accepts(G, Caps)) << "kind " << Kind << ": " << Caps;
    }

    // AcceptAny and Format go into the block's AcceptAnyRGB and RGBFormat, and KeepDecoded
    // defaults to off.
    struct TCase {
        int Kind;
        std::uint8_t AcceptAny;
        std::int32_t Format;
        std::vector<std::string> Accepted;
        std::vector<std::string> Refused;
        std::uint8_t KeepDecoded = 0;
    };
    // With AcceptAnyRGB, GRB_RGB takes the five packed RGB formats while pass-through takes only
    // BGR and BGRx. Without it, RGBFormat picks exactly one format, and the unknown 42 picks none.
    // KeepDecoded opens GRB_RGB to any raw video but leaves pass-through refusing YUV.
    const std::vector<TCase> Cases = {
        {GRB_RGB,
         1,
         fgf_Default,
         {"BGR", "BGRx", "RGB16", "RGB15", "RGB8P"},
         {"BGRA", "RGB", "YUY2", "I420"}},
        {GRB_RGBPassThrough, 1, fgf_Default, {"BGR", "BGRx"}, {"RGB16", "RGB15", "RGB8P", "YUY2"}},
        {GRB_RGB, 0, fgf_Default, {"BGR"}, {"BGRx", "RGB16"}},
        {GRB_RGB, 0, fgf_RGB32, {"BGRx"}, {"BGR"}},
        {GRB_RGB, 0, fgf_RGB565, {"RGB16"}, {"RGB15", "BGR"}},
        {GRB_RGB, 0, fgf_RGB555, {"RGB15"}, {"RGB16"}},
        {GRB_RGB, 0, fgf_RGB8, {"RGB8P"}, {"BGR"}},
        {GRB_RGB, 0, 42, {}, {"BGR", "BGRx"}},
        // Keeping the decoder's frames takes raw video of every format.
        {GRB_RGB, 0, fgf_RGB24, {"BGR", "BGRx", "I420", "YUY2", "NV12"}, {}, 1},
        {GRB_RGBPassThrough, 1, fgf_Default, {"BGR"}, {"I420", "YUY2"}, 1},
    };
    for (const TCase& C : Cases) {
        TGrabber G(true, C.Kind);
        ASSERT_TRUE(G.Ok());
        // The fields are written after construction and before the queries, because accept-caps
        // reads them when it answers.
        TorvexStore(G.Block->AcceptAnyRGB, C.AcceptAny);
        TorvexStore(G.Block->RGBFormat, C.Format);
        TorvexStore(G.Block->KeepDecoded, C.KeepDecoded);
        const std::string Where = "kind " + std::to_string(C.Kind) + " any " + std::to_string(C.AcceptAny) +
                                  " format " + std::to_string(C.Format) + ": ";
        for (const auto& F : C.Accepted)
            EXPECT_TRUE(Accepts(G, Raw(F.c_str()).c_str())) << Where << F;
        for (const auto& F : C.Refused)
            EXPECT_FALSE(Accepts(G, Raw(F.c_str()).c_str())) << Where << F;
        // Every RGB case refuses audio and JPEG, whatever its settings.
        EXPECT_FALSE(Accepts(G, kAudio)) << Where;
        EXPECT_FALSE(Accepts(G, kMjpg)) << Where;
    }
}

TEST_F(Grabber, WebcamFormatsAreConvertedUpstreamToTheDemandedRgb)
{
    // The simulated webcam's first format (YUY2) and MJPG reach an RGB24 grabber as BGR.
    const char* Sources[] = {
        "videotestsrc num-buffers=2 ! video/x-raw,format=YUY2,width=32,height=24",
        "videotestsrc num-buffers=2 ! video/x-raw,width=32,height=24 ! jpegenc ! image/jpeg ! jpegdec",
    };
    for (const char* Upstream : Sources) {
        // videoconvert sits between source and grabber, so the grabber's demand for RGB24 makes
        // negotiation convert upstream.
        const std::string Launch =
            std::string(Upstream) + " ! videoconvert ! torvexgrabber name=g ! fakesink";
        GError* Error = nullptr;
        GstElement* Pipeline = gst_parse_launch(Launch.c_str(), &Error);
        // Error->message is evaluated only when the assertion fails, that is when Error is set.
        ASSERT_EQ(Error, nullptr) << Error->message << ": " << Launch;
        // The reference from get_by_name is released at the end of the iteration.
        GstElement* G = gst_bin_get_by_name(GST_BIN(Pipeline), "g");
        IGrabberControl* Control = ControlOf(G);
        GrabberControlBlock* Block = nullptr;
        // SetKind hands back the block, and the fields are written before PLAYING so negotiation
        // sees them.
        ASSERT_EQ(Control->SetKind(Control, GRB_RGB, &Block), TORVEX_S_OK);
        TorvexStore(Block->AcceptAnyRGB, std::uint8_t{0});
        TorvexStore(Block->RGBFormat, std::int32_t{fgf_RGB24});
        gst_element_set_state(Pipeline, GST_STATE_PLAYING);
        GstBus* Bus = gst_element_get_bus(Pipeline);
        // Waits up to 10 s for the first end-of-stream or error.
        GstMessage* End = gst_bus_timed_pop_filtered(
            Bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        ASSERT_NE(End, nullptr);
        EXPECT_EQ(GST_MESSAGE_TYPE(End), GST_MESSAGE_EOS) << Upstream;
        GstPad* Sink = gst_element_get_static_pad(G, "sink");
        GstCaps* Caps = gst_pad_get_current_caps(Sink);
        ASSERT_NE(Caps, nullptr);
        EXPECT_STREQ(gst_structure_get_string(gst_caps_get_structure(Caps, 0), "format"), "BGR");
        // The stride is 32 pixels * 3 bytes = 96, already a multiple of four, and the element
        // published it into the block.
        EXPECT_EQ(TorvexLoad(Block->Stride), 96);
        EXPECT_EQ(TorvexLoad(Block->BytesPerPixel), 3);
        gst_caps_unref(Caps);
        gst_object_unref(Sink);
        gst_message_unref(End);
        gst_object_unref(Bus);
        // The pipeline goes to NULL before the element and pipeline references are dropped.
        gst_element_set_state(Pipeline, GST_STATE_NULL);
        gst_object_unref(G);
        gst_object_unref(Pipeline);
    }
}

// What the frame callback saw of each frame: its format, and for a decoded
// one the format its caps name.
struct TSeenFrame {
    // RGBFormat stays -1 until the callback fills it in.
    std::int32_t RGBFormat = -1;
    std::string CapsFormat;
    int Width = 0;
};
struct TDecodedRun {
    std::vector<TSeenFrame> Frames;
    IGrabberControl* Control = nullptr;
    // SwitchAfter counts the frames seen, including the current one.
    std::size_t SwitchAfter = 0; // frames before KeepDecoded is cleared (0: never)
};

void OnSeenFrame(GrabberControlBlock* Block, std::int64_t, std::int64_t, const TorvexSample* Sample,
                 std::int32_t, TorvexFrameView* View)
{
    // UserData holds the TDecodedRun that the test stored before PLAYING.
    auto* Run = static_cast<TDecodedRun*>(TorvexLoad(Block->UserData));
    TSeenFrame Seen;
    Seen.RGBFormat = View->RGBFormat;
    Seen.Width = View->Width;
    // The caps format is read only for decoded frames whose view carries native caps and whose
    // sample carries a native buffer; RGB frames leave CapsFormat empty.
    if (View->RGBFormat == fgf_Decoded && View->NativeCaps != nullptr && Sample->Native != nullptr)
        Seen.CapsFormat = gst_structure_get_string(
            gst_caps_get_structure(static_cast<GstCaps*>(View->NativeCaps), 0), "format");
    Run->Frames.push_back(Seen);
    // After the push, the count is at least 1, so SwitchAfter 0 never matches; 3 matches during
    // the third frame.
    if (Run->Frames.size() == Run->SwitchAfter) {
        // As the engine does once something draws on frames: RGB again.
        TorvexStore(Block->KeepDecoded, std::uint8_t{0});
        GrabberControlBlock* Same = nullptr;
        // SetKind is called again with the same kind so that the grabber asks for RGB again; the
        // returned block is not needed.
        Run->Control->SetKind(Run->Control, GRB_RGB, &Same);
    }
}

TEST_F(Grabber, KeptDecodedFramesPassTheConverterUntouchedUntilRgbIsAskedForAgain)
{
    // An odd size: the decoded view carries the decoder's own geometry.
    const char* Launch = "videotestsrc num-buffers=8 ! video/x-raw,format=I420,width=33,height=25 ! "
                         "videoconvert name=c ! torvexgrabber name=g ! fakesink";
    // One run keeps decoded frames throughout; the other switches back to RGB24 during the third
    // frame.
    for (const std::size_t SwitchAfter : {std::size_t{0}, std::size_t{3}}) {
        SCOPED_TRACE(SwitchAfter);
        GError* Error = nullptr;
        GstElement* Pipeline = gst_parse_launch(Launch, &Error);
        ASSERT_EQ(Error, nullptr) << Error->message;
        GstElement* G = gst_bin_get_by_name(GST_BIN(Pipeline), "g");
        TDecodedRun Run;
        Run.Control = ControlOf(G);
        Run.SwitchAfter = SwitchAfter;
        GrabberControlBlock* Block = nullptr;
        ASSERT_EQ(Run.Control->SetKind(Run.Control, GRB_RGB, &Block), TORVEX_S_OK);
        TorvexStore(Block->AcceptAnyRGB, std::uint8_t{0});
        TorvexStore(Block->RGBFormat, std::int32_t{fgf_RGB24});
        // KeepDecoded with RGB24 lets the grabber take I420 from videoconvert untouched instead of
        // forcing a conversion.
        TorvexStore(Block->KeepDecoded, std::uint8_t{1});
        // Run must outlive every callback; the pipeline is set to NULL before Run leaves scope.
        TorvexStore(Block->UserData, static_cast<void*>(&Run));
        TorvexStore(Block->FrameCallback, TorvexFrameCallback(&OnSeenFrame));
        gst_element_set_state(Pipeline, GST_STATE_PLAYING);
        GstBus* Bus = gst_element_get_bus(Pipeline);
        GstMessage* End = gst_bus_timed_pop_filtered(
            Bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        ASSERT_NE(End, nullptr);
        EXPECT_EQ(GST_MESSAGE_TYPE(End), GST_MESSAGE_EOS);
        gst_message_unref(End);
        gst_object_unref(Bus);
        gst_element_set_state(Pipeline, GST_STATE_NULL);
        gst_object_unref(G);
        gst_object_unref(Pipeline);

        // videotestsrc num-buffers=8 yields exactly eight frames.
        ASSERT_EQ(Run.Frames.size(), 8u);
        for (std::size_t I = 0; I < Run.Frames.size(); ++I) {
            SCOPED_TRACE(I);
            // The width is 33 in both modes, because the decoded view keeps the decoder's own
            // geometry.
            EXPECT_EQ(Run.Frames[I].Width, 33);
            // The frame during which RGB was asked for is already on its way.
            if (SwitchAfter == 0 || I < SwitchAfter) {
                EXPECT_EQ(Run.Frames[I].RGBFormat, fgf_Decoded);
                EXPECT_EQ(Run.Frames[I].CapsFormat, "I420");
            } else {
                EXPECT_EQ(Run.Frames[I].RGBFormat, fgf_RGB24);
            }
        }
    }
}

// --- callbacks -----------------------------------------------------------------------

struct TCall {
    // Which is compared directly with the grabber kind below.
    int Which = 0; // 0 sample, 2 notify
    // IsVideo stays -1 until a call fills it in.
    std::int32_t IsVideo = -1;
    std::int64_t Start = 0, Stop = 0, MediaStart = 0, MediaStop = 0;
    std::vector<std::uint8_t> Bytes;
    std::string Caps;
    // Major stays -1 for notify calls, which receive no media type.
    std::int32_t Major = -1;
};

// UserData is read as a plain field holding the test's vector of calls.
std::vector<TCall>& CallsOf(GrabberControlBlock* Block)
{
    return *static_cast<std::vector<TCall>*>(Block->UserData);
}

// The sample callback copies DataLength bytes from the buffer, plus the accepted caps text and
// major type, so the test can check them after the buffer is gone.
void OnSample(GrabberControlBlock* Block, std::int32_t IsVideo, const TorvexSample* S,
              const TorvexMediaType* Type, std::int64_t Start, std::int64_t Stop)
{
    CallsOf(Block).push_back({0, IsVideo, Start, Stop, S->MediaStart, S->MediaStop,
                              std::vector<std::uint8_t>(S->Buffer, S->Buffer + S->DataLength), Type->Caps,
                              Type->MajorType});
}

// Notify receives times and offsets but no bytes or type.
void OnNotify(GrabberControlBlock* Block, std::int32_t IsVideo, const TorvexSample* S, std::int64_t Start,
              std::int64_t Stop)
{
    CallsOf(Block).push_back({2, IsVideo, Start, Stop, S->MediaStart, S->MediaStop, {}, {}, -1});
}

// Builds a buffer of Size bytes all equal to Fill, with the given timing and offsets; the caller
// owns it.
GstBuffer* Bytes(std::size_t Size, std::uint8_t Fill, GstClockTime Pts, GstClockTime Duration, guint64 Offset,
                 guint64 OffsetEnd)
{
    GstBuffer* B = gst_buffer_new_allocate(nullptr, Size, nullptr);
    gst_buffer_memset(B, 0, Fill, Size);
    GST_BUFFER_PTS(B) = Pts;
    GST_BUFFER_DURATION(B) = Duration;
    GST_BUFFER_OFFSET(B) = Offset;
    GST_BUFFER_OFFSET_END(B) = OffsetEnd;
    return B;
}

TEST_F(Grabber, SampleAndNotifyCallbacksCarryTimesBytesAndTheAcceptedType)
{
    for (int Kind : {GRB_Sample, GRB_Notify}) {
        SCOPED_TRACE(Kind);
        TGrabber G(false, Kind);
        ASSERT_TRUE(G.Ok());
        std::vector<TCall> Calls;
        // UserData is set before the callbacks are stored, so it is in place before any call can
        // read it.
        G.Block->UserData = &Calls;
        TorvexStore(G.Block->SampleCallback, &OnSample);
        TorvexStore(G.Block->NotifyCallback, &OnNotify);
        GstHarness* H = gst_harness_new_with_element(G.Element, "sink", "src");
        gst_harness_set_src_caps_str(H,
                                     "audio/x-raw, format=S16LE, rate=8000, channels=1, layout=interleaved");

        // Disabled: nothing is called, the sample still passes.
        gst_harness_push(H, Bytes(16, 1, GST_SECOND, 20 * GST_MSECOND, 5, 6));
        // Only the callback matching this kind is enabled, after the first push, so six pushes
        // make five calls.
        TorvexStore(Kind == GRB_Sample ? G.Block->SampleCallbackEnabled : G.Block->NotifyCallbackEnabled,
                    std::uint8_t{1});
        // Presentation time first, then the offsets, else nothing.
        gst_harness_push(H, Bytes(16, 2, GST_SECOND, 20 * GST_MSECOND, 5, 6));
        // Without a PTS, Start and Stop fall back to the buffer offsets 7 and 9.
        gst_harness_push(H, Bytes(16, 3, GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE, 7, 9));
        // With neither a time nor offsets, Start and Stop are 0 and MediaStart is -1.
        gst_harness_push(H, Bytes(16, 4, GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE, GST_BUFFER_OFFSET_NONE,
                                  GST_BUFFER_OFFSET_NONE));
        // A proposal of other caps does not change what IsVideo says...
        GstPad* Sink = gst_element_get_static_pad(G.Element, "sink");
        // An accept-caps query only asks, so the next sample is still reported as audio.
        GstCaps* Video = gst_caps_from_string("video/x-raw, format=YUY2, width=8, height=2, framerate=30/1");
        EXPECT_TRUE(gst_pad_query_accept_caps(Sink, Video));
        gst_harness_push(H, Bytes(16, 5, 0, 0, 0, 0));
        // ...accepting them does.
        gst_harness_set_src_caps(H, Video);
        gst_harness_push(H, Bytes(32, 6, 2 * GST_SECOND, GST_SECOND / 30, 0, 1));
        gst_object_unref(Sink);
        // All six buffers pass downstream, including the one pushed while callbacks were disabled.
        EXPECT_EQ(gst_harness_buffers_received(H), 6u);

        ASSERT_EQ(Calls.size(), 5u);
        for (const TCall& C : Calls)
            EXPECT_EQ(C.Which, Kind);
        // Times are in 100 ns units. 1 s gives 10000000, and adding 20 ms (200000 units) gives
        // 10200000, while MediaStart is offset 5.
        EXPECT_EQ(Calls[0].Start, 10000000);
        EXPECT_EQ(Calls[0].Stop, 10200000);
        EXPECT_EQ(Calls[0].MediaStart, 5);
        EXPECT_EQ(Calls[1].Start, 7);
        EXPECT_EQ(Calls[1].Stop, 9);
        EXPECT_EQ(Calls[2].Start, 0);
        EXPECT_EQ(Calls[2].Stop, 0);
        // MediaStart is -1 when the buffer offset is GST_BUFFER_OFFSET_NONE.
        EXPECT_EQ(Calls[2].MediaStart, -1);
        EXPECT_EQ(Calls[3].IsVideo, 0);
        EXPECT_EQ(Calls[4].IsVideo, 1);
        // 2 s gives 20000000. 1/30 s is 33333333 ns, which is 333333 units, so Stop is 20333333.
        EXPECT_EQ(Calls[4].Start, 20000000);
        EXPECT_EQ(Calls[4].Stop, 20333333);
        // Only the sample kind receives the bytes and the media type.
        if (Kind == GRB_Sample) {
            EXPECT_EQ(Calls[0].Bytes, std::vector<std::uint8_t>(16, 2));
            EXPECT_EQ(Calls[0].Major, TORVEX_MAJOR_AUDIO);
            EXPECT_EQ(Calls[0].Caps.rfind("audio/x-raw", 0), 0u) << Calls[0].Caps;
            EXPECT_EQ(Calls[4].Major, TORVEX_MAJOR_VIDEO);
            EXPECT_EQ(Calls[4].Bytes.size(), 32u);
        }
        gst_harness_teardown(H);
    }
}

// --- hold, renumbering, clearing -------------------------------------------------------

std::vector<GstBuffer*> Drain(GstHarness* H)
{
    // Pulls every queued buffer without blocking; the caller owns the references.
    std::vector<GstBuffer*> Out;
    while (GstBuffer* B = gst_harness_try_pull(H))
        Out.push_back(B);
    return Out;
}

void Unref(std::vector<GstBuffer*>& Buffers)
{
    for (GstBuffer* B : Buffers)
        gst_buffer_unref(B);
    Buffers.clear();
}

// While Hold is set, each sample is dropped and the push still reports GST_FLOW_OK.
TEST_F(Grabber, HoldDropsEverySampleUntilCleared)
{
    TGrabber G(false, GRB_Lock);
    ASSERT_TRUE(G.Ok());
    GstHarness* H = gst_harness_new_with_element(G.Element, "sink", "src");
    gst_harness_set_src_caps_str(H, "application/x-test");
    TorvexStore(G.Block->Hold, std::uint8_t{1});
    for (int I = 0; I < 3; ++I)
        EXPECT_EQ(gst_harness_push(H, Bytes(4, 1, I * GST_SECOND, GST_SECOND, 0, 1)), GST_FLOW_OK);
    EXPECT_EQ(gst_harness_buffers_received(H), 0u);
    TorvexStore(G.Block->Hold, std::uint8_t{0});
    // Once released, the next sample passes with its own PTS, and nothing held is replayed.
    gst_harness_push(H, Bytes(4, 2, 3 * GST_SECOND, GST_SECOND, 0, 1));
    auto Out = Drain(H);
    ASSERT_EQ(Out.size(), 1u);
    EXPECT_EQ(GST_BUFFER_PTS(Out[0]), 3 * GST_SECOND);
    Unref(Out);
    gst_harness_teardown(H);
}

// Delivered samples get offsets 1, 2, 3 regardless of their incoming 40.., a held sample consumes
// no number, and PTS and duration are cleared.
TEST_F(Grabber, LockAndShiftNumbersDeliveredSamplesFromOne)
{
    TGrabber G(false, GRB_LockAndShift);
    ASSERT_TRUE(G.Ok());
    GstHarness* H = gst_harness_new_with_element(G.Element, "sink", "src");
    gst_harness_set_src_caps_str(H, "application/x-test");
    gst_harness_push(H, Bytes(4, 1, 0, GST_SECOND, 40, 41));
    gst_harness_push(H, Bytes(4, 1, GST_SECOND, GST_SECOND, 41, 42));
    TorvexStore(G.Block->Hold, std::uint8_t{1});
    gst_harness_push(H, Bytes(4, 1, 2 * GST_SECOND, GST_SECOND, 42, 43));
    TorvexStore(G.Block->Hold, std::uint8_t{0});
    gst_harness_push(H, Bytes(4, 1, 3 * GST_SECOND, GST_SECOND, 43, 44));
    auto Out = Drain(H);
    ASSERT_EQ(Out.size(), 3u);
    for (std::size_t I = 0; I < Out.size(); ++I) {
        // The three delivered samples carry offsets 1–2, 2–3 and 3–4.
        EXPECT_EQ(GST_BUFFER_OFFSET(Out[I]), I + 1);
        EXPECT_EQ(GST_BUFFER_OFFSET_END(Out[I]), I + 2);
        EXPECT_FALSE(GST_BUFFER_PTS_IS_VALID(Out[I]));
        EXPECT_FALSE(GST_BUFFER_DURATION_IS_VALID(Out[I]));
    }
    Unref(Out);
    gst_harness_teardown(H);
}

TEST_F(Grabber, ClearOnceZeroesOneSampleWithoutTouchingUpstreamMemory)
{
    TGrabber G(false, GRB_Clear);
    ASSERT_TRUE(G.Ok());
    GstHarness* H = gst_harness_new_with_element(G.Element, "sink", "src");
    gst_harness_set_src_caps_str(H, "application/x-test");
    TorvexStore(G.Block->ClearOnce, std::uint8_t{1});
    // Upstream keeps its own reference: the no-modify twin must not write into it.
    GstBuffer* Kept = Bytes(64, 0xAB, 0, GST_SECOND, 0, 1);
    // The harness takes one reference, and the test keeps Kept to check afterwards.
    gst_harness_push(H, gst_buffer_ref(Kept));
    gst_harness_push(H, Bytes(64, 0xCD, GST_SECOND, GST_SECOND, 1, 2));
    auto Out = Drain(H);
    ASSERT_EQ(Out.size(), 2u);
    // The first sample is zeroed and the second passes untouched, because ClearOnce drops back to
    // 0 after a single sample.
    EXPECT_EQ(gst_buffer_memcmp(Out[0], 0, std::vector<std::uint8_t>(64, 0).data(), 64), 0);
    EXPECT_EQ(gst_buffer_memcmp(Out[1], 0, std::vector<std::uint8_t>(64, 0xCD).data(), 64), 0);
    // The upstream memory still holds 0xAB.
    EXPECT_EQ(gst_buffer_memcmp(Kept, 0, std::vector<std::uint8_t>(64, 0xAB).data(), 64), 0);
    EXPECT_EQ(TorvexLoad(G.Block->ClearOnce), 0);
    gst_buffer_unref(Kept);
    Unref(Out);
    gst_harness_teardown(H);
}

TEST_F(Grabber, ClearOnceGivesBlackInTheFramesOwnFormatAndSilenceInTheSounds)
{
    // Small frames, compared byte for byte: luma 16, chroma 128.
    auto Planes = [](std::size_t Luma, std::size_t Chroma) {
        // Luma plane bytes of 16 followed by chroma bytes of 128.
        std::vector<std::uint8_t> Bytes(Luma, 16);
        Bytes.insert(Bytes.end(), Chroma, 128);
        return Bytes;
    };
    struct TCase {
        const char* Caps;
        std::vector<std::uint8_t> Cleared;
    };
    // YUY2 runs Y U Y V, so the bytes go 16,128. UYVY starts with chroma. For 8x2 I420 the Y plane
    // is 16 bytes and U and V are 4 each; NV12 has one interleaved 8-byte UV plane. BGR and S16LE
    // silence are 0, and U8 silence is 128.
    const TCase Cases[] = {
        {"video/x-raw, format=YUY2, width=4, height=2, framerate=30/1",
         {16, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16, 128}},
        {"video/x-raw, format=UYVY, width=4, height=2, framerate=30/1",
         {128, 16, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16}},
        // Planar: 8x2 keeps every plane's rows free of padding.
        {"video/x-raw, format=I420, width=8, height=2, framerate=30/1", Planes(16, 8)},
        {"video/x-raw, format=NV12, width=8, height=2, framerate=30/1", Planes(16, 8)},
        {"video/x-raw, format=BGR, width=4, height=2, framerate=30/1", std::vector<std::uint8_t>(24, 0)},
        {"audio/x-raw, format=S16LE, layout=interleaved, rate=8000, channels=1",
         std::vector<std::uint8_t>(8, 0)},
        {"audio/x-raw, format=U8, layout=interleaved, rate=8000, channels=1",
         std::vector<std::uint8_t>(8, 128)},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Caps);
        TGrabber G(false, GRB_Clear);
        ASSERT_TRUE(G.Ok());
        GstHarness* H = gst_harness_new_with_element(G.Element, "sink", "src");
        gst_harness_set_src_caps_str(H, Case.Caps);
        TorvexStore(G.Block->ClearOnce, std::uint8_t{1});
        // The buffer is exactly the expected size and filled with 0x5A, so any byte left uncleared
        // shows up in the comparison.
        gst_harness_push(H, Bytes(Case.Cleared.size(), 0x5A, 0, GST_SECOND / 30, 0, 1));
        auto Out = Drain(H);
        ASSERT_EQ(Out.size(), 1u);
        EXPECT_EQ(gst_buffer_memcmp(Out[0], 0, Case.Cleared.data(), Case.Cleared.size()), 0);
        Unref(Out);
        gst_harness_teardown(H);
    }
}

TEST_F(Grabber, AfterAHoldNothingPassesUntilAFrameThatNeedsNoOther)
{
    TGrabber G(false, GRB_LockAndShift);
    ASSERT_TRUE(G.Ok());
    GstHarness* H = gst_harness_new_with_element(G.Element, "sink", "src");
    gst_harness_set_src_caps_str(H, "video/x-h264, stream-format=byte-stream, alignment=au");
    // The first byte of each frame holds Mark, so the output order can be read back.
    auto Frame = [](std::uint8_t Mark, bool Delta) {
        GstBuffer* B = Bytes(4, Mark, 0, GST_SECOND, 0, 1);
        if (Delta)
            GST_BUFFER_FLAG_SET(B, GST_BUFFER_FLAG_DELTA_UNIT);
        return B;
    };
    gst_harness_push(H, Frame(1, false));
    gst_harness_push(H, Frame(2, true)); // delta frames pass while nothing was held
    TorvexStore(G.Block->Hold, std::uint8_t{1});
    gst_harness_push(H, Frame(3, true));
    TorvexStore(G.Block->Hold, std::uint8_t{0});
    gst_harness_push(H, Frame(4, true)); // refers to a dropped frame
    gst_harness_push(H, Frame(5, false));
    gst_harness_push(H, Frame(6, true));
    auto Out = Drain(H);
    std::vector<int> Marks;
    for (GstBuffer* B : Out) {
        std::uint8_t First = 0;
        gst_buffer_extract(B, 0, &First, 1);
        Marks.push_back(First);
    }
    // Frame 3 is dropped while held, and 4 is dropped as a delta frame after the hold. Key frame 5
    // resumes the flow, and 6 follows it.
    EXPECT_EQ(Marks, (std::vector<int>{1, 2, 5, 6}));
    Unref(Out);
    gst_harness_teardown(H);
}

// --- the frame pool ------------------------------------------------------------------------

TEST_F(Grabber, RgbKindsProposeAPoolOfDibBufferCountFramesWithDibRows)
{
    struct TCase {
        const char* Format;
        int Width;
        int Stride;
    };
    // DIB rows are rounded up to four bytes: BGR 63 * 3 = 189 becomes 192, BGRx 10 * 4 = 40 stays
    // 40, and RGB16 5 * 2 = 10 becomes 12.
    for (const TCase& C : {TCase{"BGR", 63, 192}, TCase{"BGRx", 10, 40}, TCase{"RGB16", 5, 12}}) {
        SCOPED_TRACE(C.Format);
        TGrabber G(true, GRB_RGB);
        ASSERT_TRUE(G.Ok());
        // DibBufferCount becomes the pool's minimum buffer count.
        TorvexStore(G.Block->DibBufferCount, std::int32_t{5});
        const std::string Text = std::string("video/x-raw, format=") + C.Format +
                                 ", width=" + std::to_string(C.Width) + ", height=3";
        GstCaps* Caps = gst_caps_from_string(Text.c_str());
        GstHarness* H = gst_harness_new_with_element(G.Element, "sink", "src");
        // The extra reference keeps Caps usable for the allocation queries after the harness takes
        // one.
        gst_harness_set_src_caps(H, gst_caps_ref(Caps));
        GstQuery* Query = gst_query_new_allocation(Caps, TRUE);
        GstPad* Sink = gst_element_get_static_pad(G.Element, "sink");
        ASSERT_TRUE(gst_pad_query(Sink, Query));
        ASSERT_EQ(gst_query_get_n_allocation_pools(Query), 1u);
        GstBufferPool* Pool = nullptr;
        guint Size = 0, Min = 0, Max = 0;
        gst_query_parse_nth_allocation_pool(Query, 0, &Pool, &Size, &Min, &Max);
        ASSERT_NE(Pool, nullptr);
        // The pool's buffer size is stride * height, for BGR 192 * 3 = 576.
        EXPECT_EQ(Size, static_cast<guint>(C.Stride * 3));
        EXPECT_EQ(Min, 5u);
        EXPECT_EQ(Max, 0u) << "a sink keeps its last frame; a bounded pool would stall";
        // The pool must activate and hand out a buffer whose video meta carries the DIB stride.
        ASSERT_TRUE(gst_buffer_pool_set_active(Pool, TRUE));
        GstBuffer* Buffer = nullptr;
        ASSERT_EQ(gst_buffer_pool_acquire_buffer(Pool, &Buffer, nullptr), GST_FLOW_OK);
        GstVideoMeta* Meta = gst_buffer_get_video_meta(Buffer);
        ASSERT_NE(Meta, nullptr);
        EXPECT_EQ(Meta->stride[0], C.Stride);
        gst_buffer_unref(Buffer);
        gst_buffer_pool_set_active(Pool, FALSE);
        gst_object_unref(Pool);
        gst_query_unref(Query);

        // NoDibAllocator: the query goes on downstream, which offers none here.
        TorvexStore(G.Block->NoDibAllocator, std::uint8_t{1});
        // A new query is needed after NoDibAllocator is set, because the first one already holds
        // the grabber's pool.
        Query = gst_query_new_allocation(Caps, TRUE);
        gst_pad_query(Sink, Query);
        // No pool is proposed, because the query is forwarded and the harness downstream offers
        // none.
        EXPECT_EQ(gst_query_get_n_allocation_pools(Query), 0u);
        gst_query_unref(Query);
        gst_object_unref(Sink);
        gst_caps_unref(Caps);
        gst_harness_teardown(H);
    }
}

// --- the control interface --------------------------------------------------------------------

std::int32_t Placeholder(void*, void*, void**, void**)
{
    // Returns success; its only role is to be a non-null builder that GetDemuxBuilder must
    // overwrite.
    return TORVEX_S_OK;
}

TEST_F(Grabber, ControlInterfaceAnswersItsOwnIdentifiersAndRefusesBadArguments)
{
    TGrabber G(false, GRB_Dummy);
    ASSERT_TRUE(G.Ok());
    gpointer Raw = nullptr;
    g_object_get(G.Element, "control-interface", &Raw, nullptr);
    auto* Unknown = static_cast<TorvexUnknown*>(Raw);
    // The element's unknown interface answers this identifier with the same control pointer the
    // grabber support obtained.
    EXPECT_EQ(Unknown->queryInterface(Unknown, "{7de39a9d-8b2b-4c54-9f0b-495aea7dee82}"), G.Control);
    // An unknown identifier and a null identifier both give null.
    EXPECT_EQ(Unknown->queryInterface(Unknown, "{00000000-0000-0000-0000-000000000000}"), nullptr);
    EXPECT_EQ(Unknown->queryInterface(Unknown, nullptr), nullptr);
    // The control answers the unknown identifier with the original unknown pointer, so the two can
    // be reached from each other.
    EXPECT_EQ(G.Control->queryInterface(G.Control, TORVEX_IID_UNKNOWN), Unknown);

    // Builder is preset so the test can see the refusal clear it.
    TorvexDemuxBuilder Builder = &Placeholder;
    // Argument 1 is not implemented and nulls Builder, while 0 hands back a builder.
    EXPECT_EQ(G.Control->GetDemuxBuilder(G.Control, 1, &Builder), TORVEX_E_NOTIMPL);
    EXPECT_EQ(Builder, nullptr);
    EXPECT_EQ(G.Control->GetDemuxBuilder(G.Control, 0, &Builder), TORVEX_S_OK);
    EXPECT_NE(Builder, nullptr);

    GrabberControlBlock* Block = nullptr;
    // Kind 9 is refused and leaves Block null, and a null out-pointer is refused as well.
    EXPECT_EQ(G.Control->SetKind(G.Control, 9, &Block), TORVEX_E_INVALIDARG);
    EXPECT_EQ(Block, nullptr);
    EXPECT_EQ(G.Control->SetKind(G.Control, GRB_Sample, nullptr), TORVEX_E_POINTER);

    std::int32_t Count = 0;
    // GetRefCount reports the element's own count: one more GStreamer reference raises it by
    // exactly one.
    ASSERT_EQ(G.Control->GetRefCount(G.Control, &Count), TORVEX_S_OK);
    gst_object_ref(G.Element);
    std::int32_t After = 0;
    G.Control->GetRefCount(G.Control, &After);
    EXPECT_EQ(After, Count + 1);
    gst_object_unref(G.Element);

    // The media type is built from a caps string, a null second field and the video major type.
    const TorvexMediaType Type{"video/x-raw, format=BGR", nullptr, TORVEX_MAJOR_VIDEO};
    EXPECT_EQ(G.Control->SetMediaType(G.Control, &Type), TORVEX_S_OK);
    // A null media type is also accepted and returns success.
    EXPECT_EQ(G.Control->SetMediaType(G.Control, nullptr), TORVEX_S_OK);
}

} // namespace
