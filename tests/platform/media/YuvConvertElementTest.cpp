// The planar YUV converter on small pictures through a GstHarness: each
// packed layout's byte order read right (a red and a white block) into I420
// and Y444, odd sizes whose last column and row have no partner, and I420 and
// Y444 passed through untouched.
#include "platform/media/YuvConvertElement.h"
#include "platform/media/GraphElements.h"

#include <gst/check/gstharness.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

namespace media = quorvid::platform::media;

namespace {

// Expected Y, U and V of one colour; ExpectBlock compares each of them within 2, so rounding in
// the converter does not fail a test.
struct TYuv {
    int Y, U, V;
};
// BT.601 studio range.
constexpr TYuv kRed{81, 90, 240};
constexpr TYuv kWhite{235, 128, 128};

// A harness of the converter whose output format is set by the sink caps and whose input is
// described by In. The destructor tears the harness down, and copying is deleted so that happens
// once.
struct THarness {
    GstHarness* H = nullptr;
    GstVideoInfo In{};
    explicit THarness(const std::string& Caps, const char* Output = "I420")
    {
        H = gst_harness_new(media::kYuvConvertFactory);
        // Only the format is fixed here; the output's width and height come from negotiation with
        // the source caps.
        gst_harness_set_sink_caps_str(H, (std::string("video/x-raw, format=(string)") + Output).c_str());
        gst_harness_set_src_caps_str(H, Caps.c_str());
        GstCaps* C = gst_caps_from_string(Caps.c_str());
        // In is parsed from the same caps string the harness announces, so Picture builds buffers
        // whose size and strides match what the element expects.
        gst_video_info_from_caps(&In, C);
        gst_caps_unref(C);
    }
    ~THarness() { gst_harness_teardown(H); }
    THarness(const THarness&) = delete;
    THarness& operator=(const THarness&) = delete;

    // A picture whose pixel (X, Y) is written by Fill into its bytes.
    GstBuffer* Picture(const std::function<void(std::uint8_t*, int, int)>& Fill)
    {
        // The caller owns the returned buffer; gst_harness_push takes that reference.
        GstBuffer* B = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&In), nullptr);
        GstVideoFrame F;
        EXPECT_TRUE(gst_video_frame_map(&F, &In, B, GST_MAP_WRITE));
        // For packed layouts every component lives in plane 0, so this pixel stride is the step
        // between pixels. Fill gets each pixel's first byte: 3 bytes apart for BGR, 4 for BGRx, 2
        // for RGB16 and for YUY2, where each pixel has its luma and one chroma byte.
        const int Bytes = GST_VIDEO_INFO_COMP_PSTRIDE(&In, 0);
        for (int Y = 0; Y < GST_VIDEO_INFO_HEIGHT(&In); ++Y)
            for (int X = 0; X < GST_VIDEO_INFO_WIDTH(&In); ++X)
                Fill(static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&F, 0)) +
                         Y * GST_VIDEO_FRAME_PLANE_STRIDE(&F, 0) + X * Bytes,
                     X, Y);
        // Unmapped before returning so the buffer is not still mapped when it is pushed.
        gst_video_frame_unmap(&F);
        return B;
    }
};

