// The transform: the eight orientations and half size on pictures whose
// every pixel is told apart, compared in picture terms (top row first, as
// seen); what it refuses to negotiate; callback mode; settings changed while
// frames flow.
#include "tests/orvex/filters/ElementTestSupport.h"

#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace quorvid::orvex::filters::test;
namespace media = quorvid::platform::media;

namespace {

// Fixture that loads the plugin before each transform test and stops the test if it cannot.
class Transform : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LoadTorvexPlugin()); }
};

// --- pictures in picture terms ------------------------------------------------------

using TColor = std::array<std::uint8_t, 3>; // B, G, R
// Colours are stored in B, G, R byte order. Each corner gets its own mark so a wrong turn or
// mirror shows as a swapped corner.
constexpr TColor kTopLeft{0, 0, 255};       // red
constexpr TColor kTopRight{0, 255, 0};      // green
constexpr TColor kBottomRight{255, 0, 0};   // blue
constexpr TColor kBottomLeft{255, 255, 255};

// Reads the first three bytes of pixel (X, Y) and ignores a fourth byte. The const_cast lets it
// call Row on a const image.
TColor At(const TImage& I, int X, int Y)
{
    const std::uint8_t* P = const_cast<TImage&>(I).Row(Y) + static_cast<std::size_t>(X) * I.Bpp;
    return {P[0], P[1], P[2]};
}

// Every pixel differs from every other (column in B and the low half of R,
// row in G and the high half of R); the corners carry four marks.
TImage MarkedPicture(int Width, int Height, int Bpp)
{
    // Bytes is sized Width*Height*Bpp, so rows are packed with no padding between them.
    TImage I{Width, Height, Bpp, {}};
    I.Bytes.resize(static_cast<std::size_t>(Width) * Height * Bpp);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
            std::uint8_t* P = I.Row(Y) + static_cast<std::size_t>(X) * Bpp;
            P[0] = static_cast<std::uint8_t>(X);
            P[1] = static_cast<std::uint8_t>(Y);
            // For pixel (300, 5): B = 300 & 0xFF = 44, G = 5, R = ((300 >> 8) & 0xF) | ((5 >> 8)
            // << 4) = 1. The high bits matter only for sizes above 256, such as 321x241.
            P[2] = static_cast<std::uint8_t>(((X >> 8) & 0xF) | ((Y >> 8) << 4));
            // With four bytes per pixel the padding byte varies too (X + Y), so it cannot pass as
            // a constant.
            if (Bpp == 4)
                P[3] = static_cast<std::uint8_t>(X + Y);
        }
    // Mark writes only three bytes, so in BGRx a corner's fourth byte keeps its X + Y value.
    auto Mark = [&](int X, int Y, const TColor& C) {
        std::copy(C.begin(), C.end(), I.Row(Y) + static_cast<std::size_t>(X) * Bpp);
    };
    Mark(0, 0, kTopLeft);
    Mark(Width - 1, 0, kTopRight);
    Mark(Width - 1, Height - 1, kBottomRight);
    Mark(0, Height - 1, kBottomLeft);
    return I;
}

// A quarter turn clockwise: the left column becomes the top row.
TImage TurnClockwise(const TImage& In)
{
    // Width and height swap. Input (X, Y) lands in output row X, column Height-1-Y. On an 8x6
    // input, bottom-left (0, 5) goes to (0, 0), the top-left of the 6x8 output, as the rt_90_deg
    // row of kCorners expects.
    TImage Out{In.Height, In.Width, In.Bpp, std::vector<std::uint8_t>(In.Bytes.size())};
    for (int Y = 0; Y < In.Height; ++Y)
        for (int X = 0; X < In.Width; ++X)
            std::memcpy(Out.Row(X) + static_cast<std::size_t>(In.Height - 1 - Y) * In.Bpp,
                        const_cast<TImage&>(In).Row(Y) + static_cast<std::size_t>(X) * In.Bpp, In.Bpp);
    return Out;
}

