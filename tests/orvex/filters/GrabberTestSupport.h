// What the grabber tests share: the build tree's libtorvex.so loaded into the
// test process, a grabber with its control interface and block, frames copied
// out of buffers, and a plain reference of the picture arithmetic, written
// from the rules (DIB row numbers, one step after the other, 64-bit values),
// not from the library's code.
#pragma once

#include "orvex/filters/Torvex.h"

#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvid::orvex::filters::test {

// The lambda runs once per process, because a function-local static is initialised a single time.
// gst_init runs before the load, and a load error becomes a test failure while false is kept for
// every later call.
inline bool LoadTorvexPlugin()
{
    static const bool Loaded = [] {
        gst_init(nullptr, nullptr);
        GError* Error = nullptr;
        GstPlugin* Plugin = gst_plugin_load_file(TORVEX_LIBRARY, &Error);
        if (Error != nullptr) {
            ADD_FAILURE() << Error->message;
            g_error_free(Error);
        }
        if (Plugin == nullptr)
            return false;
        gst_object_unref(Plugin);
        return true;
    }();
    return Loaded;
}

// Reads the element's "control-interface" property and asks that object for IGrabberControl. If
// the property is null, the result is null.
inline IGrabberControl* ControlOf(GstElement* Element)
{
    gpointer Unknown = nullptr;
    g_object_get(Element, "control-interface", &Unknown, nullptr);
    auto* U = static_cast<TorvexUnknown*>(Unknown);
    return U != nullptr ? static_cast<IGrabberControl*>(U->queryInterface(U, IID_IGrabberControl)) : nullptr;
}

// One grabber element with its interface and block; owns a reference.
struct TGrabber {
    GstElement* Element = nullptr;
    IGrabberControl* Control = nullptr;
    GrabberControlBlock* Block = nullptr;

    // Modify chooses between the modifying and the no-modify grabber factory. A failure at any
    // step leaves the later members null, and Ok() reports that.
    TGrabber(bool Modify, int Kind, const char* Name = nullptr)
    {
        Element =
            gst_element_factory_make(Modify ? kTorvexGrabberFactory : kTorvexGrabberNoModifyFactory, Name);
        if (Element == nullptr)
            return;
        // Takes over the floating reference, so the destructor's unref is what frees the element.
        gst_object_ref_sink(Element);
        Control = ControlOf(Element);
        if (Control != nullptr)
            Control->SetKind(Control, Kind, &Block);
    }
    ~TGrabber()
    {
        if (Element != nullptr)
            gst_object_unref(Element);
    }
    // Copying is deleted because two copies would each unref the same element.
    TGrabber(const TGrabber&) = delete;
    TGrabber& operator=(const TGrabber&) = delete;
    bool Ok() const { return Element != nullptr && Control != nullptr && Block != nullptr; }

    void Publish(const VideoProcessingBlock& P) const { Control->SetVideoProcessing(Control, &P); }
};

// A packed picture: top-down rows of Width * Bpp bytes without padding.
struct TImage {
    int Width = 0;
    int Height = 0;
    int Bpp = 0;
    std::vector<std::uint8_t> Bytes;

    // The offset is computed in size_t so that large pictures cannot overflow int. For example,
    // Y=2 with Width 64 and Bpp 4 gives 512.
    std::uint8_t* Row(int Y) { return Bytes.data() + static_cast<std::size_t>(Y) * Width * Bpp; }
    const std::uint8_t* Row(int Y) const { return Bytes.data() + static_cast<std::size_t>(Y) * Width * Bpp; }
    bool operator==(const TImage&) const = default;
};

// Only the formats the tests use are listed. Any other format counts as 1 byte per pixel.
inline int BppOf(GstVideoFormat Format)
{
    switch (Format) {
    case GST_VIDEO_FORMAT_BGR:
        return 3;
    case GST_VIDEO_FORMAT_BGRx:
        return 4;
    case GST_VIDEO_FORMAT_RGB16:
    case GST_VIDEO_FORMAT_RGB15:
        return 2;
    default:
        return 1;
    }
}