// Reads a planar picture (I420 or Y444) the element put out.
struct TPlanar {
    // Info comes from the sink pad's current caps, so it describes the format the element actually
    // negotiated, which the tests compare with the one asked for.
    GstVideoInfo Info{};
    GstVideoFrame Frame{};
    GstBuffer* Buffer = nullptr;
    TPlanar(GstHarness* H, GstBuffer* Out) : Buffer(Out)
    {
        GstCaps* Caps = gst_pad_get_current_caps(H->sinkpad);
        EXPECT_TRUE(Caps && gst_video_info_from_caps(&Info, Caps));
        gst_caps_unref(Caps);
        EXPECT_TRUE(gst_video_frame_map(&Frame, &Info, Buffer, GST_MAP_READ));
    }
    // The frame is unmapped before the buffer it maps is released.
    ~TPlanar()
    {
        gst_video_frame_unmap(&Frame);
        gst_buffer_unref(Buffer);
    }
    TPlanar(const TPlanar&) = delete;
    TPlanar& operator=(const TPlanar&) = delete;
    // X and Y are in the plane's own grid; for I420's chroma planes that is the half-size block
    // grid, so At(1, 1, 0) is the U of pixels (2..3, 0..1).
    int At(int Plane, int X, int Y) const
    {
        return static_cast<const std::uint8_t*>(
            GST_VIDEO_FRAME_PLANE_DATA(&Frame, Plane))[Y * GST_VIDEO_FRAME_PLANE_STRIDE(&Frame, Plane) + X];
    }
    // Every pixel of the 2x2 block at (ChromaX, ChromaY) of I420's chroma
    // grid, and its chroma (each pixel's own in Y444).
    void ExpectBlock(int ChromaX, int ChromaY, TYuv Expected) const
    {
        // In Y444 each pixel has its own chroma, so all three planes are checked per pixel.
        if (GST_VIDEO_INFO_FORMAT(&Info) == GST_VIDEO_FORMAT_Y444) {
            // The bounds stop at the picture's edge. In a 5x3 picture, block (2, 1) covers only
            // pixel (4, 2).
            for (int Y = 2 * ChromaY; Y < 2 * ChromaY + 2 && Y < GST_VIDEO_INFO_HEIGHT(&Info); ++Y)
                for (int X = 2 * ChromaX; X < 2 * ChromaX + 2 && X < GST_VIDEO_INFO_WIDTH(&Info); ++X) {
                    EXPECT_NEAR(At(0, X, Y), Expected.Y, 2) << "luma at " << X << "," << Y;
                    EXPECT_NEAR(At(1, X, Y), Expected.U, 2) << "U at " << X << "," << Y;
                    EXPECT_NEAR(At(2, X, Y), Expected.V, 2) << "V at " << X << "," << Y;
                }
            return;
        }
        // In I420 luma is checked per pixel, but there is one U and V per block.
        for (int Y = 2 * ChromaY; Y < 2 * ChromaY + 2 && Y < GST_VIDEO_INFO_HEIGHT(&Info); ++Y)
            for (int X = 2 * ChromaX; X < 2 * ChromaX + 2 && X < GST_VIDEO_INFO_WIDTH(&Info); ++X)
                EXPECT_NEAR(At(0, X, Y), Expected.Y, 2) << "luma at " << X << "," << Y;
        EXPECT_NEAR(At(1, ChromaX, ChromaY), Expected.U, 2) << "U of block " << ChromaX << "," << ChromaY;
        EXPECT_NEAR(At(2, ChromaX, ChromaY), Expected.V, 2) << "V of block " << ChromaX << "," << ChromaY;
    }
};

// For example, CapsOf("BGR", 4, 2) gives "video/x-raw, format=(string)BGR, width=(int)4,
// height=(int)2, framerate=(fraction)30/1".
std::string CapsOf(const char* Format, int Width, int Height)
{
    return std::string("video/x-raw, format=(string)") + Format + ", width=(int)" + std::to_string(Width) +
           ", height=(int)" + std::to_string(Height) + ", framerate=(fraction)30/1";
}

class YuvConvert : public ::testing::Test {
protected:
    // Each test first needs the element factory registered; ASSERT stops the test if that fails.
    void SetUp() override { ASSERT_TRUE(media::RegisterMediaElements()); }
};

// Red and white in each layout's byte order: {red bytes, white bytes}.
struct TLayout {
    const char* Format;
    std::vector<std::uint8_t> Red;
    std::vector<std::uint8_t> White;
};

