// The encoder element in harnesses: frames of the program's own compressors
// come out in the caps the recording writer takes, decode with libav's
// decoders to the pictures that went in, start on key frames (also where a
// key unit is forced), and codec failures end the stream with an error.
#include "orvex/filters/CodecBridge.h"
#include "platform/media/Compressors.h"
#include "platform/media/EncoderSettings.h"
#include "tests/orvex/filters/ElementTestSupport.h"

#include <gst/check/gstharness.h>
#include <gst/video/video.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace quorvid::orvex::filters::test {
namespace {

// Packs the four characters little-endian, first character in the lowest byte: "MSVC" becomes 'M'
// | 'S'<<8 | 'V'<<16 | 'C'<<24. The array size of 5 lets only four-character literals with their
// terminator through, and the terminator is ignored.
constexpr std::uint32_t FourCC(const char (&T)[5])
{
    // Each character goes through uint8_t first, so a char with its high bit set cannot
    // sign-extend into the upper bytes of the word.
    return std::uint32_t(std::uint8_t(T[0])) | (std::uint32_t(std::uint8_t(T[1])) << 8) |
           (std::uint32_t(std::uint8_t(T[2])) << 16) | (std::uint32_t(std::uint8_t(T[3])) << 24);
}

// A moving picture in BGR: smooth ramps that shift with the frame number.
std::vector<std::uint8_t> PictureBgr(int Width, int Height, int N)
{
    // Tightly packed BGR, three bytes per pixel with no row padding; Psnr indexes these pictures
    // with that same layout later.
    std::vector<std::uint8_t> Bytes(std::size_t(Width) * Height * 3);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
            // The index is built in size_t, so Y * Width cannot overflow int.
            std::uint8_t* P = &Bytes[(std::size_t(Y) * Width + X) * 3];
            // The casts wrap modulo 256, so the ramps repeat: X = 70 at N = 0 gives 280, stored as
            // 24. N moves blue by 8 and red by 16 per frame, so consecutive frames differ and a
            // decoder that repeated a frame would show in the PSNR.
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
    // Info gets the stride and total size GStreamer expects for Format. Packed BGR rows are
    // rounded up to four bytes, so width 65 has stride 196 rather than 195, while BGRx rows are
    // always width * 4.
    gst_video_info_set_format(&Info, Format, guint(Width), guint(Height));
    GstBuffer* B = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&Info), nullptr);
    GstMapInfo Map;
    gst_buffer_map(B, &Map, GST_MAP_WRITE);
    // Zeroing makes the row padding and the unused fourth byte of BGRx deterministic, since the
    // loop below writes only three bytes per pixel.
    std::memset(Map.data, 0, Map.size);
    // Any format other than BGR is stepped as four bytes per pixel, so callers pass only BGR or
    // BGRx.
    const int Bpp = Format == GST_VIDEO_FORMAT_BGR ? 3 : 4;
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X)
            std::memcpy(Map.data + std::size_t(Y) * GST_VIDEO_INFO_PLANE_STRIDE(&Info, 0) +
                            std::size_t(X) * Bpp,
                        &Bgr[(std::size_t(Y) * Width + X) * 3], 3);
    // The buffer is returned with a single reference that the caller owns, and gst_harness_push
    // takes it over.
    gst_buffer_unmap(B, &Map);
    return B;
}