// Plane 0 of a raw RGB buffer, rows unpadded.
inline TImage ImageOf(GstBuffer* Buffer, GstCaps* Caps)
{
    TImage Image;
    GstVideoInfo Info;
    GstVideoFrame Frame;
    if (!gst_video_info_from_caps(&Info, Caps) || !gst_video_frame_map(&Frame, &Info, Buffer, GST_MAP_READ)) {
        ADD_FAILURE() << "not a raw frame";
        return Image;
    }
    Image.Width = GST_VIDEO_FRAME_WIDTH(&Frame);
    Image.Height = GST_VIDEO_FRAME_HEIGHT(&Frame);
    Image.Bpp = BppOf(GST_VIDEO_FRAME_FORMAT(&Frame));
    Image.Bytes.resize(static_cast<std::size_t>(Image.Width) * Image.Height * Image.Bpp);
    const auto* Data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&Frame, 0));
    const int Stride = GST_VIDEO_FRAME_PLANE_STRIDE(&Frame, 0);
    for (int Y = 0; Y < Image.Height; ++Y)
        std::copy_n(Data + static_cast<std::ptrdiff_t>(Y) * Stride, Image.Width * Image.Bpp, Image.Row(Y));
    gst_video_frame_unmap(&Frame);
    return Image;
}

// A buffer laid out as GStreamer lays out Format (rows padded to 4 bytes).
inline GstBuffer* BufferOf(const TImage& Image, GstVideoFormat Format)
{
    GstVideoInfo Info;
    gst_video_info_set_format(&Info, Format, static_cast<guint>(Image.Width),
                              static_cast<guint>(Image.Height));
    // Size and stride come from GstVideoInfo. For example, 3 BGR pixels take 9 bytes, padded to a
    // stride of 12.
    GstBuffer* Buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&Info), nullptr);
    GstVideoFrame Frame;
    gst_video_frame_map(&Frame, &Info, Buffer, GST_MAP_WRITE);
    auto* Data = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&Frame, 0));
    const int Stride = GST_VIDEO_FRAME_PLANE_STRIDE(&Frame, 0);
    for (int Y = 0; Y < Image.Height; ++Y)
        std::copy_n(Image.Row(Y), Image.Width * Image.Bpp, Data + static_cast<std::ptrdiff_t>(Y) * Stride);
    gst_video_frame_unmap(&Frame);
    return Buffer;
}

// --- the reference ---------------------------------------------------------------

inline std::int64_t Clamp255(std::int64_t C)
{
    return C < 0 ? 0 : (C > 255 ? 255 : C);
}

// One pixel through the colour steps, as the rules say them.
inline void ReferencePixel(std::uint8_t* Px, const VideoProcessingBlock& S)
{
    // The bytes are read in memory order, which is blue, green, red.
    std::int64_t B = Px[0], G = Px[1], R = Px[2];
    if (S.InvertColors) {
        R = 255 - R;
        G = 255 - G;
        B = 255 - B;
    }
    if (S.GrayScale) {
        // The weights add up to 256, so grey stays grey. For white, (256 * 255) >> 8 gives 255.
        const std::int64_t Y = (77 * R + 150 * G + 29 * B) >> 8;
        R = G = B = Y;
    }
    // Converts to hue and saturation on a 0–256 scale. For pure red (255, 0, 0): V=255, D=255,
    // Sat=(65280+1)/255=256, and H=(1539*255)/1530=256, which wraps to 0 later.
    if (S.Saturation != 0 || S.Hue != 0) {
        const std::int64_t V = std::max({R, G, B});
        const std::int64_t D = V - std::min({R, G, B});
        std::int64_t Sat = 0;
        std::int64_t H = 0;
        bool Achromatic = false;
        if (V != 0) {
            Sat = (256 * D + (V > 1 ? 1 : 0)) / V;
            if (Sat == 0) {
                Achromatic = true;
            } else if (R == V) {
                H = ((1536 + 3) * D + 256 * (G - B)) / (6 * D);
            } else if (G == V) {
                H = ((512 + 3) * D + 256 * (B - R)) / (6 * D);
            } else {
                H = ((1024 + 3) * D + 256 * (R - G)) / (6 * D);
            }
        }
        // The requested changes are added to the computed saturation and hue. A sum of zero
        // saturation gives grey at V.
        Sat += S.Saturation;
        H += S.Hue;
        if (Sat == 0 || Achromatic) {
            R = G = B = V;
        } else {
            // Wraps the hue into 0–255, negative values included.
            H %= 256;
            if (H < 0)
                H += 256;
            // (6H)>>8 picks one of six sectors, 0 to 5, and F is the position inside that sector.
            // For H=0, Sat=256 and V=255 you get F=0, P=0 and T=0, which gives back (255, 0, 0).
            const std::int64_t F = (6 * H) % 256;
            const std::int64_t P = ((256 - Sat) * V) >> 8;
            const std::int64_t Q = ((65536 - F * Sat) * V) >> 16;
            const std::int64_t T = ((65536 - (256 - F) * Sat) * V) >> 16;
            switch ((6 * H) >> 8) {
            case 0:
                R = V;
                G = T;
                B = P;
                break;
            case 1:
                R = Q;
                G = V;
                B = P;
                break;
            case 2:
                R = P;
                G = V;
                B = T;
                break;
            case 3:
                R = P;
                G = Q;
                B = V;
                break;
            case 4:
                R = T;
                G = P;
                B = V;
                break;
            default:
                R = V;
                G = P;
                B = Q;
                break;
            }
        }
    }
    if (S.Contrast != 0) {
        // M is half the spread between the largest and smallest channel. The product is done in
        // __int128, so a large Contrast cannot overflow. For example, C=200, M=50 and Contrast 64
        // give 200+75=275, which is clamped later.
        const std::int64_t M = (std::max({R, G, B}) - std::min({R, G, B})) >> 1;
        auto Stretch = [&](std::int64_t C) {
            return C + static_cast<std::int64_t>((static_cast<__int128>(C - M) * S.Contrast) >> 7);
        };
        R = Stretch(R);
        G = Stretch(G);
        B = Stretch(B);
    }
    // Brightness is the last step, and clamping happens only at the end, so the steps before it
    // can go outside 0–255.
    R += S.Brightness;
    G += S.Brightness;
    B += S.Brightness;
    Px[0] = static_cast<std::uint8_t>(Clamp255(B));
    Px[1] = static_cast<std::uint8_t>(Clamp255(G));
    Px[2] = static_cast<std::uint8_t>(Clamp255(R));
}

