// The codec table's encoder element in harnesses: frames of the program's own
// compressors come out in the caps the recording writer takes, decode with
// libav's decoders to the pictures that went in, start on key frames (also
// where a key unit is forced), take the quality, bit rate and key-frame
// interval when a sequence opens, and failures end the stream with an error.
#include "platform/media/CodecEncoderElement.h"
#include "platform/format/FourCC.h"
#include "platform/media/Compressors.h"
#include "platform/media/EncoderSettings.h"
#include "platform/media/GraphElements.h"
#include "platform/media/PropertySheet.h"

#include <gst/check/gstharness.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace media = quorvid::platform::media;
namespace platform = quorvid::platform;

namespace {

// A moving picture in BGR: smooth ramps that shift with the frame number.
std::vector<std::uint8_t> PictureBgr(int Width, int Height, int N)
{
    // One byte each of blue, green and red per pixel with unpadded rows, so pixel (X, Y) starts at
    // (Y*Width+X)*3.
    std::vector<std::uint8_t> Bytes(std::size_t(Width) * Height * 3);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
            std::uint8_t* P = &Bytes[(std::size_t(Y) * Width + X) * 3];
            // Values wrap at 256 through the uint8 cast. The frame number shifts blue and red, so
            // each frame differs from the last.
            P[0] = std::uint8_t(X * 4 + N * 8);
            P[1] = std::uint8_t(Y * 5);
            P[2] = std::uint8_t((X + Y) * 2 + N * 16);
        }
    return Bytes;
}

// The picture as a buffer of Format (BGR or BGRx), rows padded as GStreamer's
// video layout wants.
GstBuffer* BufferOf(const std::vector<std::uint8_t>& Bgr, int Width, int Height, GstVideoFormat Format)
{
    GstVideoInfo Info;
    // The video info supplies the plane stride GStreamer expects for this format and size, which
    // can be wider than Width*Bpp for BGR, and the total buffer size.
    gst_video_info_set_format(&Info, Format, guint(Width), guint(Height));
    GstBuffer* B = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&Info), nullptr);
    GstMapInfo Map;
    gst_buffer_map(B, &Map, GST_MAP_WRITE);
    // Zeroing first leaves the row padding and the fourth byte of each BGRx pixel at zero, since
    // only three bytes per pixel are copied.
    std::memset(Map.data, 0, Map.size);
    const int Bpp = Format == GST_VIDEO_FORMAT_BGR ? 3 : 4;
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X)
            std::memcpy(Map.data + std::size_t(Y) * GST_VIDEO_INFO_PLANE_STRIDE(&Info, 0) +
                            std::size_t(X) * Bpp,
                        &Bgr[(std::size_t(Y) * Width + X) * 3], 3);
    gst_buffer_unmap(B, &Map);
    // The caller owns the returned buffer; pushing it into a harness hands that reference over.
    return B;
}

// PSNR of the top-left Width x Height of a decoded BGR frame against Bgr
// (whose rows are FullWidth wide).
double Psnr(const std::vector<std::uint8_t>& Bgr, int FullWidth, GstBuffer* Decoded, int Width, int Height)
{
    GstMapInfo Map;
    // A buffer that cannot be mapped scores 0, below every case's minimum.
    if (!gst_buffer_map(Decoded, &Map, GST_MAP_READ))
        return 0;
    // Decoded BGR rows are taken as padded to a multiple of four bytes: a width of 40 gives 120,
    // and a width of 5 gives 15 rounded up to 16.
    const std::size_t Stride = (std::size_t(Width) * 3 + 3) & ~std::size_t(3);
    double Sum = 0;
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width * 3; ++X) {
            const double D =
                double(Map.data[std::size_t(Y) * Stride + X]) - Bgr[std::size_t(Y) * FullWidth * 3 + X];
            Sum += D * D;
        }
    gst_buffer_unmap(Decoded, &Map);
    const double Mse = Sum / (double(Width) * Height * 3);
    // Identical pictures give 99, which the tests treat as exact; otherwise the result is the
    // 8-bit PSNR in decibels.
    return Mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / Mse);
}

// A harness around an element made for FourCC (0: made by its factory
// alone, with no codec).
struct TEncoderHarness {
    // Owns the element under test; the harness wraps it through its "sink" and "src" pads.
    media::OwnedElement Element;
    // Stays null when registration fails or no element could be made, which each test asserts
    // against.
    GstHarness* H = nullptr;