// PSNR of the top-left Width x Height of a decoded BGR frame against Bgr
// (whose rows are FullWidth wide).
double Psnr(const std::vector<std::uint8_t>& Bgr, int FullWidth, GstBuffer* Decoded, int Width, int Height)
{
    GstMapInfo Map;
    // A frame that cannot be mapped scores 0, which fails every MinPsnr check.
    if (!gst_buffer_map(Decoded, &Map, GST_MAP_READ))
        return 0;
    // The decoded BGR rows are taken to be padded to four bytes, as GStreamer lays out packed BGR.
    // Width 40 gives 120 and width 64 gives 192, both unchanged, while 65 would give 196.
    const std::size_t Stride = (std::size_t(Width) * 3 + 3) & ~std::size_t(3);
    double Sum = 0;
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width * 3; ++X) {
            // The decoded row Y is compared with row Y of the original, whose rows are FullWidth *
            // 3 bytes. Only the coded top-left area is compared, so columns and rows the codec
            // cropped off are never counted.
            const double D =
                double(Map.data[std::size_t(Y) * Stride + X]) - Bgr[std::size_t(Y) * FullWidth * 3 + X];
            Sum += D * D;
        }
    gst_buffer_unmap(Decoded, &Map);
    // The mean is taken over every channel sample; for 64x48 that is 64 * 48 * 3 = 9216 values.
    const double Mse = Sum / (double(Width) * Height * 3);
    // An exact match returns the sentinel 99, otherwise 10 * log10(255² / MSE). For example, MSE
    // 65.025 gives 10 * log10(1000) = 30 dB.
    return Mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / Mse);
}

// Each test gets a fresh encoder element in a harness. H stays null if the plugin does not load,
// and Control stays null if there is no element or it does not answer the interface, so tests
// assert on Control before using either.
struct TEncoderHarness {
    GstHarness* H = nullptr;
    IEncoderControl* Control = nullptr;

    TEncoderHarness()
    {
        if (!LoadTorvexPlugin())
            return;
        H = gst_harness_new(kTorvexEncoderFactory);
        if (H != nullptr)
            Control = InterfaceOf<IEncoderControl>(H->element, IID_IEncoderControl);
    }
    // Teardown destroys the harness and its element, after which Control no longer refers to a
    // live element.
    ~TEncoderHarness()
    {
        if (H != nullptr)
            gst_harness_teardown(H);
    }
    // Copying is deleted so the harness is torn down exactly once.
    TEncoderHarness(const TEncoderHarness&) = delete;
    TEncoderHarness& operator=(const TEncoderHarness&) = delete;
};

// Gives an empty string for null caps and frees the string GStreamer allocated, so it can be
// streamed straight into a failure message.
std::string CapsText(GstCaps* Caps)
{
    gchar* Text = Caps != nullptr ? gst_caps_to_string(Caps) : nullptr;
    std::string Out = Text != nullptr ? Text : "";
    g_free(Text);
    return Out;
}