TImage MirrorLeftRight(const TImage& In)
{
    // Starts as a copy so the size and Bpp carry over. Each pixel then moves to column Width-1-X
    // in the same row.
    TImage Out = In;
    for (int Y = 0; Y < In.Height; ++Y)
        for (int X = 0; X < In.Width; ++X)
            std::memcpy(Out.Row(Y) + static_cast<std::size_t>(In.Width - 1 - X) * In.Bpp,
                        const_cast<TImage&>(In).Row(Y) + static_cast<std::size_t>(X) * In.Bpp, In.Bpp);
    return Out;
}

// rt_0_deg .. rt_270_deg turn clockwise; the mirrored ones mirror first.
TImage Oriented(TImage In, int Rotation)
{
    // The enumerators count 0 to 7 (kCorners is indexed by them), so mirrored values are the top
    // four. For example, rt_90_deg_mirror mirrors and then turns 5 % 4 = 1 time.
    if (Rotation >= rt_0_deg_mirror)
        In = MirrorLeftRight(In);
    for (int K = 0; K < Rotation % 4; ++K)
        In = TurnClockwise(In);
    return In;
}

TImage Halved(const TImage& In)
{
    // Integer halving: 13x9 becomes 6x4. Pixels come from even rows and even columns, so 13x9
    // reads rows 0, 2, 4, 6 and columns 0 to 10.
    TImage Out{In.Width / 2, In.Height / 2, In.Bpp, {}};
    for (int Y = 0; Y < Out.Height; ++Y)
        for (int X = 0; X < Out.Width; ++X) {
            const std::uint8_t* P =
                const_cast<TImage&>(In).Row(2 * Y) + static_cast<std::size_t>(2 * X) * In.Bpp;
            Out.Bytes.insert(Out.Bytes.end(), P, P + In.Bpp);
        }
    return Out;
}

// --- a transform in a harness -------------------------------------------------------

struct THarness {
    GstHarness* H = nullptr;
    ITransformControl* Control = nullptr;

    THarness()
    {
        // The harness links to the element's sink and src pads. If the harness cannot be built,
        // Control stays null and the test checks for that.
        H = gst_harness_new(kTorvexTransformFactory);
        if (H != nullptr)
            Control = InterfaceOf<ITransformControl>(H->element, IID_ITransformControl);
    }
    ~THarness()
    {
        if (H != nullptr)
            gst_harness_teardown(H);
    }
    THarness(const THarness&) = delete;
    THarness& operator=(const THarness&) = delete;

    // Every settings change in these tests must be accepted; refusals are tested directly through
    // Control.
    void Set(const TransformSettings& S) const { ASSERT_EQ(Control->SetSettings(Control, &S), TORVEX_S_OK); }

    GstFlowReturn Push(const TImage& Image, GstVideoFormat Format, GstClockTime Pts = 0) const
    {
        GstBuffer* B = BufferOf(Image, Format);
        GST_BUFFER_PTS(B) = Pts;
        // One frame at the 25/1 rate that CapsOf declares.
        GST_BUFFER_DURATION(B) = GST_SECOND / 25;
        return gst_harness_push(H, B);
    }
    // The next output frame and its caps.
    TImage Pull(GstClockTime* Pts = nullptr) const
    {
        // Returns null if no frame arrives, which is reported as a failure with an empty image.
        GstBuffer* B = gst_harness_pull(H);
        if (B == nullptr) {
            ADD_FAILURE() << "no output frame";
            return {};
        }
        // The harness sinkpad receives the element's output, so its current caps give the output
        // format and size after any turn.
        GstCaps* Caps = gst_pad_get_current_caps(H->sinkpad);
        TImage Image = ImageOf(B, Caps);
        if (Pts != nullptr)
            *Pts = GST_BUFFER_PTS(B);
        gst_caps_unref(Caps);
        gst_buffer_unref(B);
        return Image;
    }
};

std::string CapsOf(GstVideoFormat Format, int Width, int Height)
{
    // CapsOf(BGR, 8, 6) gives "video/x-raw, format=BGR, width=8, height=6, framerate=25/1,
    // pixel-aspect-ratio=1/1".
    return std::string("video/x-raw, format=") + gst_video_format_to_string(Format) +
           ", width=" + std::to_string(Width) + ", height=" + std::to_string(Height) +
           ", framerate=25/1, pixel-aspect-ratio=1/1";
}