    explicit TEncoderHarness(std::uint32_t Code)
    {
        if (!media::RegisterMediaElements())
            return;
        std::string Error;
        // A nonzero code goes through MakeCodecEncoder. Code 0 makes the bare factory element, and
        // ref_sink turns its floating reference into the owned one.
        if (Code != 0)
            Element = media::MakeCodecEncoder(Code, &Error);
        else if (GstElement* Plain = gst_element_factory_make(media::kCodecEncoderFactory, nullptr))
            Element.reset(gst_object_ref_sink(Plain));
        if (Element)
            H = gst_harness_new_with_element(static_cast<GstElement*>(Element.get()), "sink", "src");
    }
    // Copies are deleted below so that teardown cannot run twice on one harness.
    ~TEncoderHarness()
    {
        if (H != nullptr)
            gst_harness_teardown(H);
    }
    TEncoderHarness(const TEncoderHarness&) = delete;
    TEncoderHarness& operator=(const TEncoderHarness&) = delete;
};

std::string CapsText(GstCaps* Caps)
{
    // Null caps give an empty string; g_free accepts the null text.
    gchar* Text = Caps != nullptr ? gst_caps_to_string(Caps) : nullptr;
    std::string Out = Text != nullptr ? Text : "";
    g_free(Text);
    return Out;
}