// For each case the element is given one of the program's codecs, fed eight moving frames with a
// key unit forced before frame 5, then its output caps, packet count and key flags are checked,
// and the packets are decoded by libav and compared with the pictures.
TEST(EncoderElement, OwnCompressorsGiveKeyFramedStreamsThatDecodeToTheirPictures)
{
    struct TCase {
        const char* Name;
        std::uint32_t FourCC;
        GstVideoFormat Input;
        int Width, Height;           // frames handed in
        // The coded size is what the encoder announces in its caps. MSVC trims to multiples of 4
        // (66x50 becomes 64x48), and FMP4 trims to even sizes (65x49 becomes 64x48).
        int CodedWidth, CodedHeight; // what the codec takes of them
        const char* OutputCaps;      // caps name the writer takes
        const char* Decoder;
        // A MinPsnr of 99 demands an exact decode, because Psnr returns 99 only when the MSE is
        // zero.
        double MinPsnr; // 99: exact
    };
    const TCase Cases[] = {
        {"MSVC from BGR", FourCC("MSVC"), GST_VIDEO_FORMAT_BGR, 64, 48, 64, 48, "video/x-msvideocodec",
         "avdec_msvideo1", 25},
        // Microsoft Video 1 codes 4x4 blocks: the odd edge is left out.
        {"MSVC from BGRx, cropped", FourCC("MSVC"), GST_VIDEO_FORMAT_BGRx, 66, 50, 64, 48,
         "video/x-msvideocodec", "avdec_msvideo1", 25},
        {"ZMBV from BGRx", FourCC("ZMBV"), GST_VIDEO_FORMAT_BGRx, 40, 30, 40, 30, "video/x-zmbv",
         "avdec_zmbv", 99},
        {"FMP4 from BGR, cropped to even", FourCC("FMP4"), GST_VIDEO_FORMAT_BGR, 65, 49, 64, 48, "video/mpeg",
         "avdec_mpeg4", 25},
    };
    constexpr int kFrames = 8;
    constexpr int kForcedAt = 5;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        // A new harness per case keeps one codec's state and caps out of the next case.
        TEncoderHarness T;
        ASSERT_NE(T.Control, nullptr);
        // The settings are installed before any caps or frames arrive, so the first buffer opens
        // this case's codec.
        const EncoderSettings Settings = OwnCodecEncoderSettings(C.FourCC);
        ASSERT_EQ(T.Control->SetSettings(T.Control, &Settings), TORVEX_S_OK);
        // For example, "video/x-raw, format=BGRx, width=66, height=50, framerate=25/1" for the
        // cropped MSVC case.
        const std::string InCaps = std::string("video/x-raw, format=") + gst_video_format_to_string(C.Input) +
                                   ", width=" + std::to_string(C.Width) +
                                   ", height=" + std::to_string(C.Height) + ", framerate=25/1";
        gst_harness_set_src_caps_str(T.H, InCaps.c_str());
        std::vector<std::vector<std::uint8_t>> Pictures;
        for (int N = 0; N < kFrames; ++N) {
            // The force-key-unit event goes in just before frame 5, so packet 5 must come out as a
            // key frame even though it is not the first.
            if (N == kForcedAt) {
                ASSERT_TRUE(gst_harness_push_event(
                    T.H, gst_video_event_new_downstream_force_key_unit(
                             GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE, TRUE, 0)));
            }
            Pictures.push_back(PictureBgr(C.Width, C.Height, N));
            GstBuffer* B = BufferOf(Pictures.back(), C.Width, C.Height, C.Input);
            // PTS is N/25 s, so frame 5 is at 200 ms, and every frame lasts 40 ms.
            GST_BUFFER_PTS(B) = GstClockTime(N) * GST_SECOND / 25;
            GST_BUFFER_DURATION(B) = GST_SECOND / 25;
            ASSERT_EQ(gst_harness_push(T.H, B), GST_FLOW_OK);
        }
        // EOS drains anything the encoder still holds, so all eight packets can be pulled below.
        ASSERT_TRUE(gst_harness_push_event(T.H, gst_event_new_eos()));

        // The harness sink pad's current caps are what the encoder set on its source pad. This
        // reference is handed to the decoder harness later.
        GstCaps* OutCaps = gst_pad_get_current_caps(T.H->sinkpad);
        ASSERT_NE(OutCaps, nullptr);
        const GstStructure* S = gst_caps_get_structure(OutCaps, 0);
        EXPECT_STREQ(gst_structure_get_name(S), C.OutputCaps) << CapsText(OutCaps);
        int W = 0, H = 0, Num = 0, Den = 0;
        EXPECT_TRUE(gst_structure_get_int(S, "width", &W) && gst_structure_get_int(S, "height", &H));
        EXPECT_EQ(W, C.CodedWidth);
        EXPECT_EQ(H, C.CodedHeight);
        EXPECT_TRUE(gst_structure_get_fraction(S, "framerate", &Num, &Den));
        // The framerate is compared as a ratio, so any fraction equal to 25 passes.
        EXPECT_EQ(Num * 1.0 / Den, 25.0);

        // Every frame comes out once, the first and the forced one as key frames.
        std::vector<GstBuffer*> Packets;
        // try_pull returns null once the queue is empty; the vector owns each packet's reference
        // until it is pushed to the decoder.
        while (GstBuffer* P = gst_harness_try_pull(T.H))
            Packets.push_back(P);
        // Exactly one packet per frame: none dropped, merged or duplicated.
        ASSERT_EQ(Packets.size(), std::size_t(kFrames));
        // A packet without DELTA_UNIT is a key frame.
        EXPECT_FALSE(GST_BUFFER_FLAG_IS_SET(Packets[0], GST_BUFFER_FLAG_DELTA_UNIT));
        EXPECT_FALSE(GST_BUFFER_FLAG_IS_SET(Packets[kForcedAt], GST_BUFFER_FLAG_DELTA_UNIT));

        // libav's decoder reads the stream back to the pictures.
        GstHarness* D = gst_harness_new_parse(
            (std::string(C.Decoder) + " ! videoconvert ! capsfilter caps=video/x-raw,format=BGR").c_str());
        ASSERT_NE(D, nullptr);
        // gst_harness_set_src_caps takes ownership of OutCaps, which is why it is never unreffed
        // here.
        gst_harness_set_src_caps(D, OutCaps); // takes the caps
        // Each push hands that packet's reference to the decoder harness.
        for (std::size_t N = 0; N < Packets.size(); ++N)
            ASSERT_EQ(gst_harness_push(D, Packets[N]), GST_FLOW_OK) << N;
        // EOS drains the decoder so every decoded frame is queued before pulling.
        ASSERT_TRUE(gst_harness_push_event(D, gst_event_new_eos()));
        // Decoded indexes Pictures, which assumes the decoder outputs frames in the order they
        // went in.
        int Decoded = 0;
        while (GstBuffer* Frame = gst_harness_try_pull(D)) {
            // Compared against the uncropped original (rows C.Width wide), but only over the coded
            // CodedWidth x CodedHeight area.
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
        // Every packet must decode to a frame.
        EXPECT_EQ(Decoded, kFrames);
        gst_harness_teardown(D);
    }
}