TEST_F(YuvConvert, EveryPackedLayoutIsReadInItsOwnByteOrder)
{
    const std::vector<TLayout> Layouts{
        {"BGR", {0, 0, 255}, {255, 255, 255}},        {"RGB", {255, 0, 0}, {255, 255, 255}},
        {"BGRx", {0, 0, 255, 0}, {255, 255, 255, 0}}, {"BGRA", {0, 0, 255, 255}, {255, 255, 255, 255}},
        {"RGBx", {255, 0, 0, 0}, {255, 255, 255, 0}}, {"RGBA", {255, 0, 0, 255}, {255, 255, 255, 255}},
        {"xRGB", {0, 255, 0, 0}, {0, 255, 255, 255}}, {"ARGB", {255, 255, 0, 0}, {255, 255, 255, 255}},
        {"xBGR", {0, 0, 0, 255}, {0, 255, 255, 255}}, {"ABGR", {255, 0, 0, 255}, {255, 255, 255, 255}},
        {"RGB16", {0x00, 0xF8}, {0xFF, 0xFF}}, // 5-6-5 in a little-endian word
        {"RGB15", {0x00, 0x7C}, {0xFF, 0x7F}}, // x-5-5-5
    };
    for (const auto& L : Layouts)
        for (const char* Output : {"I420", "Y444"}) {
            SCOPED_TRACE(std::string(L.Format) + " to " + Output);
            // Asked first, so a conversion the element lacks fails here rather than as a
            // negotiation error on push.
            ASSERT_TRUE(media::YuvConvertMakes(L.Format, Output));
            // Red on the left 2x2 block, white on the right.
            THarness T(CapsOf(L.Format, 4, 2), Output);
            // Y is ignored: columns 0 and 1 are red and columns 2 and 3 are white, so no 2x2 block
            // mixes colours and chroma averaging cannot move the expected values.
            GstBuffer* In = T.Picture([&](std::uint8_t* P, int X, int) {
                const auto& Bytes = X < 2 ? L.Red : L.White;
                std::copy(Bytes.begin(), Bytes.end(), P);
            });
            ASSERT_EQ(gst_harness_push(T.H, In), GST_FLOW_OK);
            TPlanar Out(T.H, gst_harness_pull(T.H));
            EXPECT_EQ(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&Out.Info)), std::string(Output));
            Out.ExpectBlock(0, 0, kRed);
            Out.ExpectBlock(1, 0, kWhite);
        }
}

TEST_F(YuvConvert, PackedYuvKeepsItsLumaAndAveragesChromaOverTwoRows)
{
    for (const char* Format : {"YUY2", "UYVY"}) {
        SCOPED_TRACE(Format);
        THarness T(CapsOf(Format, 4, 2));
        // YUY2 is Y0 U Y1 V and UYVY is U Y0 V Y1, so each pixel's pair has its luma first only in
        // YUY2.
        const bool LumaFirst = std::string(Format) == "YUY2";
        GstBuffer* In = T.Picture([&](std::uint8_t* P, int X, int Y) {
            // Each pixel's two bytes: its luma and, by column, U or V.
            const std::uint8_t Luma = static_cast<std::uint8_t>(16 + 10 * X + 50 * Y);
            // Even columns carry U and odd ones V: row 0 has U 100 and V 160, row 1 has 120 and
            // 180. Averaged over the two rows, block (0, 0) gets U 110 and V 170, as checked
            // below.
            const std::uint8_t Chroma = static_cast<std::uint8_t>(X % 2 == 0 ? 100 + 20 * Y : 160 + 20 * Y);
            P[LumaFirst ? 0 : 1] = Luma;
            P[LumaFirst ? 1 : 0] = Chroma;
        });
        ASSERT_EQ(gst_harness_push(T.H, In), GST_FLOW_OK);
        TPlanar Out(T.H, gst_harness_pull(T.H));
        // Luma must come through exactly; for example, pixel (3, 1) is 16 + 30 + 50 = 96.
        for (int Y = 0; Y < 2; ++Y)
            for (int X = 0; X < 4; ++X)
                EXPECT_EQ(Out.At(0, X, Y), 16 + 10 * X + 50 * Y) << X << "," << Y;
        EXPECT_NEAR(Out.At(1, 0, 0), 110, 1);
        EXPECT_NEAR(Out.At(2, 0, 0), 170, 1);
    }
}