TEST(CodecEncoderElement, OwnCompressorsGiveKeyFramedStreamsThatDecodeToTheirPictures)
{
    // Width and Height are what is pushed. CodedWidth and CodedHeight are the size the output caps
    // must report and the area compared after decoding.
    struct TCase {
        const char* Name;
        std::uint32_t FourCC;
        GstVideoFormat Input;
        int Width, Height;           // frames handed in
        int CodedWidth, CodedHeight; // what the codec takes of them
        const char* OutputCaps;      // caps name the writer takes
        const char* Decoder;
        double MinPsnr; // 99: exact
    };
    // ZMBV must be lossless (PSNR 99), while MSVC and FMP4 must reach 25 dB. FMP4 crops 65x49 to
    // the even 64x48.
    const TCase Cases[] = {
        {"MSVC from BGR", platform::kFourccMSVC, GST_VIDEO_FORMAT_BGR, 64, 48, 64, 48, "video/x-msvideocodec",
         "avdec_msvideo1", 25},
        // Microsoft Video 1 codes 4x4 blocks: the odd edge is left out.
        {"MSVC from BGRx, cropped", platform::kFourccMSVC, GST_VIDEO_FORMAT_BGRx, 66, 50, 64, 48,
         "video/x-msvideocodec", "avdec_msvideo1", 25},
        {"ZMBV from BGRx", platform::kFourccZMBV, GST_VIDEO_FORMAT_BGRx, 40, 30, 40, 30, "video/x-zmbv",
         "avdec_zmbv", 99},
        {"FMP4 from BGR, cropped to even", platform::kFourccFMP4, GST_VIDEO_FORMAT_BGR, 65, 49, 64, 48,
         "video/mpeg", "avdec_mpeg4", 25},
    };
    // Eight frames, with a key unit forced before the one at index 5, so a key frame other than
    // the first is checked.
    constexpr int kFrames = 8;
    constexpr int kForcedAt = 5;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TEncoderHarness T(C.FourCC);
        ASSERT_NE(T.H, nullptr);
        const std::string InCaps = std::string("video/x-raw, format=") + gst_video_format_to_string(C.Input) +
                                   ", width=" + std::to_string(C.Width) +
                                   ", height=" + std::to_string(C.Height) + ", framerate=25/1";
        gst_harness_set_src_caps_str(T.H, InCaps.c_str());
        std::vector<std::vector<std::uint8_t>> Pictures;
        for (int N = 0; N < kFrames; ++N) {
            if (N == kForcedAt) {
                // A downstream force-key-unit event with no times, all-headers set and count 0
                // asks for the next frame to be a key frame.
                ASSERT_TRUE(gst_harness_push_event(
                    T.H, gst_video_event_new_downstream_force_key_unit(
                             GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE, TRUE, 0)));
            }
            // Each picture is kept so the decoded frame with the same index can be compared with
            // it.
            Pictures.push_back(PictureBgr(C.Width, C.Height, N));
            GstBuffer* B = BufferOf(Pictures.back(), C.Width, C.Height, C.Input);
            // Timestamps at 25 fps: frame N starts at N/25 s and lasts 1/25 s.
            GST_BUFFER_PTS(B) = GstClockTime(N) * GST_SECOND / 25;
            GST_BUFFER_DURATION(B) = GST_SECOND / 25;
            ASSERT_EQ(gst_harness_push(T.H, B), GST_FLOW_OK);
        }
        // EOS drains any frames the encoder still holds before the output is checked.
        ASSERT_TRUE(gst_harness_push_event(T.H, gst_event_new_eos()));

        // The harness sink pad receives the element's output, so its current caps are what the
        // encoder negotiated downstream.
        GstCaps* OutCaps = gst_pad_get_current_caps(T.H->sinkpad);
        ASSERT_NE(OutCaps, nullptr);
        const GstStructure* S = gst_caps_get_structure(OutCaps, 0);
        EXPECT_STREQ(gst_structure_get_name(S), C.OutputCaps) << CapsText(OutCaps);
        int W = 0, H = 0, Num = 0, Den = 0;
        EXPECT_TRUE(gst_structure_get_int(S, "width", &W) && gst_structure_get_int(S, "height", &H));
        EXPECT_EQ(W, C.CodedWidth);
        EXPECT_EQ(H, C.CodedHeight);
        EXPECT_TRUE(gst_structure_get_fraction(S, "framerate", &Num, &Den));
        // The rate is compared as a quotient, so any fraction equal to 25 passes.
        EXPECT_EQ(Num * 1.0 / Den, 25.0);

        // Every frame comes out once, the first and the forced one as key frames.
        std::vector<GstBuffer*> Packets;
        while (GstBuffer* P = gst_harness_try_pull(T.H))
            Packets.push_back(P);
        // Exactly one packet per frame, so none was dropped or merged.
        ASSERT_EQ(Packets.size(), std::size_t(kFrames));
        EXPECT_FALSE(GST_BUFFER_FLAG_IS_SET(Packets[0], GST_BUFFER_FLAG_DELTA_UNIT));
        EXPECT_FALSE(GST_BUFFER_FLAG_IS_SET(Packets[kForcedAt], GST_BUFFER_FLAG_DELTA_UNIT));

        // libav's decoder reads the stream back to the pictures.
        GstHarness* D = gst_harness_new_parse(
            (std::string(C.Decoder) + " ! videoconvert ! capsfilter caps=video/x-raw,format=BGR").c_str());
        ASSERT_NE(D, nullptr);
        gst_harness_set_src_caps(D, OutCaps); // takes the caps
        // Each pushed packet's reference passes to the decoder harness, so the Packets vector
        // needs no unref.
        for (std::size_t N = 0; N < Packets.size(); ++N)
            ASSERT_EQ(gst_harness_push(D, Packets[N]), GST_FLOW_OK) << N;
        ASSERT_TRUE(gst_harness_push_event(D, gst_event_new_eos()));
        int Decoded = 0;
        // Decoded frames come out in order, so the running count indexes the matching picture.
        while (GstBuffer* Frame = gst_harness_try_pull(D)) {
            const double Quality =
                Psnr(Pictures[std::size_t(Decoded)], C.Width, Frame, C.CodedWidth, C.CodedHeight);
            if (C.MinPsnr >= 99) {
                EXPECT_EQ(Quality, 99.0) << "frame " << Decoded;
            } else {
                EXPECT_GE(Quality, C.MinPsnr) << "frame " << Decoded;
            }
            gst_buffer_unref(Frame);
            ++Decoded;
        }
        // Every frame must decode, not only the key frames.
        EXPECT_EQ(Decoded, kFrames);
        gst_harness_teardown(D);
    }
}

// What came out of a harness: each packet's size and whether it is a key frame.
struct TPackets {
    std::vector<std::size_t> Sizes;
    std::vector<bool> Keys;
    std::size_t Bytes() const { return std::accumulate(Sizes.begin(), Sizes.end(), std::size_t(0)); }
};

TPackets PullAll(GstHarness* H)
{
    TPackets Out;
    while (GstBuffer* P = gst_harness_try_pull(H)) {
        Out.Sizes.push_back(gst_buffer_get_size(P));
        // A packet counts as a key frame when it lacks the delta-unit flag. Each packet is
        // released once its size and flag are read.
        Out.Keys.push_back(!GST_BUFFER_FLAG_IS_SET(P, GST_BUFFER_FLAG_DELTA_UNIT));
        gst_buffer_unref(P);
    }
    return Out;
}