// A codec of the test's own: it records what it was opened with, and fails
// on request.
struct TFakeCodec {
    // Opened holds a copy of the format of the last Open call.
    TorvexEncoderFormat Opened{};
    // Opens counts calls to Open.
    int Opens = 0;
    // When RefuseOpen is set, Open refuses the session.
    bool RefuseOpen = false;
    // FailAtFrame is the zero-based index of the Encode call that fails; -1 means none fails.
    int FailAtFrame = -1;
    // Frames counts Encode calls that carried a frame.
    int Frames = 0;

    // UserData is the TFakeCodec passed through Settings(). The format is recorded before any
    // refusal, so a test can inspect what a refused open was asked for. A refusal writes its
    // reason into Error and returns no session.
    static void* Open(void* UserData, std::uint32_t FourCC, const TorvexEncoderFormat* Format,
                      TorvexEncoderOutput* Output, char* Error, std::int32_t ErrorSize) noexcept
    {
        auto* Self = static_cast<TFakeCodec*>(UserData);
        Self->Opened = *Format;
        ++Self->Opens;
        if (Self->RefuseOpen) {
            g_strlcpy(Error, "no such size here", gsize(ErrorSize));
            return nullptr;
        }
        *Output = TorvexEncoderOutput{FourCC, Format->Width, Format->Height, 0, nullptr};
        // The session handed back is the codec object itself, so Encode and Close receive Self.
        return Self;
    }
    static std::int32_t Encode(void* Session, const TorvexFrameView* Frame, TorvexPacketSink Sink,
                               void* Context, char* Error, std::int32_t ErrorSize) noexcept
    {
        auto* Self = static_cast<TFakeCodec*>(Session);
        // A null frame is answered with success and no packet.
        if (Frame == nullptr)
            return TORVEX_S_OK;
        // Post-increment compares the count from before this call, so FailAtFrame = 1 fails the
        // second frame and lets the first through.
        if (Self->Frames++ == Self->FailAtFrame) {
            g_strlcpy(Error, "the codec broke", gsize(ErrorSize));
            return TORVEX_E_FAIL;
        }
        const std::uint8_t Byte = 1;
        // Every accepted frame yields a one-byte packet through the element's sink callback.
        Sink(Context, &Byte, 1, 1);
        return TORVEX_S_OK;
    }
    // Close has nothing to release, because the test owns the codec object.
    static void Close(void*) noexcept {}

    // The settings carry a raw pointer to this object, so the codec must outlive the element's use
    // of it; each test keeps it on the stack beside the harness.
    EncoderSettings Settings() { return EncoderSettings{this, FourCC("MSVC"), 0, &Open, &Encode, &Close}; }
};