TEST_F(YuvConvert, OddSizesConvertTheLastColumnAndRowToo)
{
    // 5x3: the last column and row have no partner in their 2x2 block. Red
    // everywhere but the last column and row, which are white.
    for (const char* Output : {"I420", "Y444"}) {
        SCOPED_TRACE(Output);
        THarness T(CapsOf("BGR", 5, 3), Output);
        GstBuffer* In = T.Picture([](std::uint8_t* P, int X, int Y) {
            // Bytes are in BGR order: edge pixels become 255, 255, 255 (white), all others 0, 0,
            // 255 (red).
            const bool Edge = X == 4 || Y == 2;
            P[0] = Edge ? 255 : 0;
            P[1] = Edge ? 255 : 0;
            P[2] = 255;
        });
        ASSERT_EQ(gst_harness_push(T.H, In), GST_FLOW_OK);
        TPlanar Out(T.H, gst_harness_pull(T.H));
        EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&Out.Info), 5);
        EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&Out.Info), 3);
        // Blocks (0, 0) and (1, 0) hold only red pixels and block (2, 1) is the lone white pixel
        // (4, 2). Blocks that mix the two colours are left to the luma checks of the last row and
        // column.
        Out.ExpectBlock(0, 0, kRed);
        Out.ExpectBlock(1, 0, kRed);
        Out.ExpectBlock(2, 1, kWhite);
        for (int X = 0; X < 5; ++X)
            EXPECT_NEAR(Out.At(0, X, 2), kWhite.Y, 2) << "last row, column " << X;
        for (int Y = 0; Y < 3; ++Y)
            EXPECT_NEAR(Out.At(0, 4, Y), kWhite.Y, 2) << "last column, row " << Y;
    }
}

TEST_F(YuvConvert, PlanarPicturesPassThroughAndOtherFormatsAreRefused)
{
    for (const char* Format : {"I420", "Y444"}) {
        SCOPED_TRACE(Format);
        THarness T(CapsOf(Format, 4, 2), Format);
        GstBuffer* In = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&T.In), nullptr);
        gst_buffer_memset(In, 0, 0x42, GST_VIDEO_INFO_SIZE(&T.In));
        // The extra reference keeps In alive, so its pointer can be compared with the pulled
        // buffer: in passthrough the same buffer object comes out.
        ASSERT_EQ(gst_harness_push(T.H, gst_buffer_ref(In)), GST_FLOW_OK);
        GstBuffer* Out = gst_harness_pull(T.H);
        EXPECT_EQ(Out, In);
        // One reference is dropped for the pulled buffer and one for the extra taken at the push.
        gst_buffer_unref(Out);
        gst_buffer_unref(In);
    }

    // Packed YUV has no way to Y444 here, and NV12 is not read at all.
    EXPECT_TRUE(media::YuvConvertMakes("YUY2", "I420"));
    EXPECT_FALSE(media::YuvConvertMakes("YUY2", "Y444"));
    EXPECT_FALSE(media::YuvConvertMakes("NV12", "I420"));
    EXPECT_FALSE(media::YuvConvertMakes("", "I420"));
    EXPECT_FALSE(media::YuvConvertMakes("BGR", "NV12"));
    // No sink caps are set. The source caps announce NV12, which the element refuses, so pushing
    // even a correctly sized 4x2 NV12 buffer (8 luma bytes plus 4 chroma bytes) ends as
    // not-negotiated.
    GstHarness* H = gst_harness_new(media::kYuvConvertFactory);
    gst_harness_set_src_caps_str(H, CapsOf("NV12", 4, 2).c_str());
    GstBuffer* Nv12 = gst_buffer_new_allocate(nullptr, 12, nullptr);
    EXPECT_EQ(gst_harness_push(H, Nv12), GST_FLOW_NOT_NEGOTIATED);
    gst_harness_teardown(H);
}

} // namespace