// Frames 64x48 BGR at 25 fps, the picture moving unless Still.
GstFlowReturn PushFrames(GstHarness* H, int From, int Count, bool Still = false)
{
    GstFlowReturn Flow = GST_FLOW_OK;
    // Pushing stops at the first flow other than OK, which is returned.
    for (int N = From; N < From + Count && Flow == GST_FLOW_OK; ++N) {
        // Still repeats picture 0, so frames differ only in timestamp and their coded sizes depend
        // only on the settings.
        GstBuffer* B = BufferOf(PictureBgr(64, 48, Still ? 0 : N), 64, 48, GST_VIDEO_FORMAT_BGR);
        GST_BUFFER_PTS(B) = GstClockTime(N) * GST_SECOND / 25;
        GST_BUFFER_DURATION(B) = GST_SECOND / 25;
        Flow = gst_harness_push(H, B);
    }
    return Flow;
}

constexpr const char* kBgr64x48 = "video/x-raw, format=BGR, width=64, height=48, framerate=25/1";

bool ForceKeyUnit(GstHarness* H)
{
    return gst_harness_push_event(
        H, gst_video_event_new_downstream_force_key_unit(GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE,
                                                         GST_CLOCK_TIME_NONE, TRUE, 0));
}

TEST(CodecEncoderElement, QualityAndBitRateReachTheCodec)
{
    struct TCase {
        const char* Name;
        std::uint32_t FourCC;
        const char* Property;
        int Less, More; // the value that must give the smaller stream, and the larger
    };
    const TCase Cases[] = {
        {"Motion JPEG by quality", platform::kFourccMJPG, "quality", 500, 9500},
        {"MPEG-4 Part 2 by bit rate", platform::kFourccFMP4, "bitrate", 20000, 4000000},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::size_t Bytes[2] = {};
        // Each value runs in a fresh harness and is set before the caps, so it applies from the
        // first sequence. The eight frames' total bytes must grow from the Less value to the More
        // value.
        for (int I = 0; I < 2; ++I) {
            TEncoderHarness T(C.FourCC);
            ASSERT_NE(T.H, nullptr);
            g_object_set(T.H->element, C.Property, I == 0 ? C.Less : C.More, nullptr);
            gst_harness_set_src_caps_str(T.H, kBgr64x48);
            ASSERT_EQ(PushFrames(T.H, 0, 8), GST_FLOW_OK);
            ASSERT_TRUE(gst_harness_push_event(T.H, gst_event_new_eos()));
            const TPackets Out = PullAll(T.H);
            ASSERT_EQ(Out.Sizes.size(), 8u);
            Bytes[I] = Out.Bytes();
        }
        EXPECT_LT(Bytes[0], Bytes[1]);
    }
}

TEST(CodecEncoderElement, KeyFramesComeAtTheIntervalAsked)
{
    struct TCase {
        const char* Name;
        std::uint32_t FourCC;
        int Interval;
    };
    const TCase Cases[] = {
        {"ZMBV every 3", platform::kFourccZMBV, 3},
        {"MPEG-4 Part 2 every 4", platform::kFourccFMP4, 4},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TEncoderHarness T(C.FourCC);
        ASSERT_NE(T.H, nullptr);
        g_object_set(T.H->element, "key-frame-interval", C.Interval, nullptr);
        gst_harness_set_src_caps_str(T.H, kBgr64x48);
        ASSERT_EQ(PushFrames(T.H, 0, 10), GST_FLOW_OK);
        ASSERT_TRUE(gst_harness_push_event(T.H, gst_event_new_eos()));
        const TPackets Out = PullAll(T.H);
        ASSERT_EQ(Out.Keys.size(), 10u);
        // Key frames must fall exactly on multiples of the interval: for 3, frames 0, 3, 6 and 9,
        // with every other frame a delta.
        for (std::size_t N = 0; N < Out.Keys.size(); ++N)
            EXPECT_EQ(Out.Keys[N], N % std::size_t(C.Interval) == 0) << "frame " << N;
    }
}