TransformSettings Rotated(int Rotation, bool HalfSize = false)
{
    TransformSettings S{};
    S.Rotation = Rotation;
    // Deliberately the wrong way round: the size must follow the rotation.
    S.SwapSize = Rotation % 2 == 1 ? 0 : 1;
    S.HalfSize = HalfSize ? 1 : 0;
    return S;
}

// Covers both byte widths and three sizes: even, odd, and wider than 256 so the high bits in R are
// exercised. Each of the eight orientations runs on a fresh harness, and the output's size,
// corners, every pixel and timestamp are checked.
TEST_F(Transform, EightOrientationsAndHalfSizeInPictureTerms)
{
    // Where each corner mark ends up: top-left, top-right, bottom-right,
    // bottom-left of the output.
    const std::array<std::array<TColor, 4>, 8> kCorners = {{
        {kTopLeft, kTopRight, kBottomRight, kBottomLeft}, // rt_0_deg
        {kBottomLeft, kTopLeft, kTopRight, kBottomRight}, // rt_90_deg: clockwise
        {kBottomRight, kBottomLeft, kTopLeft, kTopRight}, // rt_180_deg
        {kTopRight, kBottomRight, kBottomLeft, kTopLeft}, // rt_270_deg
        {kTopRight, kTopLeft, kBottomLeft, kBottomRight}, // rt_0_deg_mirror
        {kBottomRight, kTopRight, kTopLeft, kBottomLeft}, // rt_90_deg_mirror
        {kBottomLeft, kBottomRight, kTopRight, kTopLeft}, // rt_180_deg_mirror
        {kTopLeft, kBottomLeft, kBottomRight, kTopRight}, // rt_270_deg_mirror
    }};
    struct TSize {
        int Width, Height;
    };
    for (const GstVideoFormat Format : {GST_VIDEO_FORMAT_BGR, GST_VIDEO_FORMAT_BGRx})
        for (const TSize Size : {TSize{8, 6}, TSize{13, 9}, TSize{321, 241}}) {
            const int Bpp = BppOf(Format);
            const TImage Picture = MarkedPicture(Size.Width, Size.Height, Bpp);
            for (int Rotation = rt_0_deg; Rotation <= rt_270_deg_mirror; ++Rotation) {
                SCOPED_TRACE(std::string(gst_video_format_to_string(Format)) + " " +
                             std::to_string(Size.Width) + "x" + std::to_string(Size.Height) + " rotation " +
                             std::to_string(Rotation));
                THarness T;
                ASSERT_NE(T.Control, nullptr);
                T.Set(Rotated(Rotation));
                gst_harness_set_src_caps_str(T.H, CapsOf(Format, Size.Width, Size.Height).c_str());
                ASSERT_EQ(T.Push(Picture, Format, 3 * GST_SECOND), GST_FLOW_OK);
                GstClockTime Pts = 0;
                const TImage Out = T.Pull(&Pts);
                // The timestamp passes through unchanged; only the picture is rearranged.
                EXPECT_EQ(Pts, 3 * GST_SECOND);
                const bool Turned = Rotation % 2 == 1;
                ASSERT_EQ(Out.Width, Turned ? Size.Height : Size.Width);
                ASSERT_EQ(Out.Height, Turned ? Size.Width : Size.Height);
                const auto& C = kCorners[static_cast<std::size_t>(Rotation)];
                EXPECT_EQ(At(Out, 0, 0), C[0]);
                EXPECT_EQ(At(Out, Out.Width - 1, 0), C[1]);
                EXPECT_EQ(At(Out, Out.Width - 1, Out.Height - 1), C[2]);
                EXPECT_EQ(At(Out, 0, Out.Height - 1), C[3]);
                // The corner checks show which orientation went wrong; this comparison catches any
                // inner pixel out of place.
                EXPECT_TRUE(Out == Oriented(Picture, Rotation)) << "some pixel is out of place";
            }

            // Half size: exactly (W div 2) x (H div 2) from the top field's even
            // columns, whatever the rotation says.
            for (const int Rotation : {rt_0_deg, rt_90_deg}) {
                SCOPED_TRACE(std::string("half size ") + gst_video_format_to_string(Format) + " " +
                             std::to_string(Size.Width) + "x" + std::to_string(Size.Height));
                THarness T;
                T.Set(Rotated(Rotation, true));
                gst_harness_set_src_caps_str(T.H, CapsOf(Format, Size.Width, Size.Height).c_str());
                ASSERT_EQ(T.Push(Picture, Format), GST_FLOW_OK);
                const TImage Out = T.Pull();
                EXPECT_EQ(Out.Width, Size.Width / 2);
                EXPECT_EQ(Out.Height, Size.Height / 2);
                EXPECT_TRUE(Out == Halved(Picture));
            }
        }
}