// The properties are set before caps arrive, and the first buffer must open the codec once with
// the caps' geometry, RGB15 as fgf_RGB555, the exact framerate fraction and the three property
// values.
TEST(EncoderElement, PropertiesReachTheCodecWhenASequenceOpens)
{
    TEncoderHarness T;
    ASSERT_NE(T.Control, nullptr);
    TFakeCodec Codec;
    const EncoderSettings Settings = Codec.Settings();
    ASSERT_EQ(T.Control->SetSettings(T.Control, &Settings), TORVEX_S_OK);
    g_object_set(T.H->element, "quality", 7500, "bitrate", 640000, "key-frame-interval", 12, nullptr);
    // RGB15 uses two bytes per pixel, so one 32x16 frame is 32 * 16 * 2 = 1024 bytes.
    gst_harness_set_src_caps_str(T.H, "video/x-raw, format=RGB15, width=32, height=16, framerate=30000/1001");
    GstBuffer* B = gst_buffer_new_allocate(nullptr, 32 * 16 * 2, nullptr);
    gst_buffer_memset(B, 0, 0, 32 * 16 * 2);
    ASSERT_EQ(gst_harness_push(T.H, B), GST_FLOW_OK);
    EXPECT_EQ(Codec.Opens, 1);
    EXPECT_EQ(Codec.Opened.Width, 32);
    EXPECT_EQ(Codec.Opened.Height, 16);
    EXPECT_EQ(Codec.Opened.RGBFormat, fgf_RGB555);
    EXPECT_EQ(Codec.Opened.FrameRateNum, 30000);
    EXPECT_EQ(Codec.Opened.FrameRateDen, 1001);
    EXPECT_EQ(Codec.Opened.Quality, 7500);
    EXPECT_EQ(Codec.Opened.BitRate, 640000);
    EXPECT_EQ(Codec.Opened.KeyFrameInterval, 12);
    // The blocking pull must return the one-byte packet that Encode emitted.
    GstBuffer* Out = gst_harness_pull(T.H);
    ASSERT_NE(Out, nullptr);
    EXPECT_EQ(gst_buffer_get_size(Out), 1u);
    gst_buffer_unref(Out);
}