// A value set while a sequence runs waits for the next one, which a forced
// key unit opens; the caps' frame rate and a 15-bit input reach the stream.
TEST(CodecEncoderElement, PropertiesAreReadWhenASequenceOpens)
{
    TEncoderHarness T(platform::kFourccMJPG);
    ASSERT_NE(T.H, nullptr);
    // Quality 500 applies when the first frame opens the sequence.
    g_object_set(T.H->element, "quality", 500, nullptr);
    gst_harness_set_src_caps_str(T.H, kBgr64x48);
    ASSERT_EQ(PushFrames(T.H, 0, 2, true), GST_FLOW_OK);
    // Changed mid-sequence, 9500 must leave frames 2 and 3 unchanged. They match frame 0's size
    // because the still picture repeats.
    g_object_set(T.H->element, "quality", 9500, nullptr);
    ASSERT_EQ(PushFrames(T.H, 2, 2, true), GST_FLOW_OK);
    // The forced key unit opens a new sequence where 9500 is read, so frames 4 and 5 come out
    // larger and equal to each other.
    ASSERT_TRUE(ForceKeyUnit(T.H));
    ASSERT_EQ(PushFrames(T.H, 4, 2, true), GST_FLOW_OK);
    ASSERT_TRUE(gst_harness_push_event(T.H, gst_event_new_eos()));
    const TPackets Out = PullAll(T.H);
    ASSERT_EQ(Out.Sizes.size(), 6u);
    EXPECT_EQ(Out.Sizes[2], Out.Sizes[0]);
    EXPECT_EQ(Out.Sizes[3], Out.Sizes[0]);
    EXPECT_GT(Out.Sizes[4], Out.Sizes[0]);
    EXPECT_EQ(Out.Sizes[5], Out.Sizes[4]);

    TEncoderHarness Rgb15(platform::kFourccZMBV);
    ASSERT_NE(Rgb15.H, nullptr);
    gst_harness_set_src_caps_str(Rgb15.H,
                                 "video/x-raw, format=RGB15, width=32, height=16, framerate=30000/1001");
    // RGB15 takes two bytes per pixel, so one 32x16 frame is 32*16*2 = 1024 bytes, filled with a
    // single byte value.
    constexpr gsize kRgb15Bytes = gsize{32} * 16 * 2;
    GstBuffer* B = gst_buffer_new_allocate(nullptr, kRgb15Bytes, nullptr);
    gst_buffer_memset(B, 0, 0x5a, kRgb15Bytes);
    ASSERT_EQ(gst_harness_push(Rgb15.H, B), GST_FLOW_OK);
    ASSERT_TRUE(gst_harness_push_event(Rgb15.H, gst_event_new_eos()));
    GstCaps* OutCaps = gst_pad_get_current_caps(Rgb15.H->sinkpad);
    ASSERT_NE(OutCaps, nullptr);
    const GstStructure* S = gst_caps_get_structure(OutCaps, 0);
    int Num = 0, Den = 0, W = 0, H = 0;
    EXPECT_TRUE(gst_structure_get_fraction(S, "framerate", &Num, &Den));
    // The 30000/1001 rate must reach the output caps as the exact fraction.
    EXPECT_EQ(Num, 30000);
    EXPECT_EQ(Den, 1001);
    EXPECT_TRUE(gst_structure_get_int(S, "width", &W) && gst_structure_get_int(S, "height", &H));
    EXPECT_EQ(W, 32);
    EXPECT_EQ(H, 16);
    gst_caps_unref(OutCaps);
    // The single frame must give a single packet after EOS.
    EXPECT_EQ(PullAll(Rgb15.H).Sizes.size(), 1u);
}