// Each case sets its caps and pushes one 8-pixel-wide, 6-row frame. A refusal shows up as
// not-negotiated on that push. In the cases, 16-bit formats pass only when the frame is neither
// turned, mirrored nor halved; a width of 1 halves to 0; YUY2 needs callback mode; and callback
// mode takes only its declared input subtype.
TEST_F(Transform, RefusesWhatItCannotCarry)
{
    TransformSettings Yuy2Callback{};
    Yuy2Callback.CallbackMode = 1;
    Yuy2Callback.InputSubtype = media::MEDIASUBTYPE_YUY2;
    Yuy2Callback.MediaTypeCallback = [](void*, TorvexNewMediaType* Type) -> std::int32_t {
        // The output caps are handed back as a heap string in the type record.
        Type->Caps = ::strdup("video/x-raw, format=YUY2, width=8, height=6, framerate=25/1");
        return TORVEX_S_OK;
    };
    Yuy2Callback.TransformCallback = [](void*, const TorvexSample*, TorvexSample*) -> std::int32_t {
        return TORVEX_S_OK;
    };
    struct TCase {
        const char* What;
        TransformSettings Settings;
        GstVideoFormat Format;
        int Width;
        bool Accepted;
    };
    const TCase Cases[] = {
        {"RGB565 unrotated", Rotated(rt_0_deg), GST_VIDEO_FORMAT_RGB16, 8, true},
        {"RGB555 unrotated", Rotated(rt_0_deg), GST_VIDEO_FORMAT_RGB15, 8, true},
        {"ARGB32 turned", Rotated(rt_270_deg_mirror), GST_VIDEO_FORMAT_BGRA, 8, true},
        {"RGB565 turned", Rotated(rt_90_deg), GST_VIDEO_FORMAT_RGB16, 8, false},
        {"RGB565 mirrored", Rotated(rt_0_deg_mirror), GST_VIDEO_FORMAT_RGB16, 8, false},
        {"RGB555 halved", Rotated(rt_0_deg, true), GST_VIDEO_FORMAT_RGB15, 8, false},
        {"a width that halves to nothing", Rotated(rt_0_deg, true), GST_VIDEO_FORMAT_BGR, 1, false},
        {"YUV without callback mode", Rotated(rt_0_deg), GST_VIDEO_FORMAT_YUY2, 8, false},
        {"YUY2 in callback mode for YUY2", Yuy2Callback, GST_VIDEO_FORMAT_YUY2, 8, true},
        {"RGB24 in callback mode for YUY2", Yuy2Callback, GST_VIDEO_FORMAT_BGR, 8, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        THarness T;
        T.Set(C.Settings);
        gst_harness_set_src_caps_str(T.H, CapsOf(C.Format, C.Width, 6).c_str());
        TImage Picture{C.Width, 6, BppOf(C.Format), {}};
        // A zeroed frame is enough, since only negotiation is under test.
        Picture.Bytes.resize(static_cast<std::size_t>(C.Width) * 6 * Picture.Bpp);
        GstBuffer* B = nullptr;
        if (C.Format == GST_VIDEO_FORMAT_YUY2) {
            // YUY2 is built by hand at two bytes per pixel, 8*6*2 = 96 bytes, filled with 0x80.
            B = gst_buffer_new_allocate(nullptr, 8 * 6 * 2, nullptr);
            gst_buffer_memset(B, 0, 0x80, 8 * 6 * 2);
        } else {
            B = BufferOf(Picture, C.Format);
        }
        EXPECT_EQ(gst_harness_push(T.H, B), C.Accepted ? GST_FLOW_OK : GST_FLOW_NOT_NEGOTIATED);
    }

    // The same refusal in a pipeline is an error on the bus.
    GstElement* Pipeline = Launch("videotestsrc num-buffers=1 ! video/x-raw,format=RGB16,width=8,height=6 ! "
                                  "torvextransform name=t ! fakesink");
    ASSERT_NE(Pipeline, nullptr);
    auto* Control = InterfaceOf<ITransformControl>(ByName(Pipeline, "t"), IID_ITransformControl);
    const TransformSettings Turn = Rotated(rt_90_deg);
    ASSERT_EQ(Control->SetSettings(Control, &Turn), TORVEX_S_OK);
    gst_element_set_state(Pipeline, GST_STATE_PLAYING);
    const TEnd End = WaitForEnd(Pipeline);
    EXPECT_TRUE(End.Error) << End.Text;
    gst_element_set_state(Pipeline, GST_STATE_NULL);
    gst_object_unref(Pipeline);
}

// Rotations outside 0 to 7 are refused with an invalid-argument result and leave the stored
// settings alone. Null pointers are refused with a pointer error, and reading back returns the
// accepted struct byte for byte, including UserData.
TEST_F(Transform, SettingsAreCheckedAndReadBack)
{
    THarness T;
    TransformSettings S = Rotated(rt_180_deg);
    S.UserData = &T;
    S.InputSubtype = media::MEDIASUBTYPE_RGB24;
    ASSERT_EQ(T.Control->SetSettings(T.Control, &S), TORVEX_S_OK);
    TransformSettings Bad = S;
    for (const std::int32_t Rotation : {-1, 8, 1000}) {
        Bad.Rotation = Rotation;
        EXPECT_EQ(T.Control->SetSettings(T.Control, &Bad), TORVEX_E_INVALIDARG) << Rotation;
    }
    EXPECT_EQ(T.Control->SetSettings(T.Control, nullptr), TORVEX_E_POINTER);
    EXPECT_EQ(T.Control->GetSettings(T.Control, nullptr), TORVEX_E_POINTER);
    TransformSettings Back{};
    ASSERT_EQ(T.Control->GetSettings(T.Control, &Back), TORVEX_S_OK);
    EXPECT_EQ(std::memcmp(&Back, &S, sizeof S), 0);
}

// --- callback mode ------------------------------------------------------------------------

struct TCallbackLog {
    // Number of transform callbacks made so far; each frame makes one, including frames that are
    // dropped or failed.
    int Calls = 0;
    // What the callback returns next; the test changes it to drive drop and failure.
    std::int32_t Result = TORVEX_S_OK;
    std::vector<std::uint8_t> SeenInput;
    // -1 until the first call records the input's start time.
    std::int64_t SeenStart = -1;
};

// In callback mode the element asks MediaTypeCallback for output caps (BGRx 4x3, so 48 bytes) and
// lets TransformCallback fill each frame. The test checks that the callback sees all 96 input
// bytes and the start time, and that its output bytes 0, 1, 2 and so on come out unchanged.
TEST_F(Transform, CallbackModeHandsEachFrameToTheEngine)
{
    THarness T;
    TCallbackLog Log;
    TransformSettings S{};
    S.UserData = &Log;
    S.CallbackMode = 1;
    S.Rotation = rt_90_deg; // callback mode leaves the frame to the engine
    S.InputSubtype = media::MEDIASUBTYPE_YUY2;
    S.MediaTypeCallback = [](void*, TorvexNewMediaType* Type) -> std::int32_t {
        Type->Caps = ::strdup("video/x-raw, format=BGRx, width=4, height=3, framerate=25/1");
        return TORVEX_S_OK;
    };
    S.TransformCallback = [](void* User, const TorvexSample* In, TorvexSample* Out) -> std::int32_t {
        auto* L = static_cast<TCallbackLog*>(User);
        ++L->Calls;
        L->SeenInput.assign(In->Buffer, In->Buffer + In->DataLength);
        L->SeenStart = In->StartTime;
        // Fills the output as a counting pattern so every byte's position can be checked after the
        // push.
        for (std::int32_t I = 0; I < Out->BufferSize; ++I)
            Out->Buffer[I] = static_cast<std::uint8_t>(I);
        return L->Result;
    };
    T.Set(S);
    gst_harness_set_src_caps_str(T.H, "video/x-raw, format=YUY2, width=8, height=6, framerate=25/1");
    auto PushYuy2 = [&](std::uint8_t Fill) {
        GstBuffer* B = gst_buffer_new_allocate(nullptr, 8 * 6 * 2, nullptr);
        gst_buffer_memset(B, 0, Fill, 8 * 6 * 2);
        GST_BUFFER_PTS(B) = GST_SECOND;
        return gst_harness_push(T.H, B);
    };

    ASSERT_EQ(PushYuy2(0x42), GST_FLOW_OK);
    GstBuffer* Out = gst_harness_pull(T.H);
    ASSERT_NE(Out, nullptr);
    GstCaps* Caps = gst_pad_get_current_caps(T.H->sinkpad);
    GstVideoInfo Info;
    ASSERT_TRUE(gst_video_info_from_caps(&Info, Caps));
    EXPECT_EQ(GST_VIDEO_INFO_FORMAT(&Info), GST_VIDEO_FORMAT_BGRx);
    EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&Info), 4);
    gst_caps_unref(Caps);
    EXPECT_EQ(GST_BUFFER_PTS(Out), GST_SECOND);
    GstMapInfo Map;
    ASSERT_TRUE(gst_buffer_map(Out, &Map, GST_MAP_READ));
    ASSERT_EQ(Map.size, 4u * 3u * 4u);
    for (gsize I = 0; I < Map.size; ++I)
        ASSERT_EQ(Map.data[I], static_cast<std::uint8_t>(I));
    gst_buffer_unmap(Out, &Map);
    gst_buffer_unref(Out);
    EXPECT_EQ(Log.SeenInput, std::vector<std::uint8_t>(8 * 6 * 2, 0x42));
    // A timestamp of one second arrives as 10,000,000, so StartTime counts 100-nanosecond units.
    EXPECT_EQ(Log.SeenStart, 10'000'000);

    // S_FALSE drops the frame; a failure stops the stream.
    Log.Result = TORVEX_S_FALSE;
    EXPECT_EQ(PushYuy2(1), GST_FLOW_OK);
    // S_FALSE gives GST_FLOW_OK with nothing queued. A failure result becomes GST_FLOW_ERROR. All
    // three frames reached the callback.
    EXPECT_EQ(gst_harness_buffers_in_queue(T.H), 0u);
    Log.Result = TORVEX_E_FAIL;
    EXPECT_EQ(PushYuy2(2), GST_FLOW_ERROR);
    EXPECT_EQ(Log.Calls, 3);
}

// --- settings changed while frames flow ---------------------------------------------------

TEST_F(Transform, NewSettingsApplyFromTheNextFrame)
{
    // Caps are set once for 8x6. Each new setting must take effect from the next frame. Turned
    // settings make the element send 6x8 caps before that frame, and Pull reads them.
    THarness T;
    T.Set(Rotated(rt_0_deg));
    gst_harness_set_src_caps_str(T.H, CapsOf(GST_VIDEO_FORMAT_BGR, 8, 6).c_str());
    const TImage Picture = MarkedPicture(8, 6, 3);
    // The same size: the next frame is turned at once. Another size: the
    // caps follow before the frame is.
    for (const int Rotation : {rt_0_deg, rt_180_deg, rt_0_deg_mirror, rt_90_deg, rt_270_deg, rt_0_deg}) {
        SCOPED_TRACE(Rotation);
        T.Set(Rotated(Rotation));
        ASSERT_EQ(T.Push(Picture, GST_VIDEO_FORMAT_BGR), GST_FLOW_OK);
        EXPECT_TRUE(T.Pull() == Oriented(Picture, Rotation));
    }
}

} // namespace