TEST(EncoderElement, RefusedSettingsAndFailingCodecsEndTheStreamWithAnError)
{
    {
        // SetSettings is checked with an unknown FourCC, settings without an Encode function, and
        // a null pointer.
        SCOPED_TRACE("settings the element cannot run");
        TEncoderHarness T;
        ASSERT_NE(T.Control, nullptr);
        TFakeCodec Codec;
        EncoderSettings Unknown = Codec.Settings();
        Unknown.FourCC = FourCC("XXXX");
        EXPECT_EQ(T.Control->SetSettings(T.Control, &Unknown), TORVEX_E_INVALIDARG);
        EncoderSettings NoFunctions = Codec.Settings();
        NoFunctions.Encode = nullptr;
        EXPECT_EQ(T.Control->SetSettings(T.Control, &NoFunctions), TORVEX_E_INVALIDARG);
        EXPECT_EQ(T.Control->SetSettings(T.Control, nullptr), TORVEX_E_POINTER);
    }
    struct TCase {
        const char* Name;
        bool SetCodec;
        bool RefuseOpen;
        int FailAtFrame;
        // Flow is the result of the last push, since the loop stops at the first failure.
        GstFlowReturn Flow; // of the frame pushed last
        const char* Text;
    };
    // With no codec, or with a refused open, the first frame fails negotiation. With FailAtFrame 1
    // the first frame encodes and the second returns GST_FLOW_ERROR.
    const TCase Cases[] = {
        {"no codec given", false, false, -1, GST_FLOW_NOT_NEGOTIATED, "given no codec"},
        {"codec refuses the size", true, true, -1, GST_FLOW_NOT_NEGOTIATED, "cannot take 32x16 frames"},
        {"codec fails on a frame", true, false, 1, GST_FLOW_ERROR, "could not be encoded"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TEncoderHarness T;
        ASSERT_NE(T.Control, nullptr);
        TFakeCodec Codec;
        Codec.RefuseOpen = C.RefuseOpen;
        Codec.FailAtFrame = C.FailAtFrame;
        if (C.SetCodec) {
            const EncoderSettings Settings = Codec.Settings();
            ASSERT_EQ(T.Control->SetSettings(T.Control, &Settings), TORVEX_S_OK);
        }
        // The element gets a bus of its own, so the error it posts can be popped synchronously
        // below without a running pipeline.
        GstBus* Bus = gst_bus_new();
        gst_element_set_bus(T.H->element, Bus);
        gst_harness_set_src_caps_str(T.H, "video/x-raw, format=BGR, width=32, height=16, framerate=25/1");
        GstFlowReturn Flow = GST_FLOW_OK;
        // The loop stops at the first flow that is not OK.
        for (int N = 0; N < 2 && Flow == GST_FLOW_OK; ++N)
            Flow = gst_harness_push(T.H, BufferOf(PictureBgr(32, 16, N), 32, 16, GST_VIDEO_FORMAT_BGR));
        EXPECT_EQ(Flow, C.Flow);
        // The pop does not wait, so the error message must already be on the bus by the time the
        // failing push has returned.
        GstMessage* Message = gst_bus_pop_filtered(Bus, GST_MESSAGE_ERROR);
        ASSERT_NE(Message, nullptr);
        GError* Error = nullptr;
        gchar* Debug = nullptr;
        gst_message_parse_error(Message, &Error, &Debug);
        // The expected text may sit in the message or in the debug string, so both are searched.
        const std::string Text = std::string(Error->message) + " | " + (Debug ? Debug : "");
        EXPECT_NE(Text.find(C.Text), std::string::npos) << Text;
        // A refused open must pass the codec's own reason through into the error.
        if (C.RefuseOpen) {
            EXPECT_NE(Text.find("no such size here"), std::string::npos) << Text;
        }
        g_error_free(Error);
        g_free(Debug);
        gst_message_unref(Message);
        // The element's hold on Bus is removed before the test drops its own reference.
        gst_element_set_bus(T.H->element, nullptr);
        gst_object_unref(Bus);
    }
}

// The compression settings (the codec dialog's and the component's) reach the
// element through the encoder-settings table like any encoder's.
TEST(EncoderElement, TheCompressionSettingsTableSpeaksItsProperties)
{
    namespace media = quorvid::platform::media;
    ASSERT_TRUE(LoadTorvexPlugin());
    std::string Error;
    // A property sheet is built from the encoder's registered factory; Error explains a failure.
    auto Sheet = media::PropertySheet::ofFactory(kTorvexEncoderFactory, &Error);
    ASSERT_TRUE(Sheet) << Error;
    // The capabilities are derived from the sheet's properties, and all three must be present.
    const media::EncoderCapabilities Can = media::encoderCapabilities(*Sheet);
    EXPECT_TRUE(Can.quality && Can.bitRate && Can.keyFrames);
    media::EncoderValues ByQuality;
    ByQuality.quality = 4000;
    ByQuality.keyFrameInterval = 30;
    // Applying values writes them as property strings, which readEncoderValues then reads back as
    // numbers.
    media::applyEncoderValues(*Sheet, ByQuality);
    EXPECT_EQ(Sheet->value("quality"), "4000");
    EXPECT_EQ(Sheet->value("key-frame-interval"), "30");
    const media::EncoderValues Read = media::readEncoderValues(*Sheet);
    EXPECT_EQ(Read.quality, 4000);
    EXPECT_EQ(Read.keyFrameInterval, 30);
    media::EncoderValues ByRate;
    ByRate.bitRate = 640000;
    // A second application sets the bitrate through the same table.
    media::applyEncoderValues(*Sheet, ByRate);
    EXPECT_EQ(Sheet->value("bitrate"), "640000");
}

// The compressor lists are stored by index: the element that runs listed
// compressors must not become one of them once its plugin is loaded.
TEST(EncoderElement, IsNotAListedCompressor)
{
    ASSERT_TRUE(LoadTorvexPlugin());
    // Every enumerated compressor is compared with the encoder's factory name, and the friendly
    // name identifies any that match.
    for (const auto& Compressor : quorvid::platform::media::EnumerateVideoCompressors())
        EXPECT_NE(Compressor.gstFactory, kTorvexEncoderFactory) << Compressor.friendlyName;
}

} // namespace
} // namespace quorvid::orvex::filters::test