TEST(CodecEncoderElement, UnknownCodecsAndFailuresEndTheStreamWithAnError)
{
    {
        SCOPED_TRACE("a FOURCC the element has no output format for");
        std::string Error;
        // An unknown FourCC fails at construction, and the error text holds the refusal with the
        // code's four characters.
        EXPECT_FALSE(media::MakeCodecEncoder(platform::makeFourCC('X', 'X', 'X', 'X'), &Error));
        EXPECT_NE(Error.find("refused XXXX"), std::string::npos) << Error;
    }
    struct TCase {
        const char* Name;
        std::uint32_t FourCC; // 0: the element made by its factory alone
        const char* Caps;
        gsize FrameBytes;   // of each frame pushed
        GstFlowReturn Flow; // of the frame pushed last
        const char* Text;
        bool CodecReason; // the codec's own reason follows the message
    };
    // With no codec, or a 2x2 frame MSVC cannot code, the push fails as not negotiated. A 100-byte
    // frame, short of the 32*16*3 = 1536 bytes its caps need, fails as an error. Only the size
    // refusal must carry the codec's reason in the debug text.
    const TCase Cases[] = {
        {"no codec given", 0, "video/x-raw, format=BGR, width=32, height=16, framerate=25/1",
         gsize{32} * 16 * 3, GST_FLOW_NOT_NEGOTIATED, "given no codec", false},
        {"codec refuses the size", platform::kFourccMSVC,
         "video/x-raw, format=BGR, width=2, height=2, framerate=25/1", gsize{2} * 2 * 3,
         GST_FLOW_NOT_NEGOTIATED, "cannot take 2x2 frames", true},
        {"frame shorter than its caps", platform::kFourccZMBV,
         "video/x-raw, format=BGR, width=32, height=16, framerate=25/1", 100, GST_FLOW_ERROR,
         "could not be read", false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TEncoderHarness T(C.FourCC);
        ASSERT_NE(T.H, nullptr);
        // A private bus on the element collects the error message posted with the failed push.
        GstBus* Bus = gst_bus_new();
        gst_element_set_bus(T.H->element, Bus);
        gst_harness_set_src_caps_str(T.H, C.Caps);
        GstFlowReturn Flow = GST_FLOW_OK;
        // At most two frames, stopping at the first failure, so Flow is that of the frame that
        // failed.
        for (int N = 0; N < 2 && Flow == GST_FLOW_OK; ++N) {
            GstBuffer* B = gst_buffer_new_allocate(nullptr, C.FrameBytes, nullptr);
            gst_buffer_memset(B, 0, std::uint8_t(N * 40), C.FrameBytes);
            Flow = gst_harness_push(T.H, B);
        }
        EXPECT_EQ(Flow, C.Flow);
        // Pops without waiting, so the error must already be on the bus when the push returns.
        GstMessage* Message = gst_bus_pop_filtered(Bus, GST_MESSAGE_ERROR);
        ASSERT_NE(Message, nullptr);
        GError* Error = nullptr;
        gchar* Debug = nullptr;
        gst_message_parse_error(Message, &Error, &Debug);
        const std::string Text = Error->message;
        EXPECT_NE(Text.find(C.Text), std::string::npos) << Text;
        if (C.CodecReason) {
            EXPECT_TRUE(Debug != nullptr && *Debug != '\0') << Text;
        }
        g_error_free(Error);
        g_free(Debug);
        gst_message_unref(Message);
        // The bus is detached from the element before the test's own reference is dropped.
        gst_element_set_bus(T.H->element, nullptr);
        gst_object_unref(Bus);
    }
}

// The compression settings (the codec dialog's and the component's) reach the
// element through the encoder-settings table like any encoder's; its codec
// is no part of a stored state.
TEST(CodecEncoderElement, TheCompressionSettingsTableSpeaksItsProperties)
{
    ASSERT_TRUE(media::RegisterMediaElements());
    std::string Error;
    // The sheet is built from the factory's properties. It lists no fourcc property, so no stored
    // sheet carries the codec.
    auto Sheet = media::PropertySheet::ofFactory(media::kCodecEncoderFactory, &Error);
    ASSERT_TRUE(Sheet) << Error;
    EXPECT_EQ(Sheet->find("fourcc"), nullptr);
    const media::EncoderCapabilities Can = media::encoderCapabilities(*Sheet);
    // The element reports all three encoder controls, so the generic table can drive it.
    EXPECT_TRUE(Can.quality && Can.bitRate && Can.keyFrames);
    media::EncoderValues ByQuality;
    ByQuality.quality = 4000;
    ByQuality.keyFrameInterval = 30;
    // Values written through the table appear as the property strings and read back to the same
    // numbers.
    media::applyEncoderValues(*Sheet, ByQuality);
    EXPECT_EQ(Sheet->value("quality"), "4000");
    EXPECT_EQ(Sheet->value("key-frame-interval"), "30");
    const media::EncoderValues Read = media::readEncoderValues(*Sheet);
    EXPECT_EQ(Read.quality, 4000);
    EXPECT_EQ(Read.keyFrameInterval, 30);
    media::EncoderValues ByRate;
    ByRate.bitRate = 640000;
    media::applyEncoderValues(*Sheet, ByRate);
    // A set holding only a bit rate writes the bitrate property.
    EXPECT_EQ(Sheet->value("bitrate"), "640000");
}

// The compressor lists are stored by index: the element that runs listed
// compressors must not become one of them.
TEST(CodecEncoderElement, IsNotAListedCompressor)
{
    ASSERT_TRUE(media::RegisterMediaElements());
    // Checks each enumerated compressor by factory name and prints its friendly name on failure.
    for (const auto& Compressor : media::EnumerateVideoCompressors())
        EXPECT_NE(Compressor.gstFactory, media::kCodecEncoderFactory) << Compressor.friendlyName;
}

} // namespace