// The whole chain on a top-down picture, done on the DIB's bottom-up rows.
inline TImage Reference(TImage In, const VideoProcessingBlock& S)
{
    // Dib row 0 is the bottom picture row, so every row-based step works in bottom-up order and
    // the result is written back reversed.
    const int H = In.Height;
    const std::size_t RowBytes = static_cast<std::size_t>(In.Width) * In.Bpp;
    std::vector<std::vector<std::uint8_t>> Dib(static_cast<std::size_t>(H));
    for (int R = 0; R < H; ++R)
        Dib[static_cast<std::size_t>(R)].assign(In.Row(H - 1 - R), In.Row(H - 1 - R) + RowBytes);
    // Copies each odd DIB row onto the even row above it. With H=5, rows 2 and 4 are replaced, and
    // row 0 and the last odd row keep their own data.
    if (S.LineDoubling)
        for (int R = 1; R + 1 < H; R += 2)
            Dib[static_cast<std::size_t>(R) + 1] = Dib[static_cast<std::size_t>(R)];
    if (S.FlipVertical)
        std::reverse(Dib.begin(), Dib.end());
    if (S.FlipHorizontal)
        for (auto& Row : Dib)
            for (int L = 0, Rt = In.Width - 1; L < Rt; ++L, --Rt)
                std::swap_ranges(Row.begin() + L * In.Bpp, Row.begin() + (L + 1) * In.Bpp,
                                 Row.begin() + Rt * In.Bpp);
    // Colour steps run only when ColorWorkEnabled is set and the pixels are 3 or 4 bytes. A block
    // built by hand without the flag skips colour even when its values are non-zero.
    if (S.ColorWorkEnabled && (In.Bpp == 3 || In.Bpp == 4))
        for (auto& Row : Dib)
            for (int X = 0; X < In.Width; ++X)
                ReferencePixel(Row.data() + static_cast<std::size_t>(X) * In.Bpp, S);
    for (int R = 0; R < H; ++R)
        std::copy(Dib[static_cast<std::size_t>(R)].begin(), Dib[static_cast<std::size_t>(R)].end(),
                  In.Row(H - 1 - R));
    return In;
}

inline VideoProcessingBlock Settings(std::int32_t Brightness, std::int32_t Contrast, std::int32_t Saturation,
                                     std::int32_t Hue, bool Gray = false, bool Invert = false,
                                     bool Doubling = false, bool MirrorH = false, bool FlipV = false)
{
    VideoProcessingBlock P{};
    P.Brightness = Brightness;
    P.Contrast = Contrast;
    P.Saturation = Saturation;
    P.Hue = Hue;
    P.GrayScale = Gray;
    P.InvertColors = Invert;
    P.LineDoubling = Doubling;
    P.FlipHorizontal = MirrorH;
    P.FlipVertical = FlipV;
    // Only the colour settings set ColorWorkEnabled. Doubling and the flips alone leave it false.
    P.ColorWorkEnabled = Brightness != 0 || Contrast != 0 || Saturation != 0 || Hue != 0 || Gray || Invert;
    return P;
}

} // namespace quorvid::orvex::filters::test
