/*
 * Implements the grabber as an in-place GstBaseTransform registered as two types: TorvexGrabber,
 * which may write into frames, and the subclass TorvexGrabberNM, which differs only in its
 * Modifies class flag and its metadata. Each instance carries a heap TGrabberState, created in
 * InstanceInit and published atomically, and a C control table. Through that table the engine sets
 * the kind and receives the GrabberControlBlock, which it then fills with callbacks and flags.
 * Negotiation (TransformCaps, AcceptCaps, SetCaps, ProposeAllocation) limits kinds from
 * GRB_RGBPassThrough upward to raw RGB and records what was accepted. Each buffer then goes from
 * TransformIp into Transform, which acts by kind, reading the block through TorvexLoad and the
 * picture settings under ControlLock.
 */
#include "orvex/filters/GrabberElement.h"

#include "orvex/filters/ElementSupport.h"
#include "orvex/filters/PictureChain.h"
#include "platform/format/Dib.h"
#include "platform/media/HandOver.h"

#include <gst/base/gstbasetransform.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

// A test build overrides it to show that the engine refuses another version.
#ifndef TORVEX_BLOCK_VERSION
#define TORVEX_BLOCK_VERSION 7035
#endif

GST_DEBUG_CATEGORY_STATIC(torvex_grabber_debug);
// GST_CAT_DEFAULT sends every GST_*_OBJECT logging macro below to this grabber category.
#define GST_CAT_DEFAULT torvex_grabber_debug

namespace quorvid::torvex {

namespace {

// Upper bound of the pool a grabber proposes: DibBufferCount comes from the
// engine's block, and a stray value must not reserve gigabytes of frames.
constexpr std::int32_t kMaxDibBuffers = 32;

// One per element, owned by the instance: InstanceInit creates it and Finalize deletes it.
struct TGrabberState {
    // Guards the kind against SetKind, the stored media type and the published
    // picture settings. The streaming thread takes it once per frame, only to
    // copy the settings.
    std::mutex ControlLock;
    // Atomic because SetKind writes it from the engine's thread while the streaming thread reads
    // it for every buffer. A new element starts as GRB_RGB.
    std::atomic<std::int32_t> Kind{GRB_RGB};
    // The engine writes this block directly through the pointer SetKind returns, so the element
    // reads its fields with TorvexLoad.
    GrabberControlBlock Block{};
    VideoProcessingBlock Processing{};
    std::string StoredMediaType;
    bool HasStoredMediaType = false;

    // Streaming thread only (caps events and buffers arrive there).
    std::int64_t SampleCounter = 0;
    // Set in SetCaps only when the accepted caps are one of the allowed RGB formats;
    // ProcessRgbFrame does nothing without it.
    bool HasRgbInfo = false;
    // Raw video let through unconverted (KeepDecoded): frames go to the
    // callback as the decoder made them.
    bool Decoded = false;
    // The accepted RGB caps as video info, used to map frames. It is valid only while HasRgbInfo
    // is set.
    GstVideoInfo Info{};
    std::int32_t RgbFormat = fgf_RGB24;
    std::int32_t BitsPerPixel = 0;
    std::string CapsText;
    // A reference to the accepted caps, replaced on each SetCaps and dropped by the destructor.
    GstCaps* Caps = nullptr;
    std::int32_t MajorType = TORVEX_MAJOR_OTHER;
    bool WarnedUnmappable = false;
    // The accepted caps as video (any raw format), for clearing to black.
    bool HasVideoInfo = false;
    GstVideoInfo AnyVideoInfo{};
    bool SilenceIsMidScale = false; // unsigned 8-bit sound: silence is 128
    // A hold just ended: nothing passes until a frame that needs no other.
    bool WasHeld = false;
    bool WaitForKeyFrame = false;

    // Read by the streaming thread, written where caps are accepted.
    std::atomic<std::uint8_t> IsVideo{1};

    TGrabberState()
    {
        // With DibBufferCount 1 and AcceptAnyRGB 1, an untouched block proposes a one-frame pool
        // and takes RGB24 and RGB32, or all five RGB formats for GRB_RGB. Version is the value
        // CreateGrabber compares.
        Block.DibBufferCount = 1;
        Block.AcceptAnyRGB = 1;
        Block.RGBFormat = fgf_Default;
        Block.Version = TORVEX_BLOCK_VERSION;
    }
    ~TGrabberState()
    {
        if (Caps != nullptr)
            gst_caps_unref(Caps);
    }
};

} // namespace

struct TorvexGrabber {
    // Parent must stay the first member, so the instance pointer also serves as the GObject and
    // GstBaseTransform pointer.
    GstBaseTransform Parent;
    TorvexUnknown Unknown;
    // The engine is given a pointer to this table, and FromControl subtracts the member's offset
    // to get back to the element.
    IGrabberControl Control;
    // Read through StateOf with acquire ordering. It is null when allocation failed and after
    // Finalize.
    TGrabberState* State;
};

struct TorvexGrabberClass {
    GstBaseTransformClass Parent;
    // The subclass's class struct starts as a copy of the parent's, so it inherits TRUE until
    // NoModifyClassInit sets FALSE.
    gboolean Modifies;
};

namespace {

// Set only in ClassInit. The subclass's class init leaves it alone, so both types chain to
// GstBaseTransform's own functions.
GstBaseTransformClass* ParentClass = nullptr;

TGrabberState* StateOf(TorvexGrabber* G)
{
    return __atomic_load_n(&G->State, __ATOMIC_ACQUIRE);
}

enum { PROP_0, PROP_CONTROL_INTERFACE };

TorvexGrabber* Self(gpointer Object)
{
    return static_cast<TorvexGrabber*>(Object);
}

bool Modifies(TorvexGrabber* G)
{
    // The flag lives on the class, so whether frames are mapped writable follows the element's
    // type, not its kind.
    return reinterpret_cast<TorvexGrabberClass*>(G_OBJECT_GET_CLASS(G))->Modifies != FALSE;
}

// --- media types ------------------------------------------------------------------

std::int32_t RgbFormatOf(GstVideoFormat Format)
{
    // GStreamer's BGR and BGRx match the byte order of 24- and 32-bit DIB pixels. Any format
    // outside these five returns -1, which callers treat as not RGB.
    switch (Format) {
    case GST_VIDEO_FORMAT_BGR:
        return fgf_RGB24;
    case GST_VIDEO_FORMAT_BGRx:
        return fgf_RGB32;
    case GST_VIDEO_FORMAT_RGB16:
        return fgf_RGB565;
    case GST_VIDEO_FORMAT_RGB15:
        return fgf_RGB555;
    case GST_VIDEO_FORMAT_RGB8P:
        return fgf_RGB8;
    default:
        return -1;
    }
}

std::int32_t BitsOf(std::int32_t RgbFormat)
{
    // Any format not listed here, fgf_RGB24 included, counts as 24 bits.
    switch (RgbFormat) {
    case fgf_RGB32:
        return 32;
    case fgf_RGB565:
    case fgf_RGB555:
        return 16;
    case fgf_RGB8:
        return 8;
    default:
        return 24;
    }
}

// The raw formats a grabber of kind 7 or 8 takes: RGB24 and RGB32, for kind 8
// also the 16- and 8-bit ones; or, when AcceptAnyRGB is 0, only RGBFormat's.
GstCaps* AllowedRgbCaps(TorvexGrabber* G, std::int32_t Kind)
{
    // The block is read fresh on every call and nothing is cached.
    const GrabberControlBlock& B = StateOf(G)->Block;
    const char* Any7[] = {"BGR", "BGRx"};
    const char* Any8[] = {"BGR", "BGRx", "RGB16", "RGB15", "RGB8P"};
    const char* One = nullptr;
    const char** Formats = nullptr;
    std::size_t Count = 0;
    if (TorvexLoad(B.AcceptAnyRGB) != 0) {
        Formats = Kind == GRB_RGB ? Any8 : Any7;
        Count = Kind == GRB_RGB ? std::size(Any8) : std::size(Any7);
    } else {
        // Example: AcceptAnyRGB 0 with RGBFormat fgf_RGB565 gives only RGB16. An RGBFormat outside
        // these cases leaves One null and Count 0, so only the optional raw-video entry remains,
        // or the caps are empty.
        switch (TorvexLoad(B.RGBFormat)) {
        case fgf_Default:
        case fgf_RGB24:
            One = "BGR";
            break;
        case fgf_RGB32:
            One = "BGRx";
            break;
        case fgf_RGB565:
            One = "RGB16";
            break;
        case fgf_RGB555:
            One = "RGB15";
            break;
        case fgf_RGB8:
            One = "RGB8P";
            break;
        default:
            break;
        }
        Formats = &One;
        Count = One != nullptr ? 1 : 0;
    }
    GstCaps* Caps = gst_caps_new_empty();
    for (std::size_t I = 0; I < Count; ++I)
        gst_caps_append_structure(
            Caps, gst_structure_new("video/x-raw", "format", G_TYPE_STRING, Formats[I], nullptr));
    // After the RGB ones, so that a converter in front that has to convert
    // anyway still picks RGB; one whose input is raw video passes it on.
    if (Kind == GRB_RGB && TorvexLoad(B.KeepDecoded) != 0)
        gst_caps_append_structure(Caps, gst_structure_new_empty("video/x-raw"));
    return Caps;
}

// Whether Format is one of the RGB formats AllowedRgbCaps names.
bool IsAllowedRgb(TorvexGrabber* G, std::int32_t Kind, const GstVideoInfo& Info)
{
    // Formats outside the five RGB ones are never allowed.
    if (RgbFormatOf(GST_VIDEO_INFO_FORMAT(&Info)) < 0)
        return false;
    const GrabberControlBlock& B = StateOf(G)->Block;
    // For every other kind, and for GRB_RGB without KeepDecoded, any of the five RGB formats
    // counts as allowed.
    if (Kind != GRB_RGB || TorvexLoad(B.KeepDecoded) == 0)
        return true;
    // With KeepDecoded the allowed caps end in a bare video/x-raw that would match anything, so
    // the format is compared by name instead. That bare entry has no format field and never
    // matches. Example: AcceptAnyRGB 0, RGBFormat fgf_RGB24 and BGRx caps give false, and SetCaps
    // then treats the stream as decoded.
    GstCaps* Allowed = AllowedRgbCaps(G, Kind);
    bool Found = false;
    const char* Name = gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&Info));
    for (guint I = 0; I < gst_caps_get_size(Allowed) && !Found; ++I)
        Found = g_strcmp0(gst_structure_get_string(gst_caps_get_structure(Allowed, I), "format"), Name) == 0;
    gst_caps_unref(Allowed);
    return Found;
}

std::int32_t MajorTypeOf(GstCaps* Caps)
{
    if (Caps == nullptr || gst_caps_is_empty(Caps) || gst_caps_is_any(Caps))
        return TORVEX_MAJOR_OTHER;
    // Only the first structure decides, and image/ caps count as video.
    const char* Name = gst_structure_get_name(gst_caps_get_structure(Caps, 0));
    if (g_str_has_prefix(Name, "video/") || g_str_has_prefix(Name, "image/"))
        return TORVEX_MAJOR_VIDEO;
    if (g_str_has_prefix(Name, "audio/"))
        return TORVEX_MAJOR_AUDIO;
    return TORVEX_MAJOR_OTHER;
}

// --- samples ----------------------------------------------------------------------

// Runs Use with the buffer's bytes mapped for reading; nothing when they cannot
// be mapped (the sample then passes untouched).
template <class F> void WithMappedSample(GstBuffer* Buffer, std::int64_t Start, std::int64_t Stop, F&& Use)
{
    GstMapInfo Map;
    // When mapping fails the callback is skipped entirely; it is never called with empty data.
    if (!gst_buffer_map(Buffer, &Map, GST_MAP_READ))
        return;
    const TorvexSample Sample = SampleOf(Buffer, Map.data, Map.size, false, Start, Stop);
    Use(Sample, Map);
    gst_buffer_unmap(Buffer, &Map);
}

// --- kinds ------------------------------------------------------------------------

void StoreGeometry(TorvexGrabber* G)
{
    // Example: BitsPerPixel 32 stores BytesPerPixel 4. The stride comes from platform::dibStride
    // and is clamped to G_MAXINT32 to fit the block's 32-bit field.
    TGrabberState& S = *StateOf(G);
    const std::int64_t Stride = platform::dibStride(GST_VIDEO_INFO_WIDTH(&S.Info), S.BitsPerPixel);
    TorvexStore(S.Block.BytesPerPixel, S.BitsPerPixel / 8);
    TorvexStore(S.Block.Stride, static_cast<std::int32_t>(std::min<std::int64_t>(Stride, G_MAXINT32)));
}

TorvexFrameView FrameViewOf(GstVideoFrame& Frame, const TGrabberState& S, bool Writable)
{
    TorvexFrameView V{};
    const int Width = GST_VIDEO_FRAME_WIDTH(&Frame);
    const int Height = GST_VIDEO_FRAME_HEIGHT(&Frame);
    const int Stride = GST_VIDEO_FRAME_PLANE_STRIDE(&Frame, 0);
    V.Data = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&Frame, 0));
    V.Width = Width;
    V.Height = Height;
    V.Stride = Stride;
    V.BitsPerPixel = S.BitsPerPixel;
    V.RGBFormat = S.RgbFormat;
    V.Writable = Writable ? 1 : 0;
    // DataSize runs from the first byte to the last pixel byte and leaves out the last row's
    // padding. For width 641, stride 1924, 24 bits and 480 rows: 1924*479 + 641*3 = 921596 + 1923
    // = 923519.
    const std::int64_t Span = static_cast<std::int64_t>(Stride) * (Height - 1) +
                              static_cast<std::int64_t>(Width) * (S.BitsPerPixel / 8);
    V.DataSize = static_cast<std::int32_t>(std::clamp<std::int64_t>(Span, 0, G_MAXINT32));
    if (S.RgbFormat == fgf_RGB8)
        V.Palette = static_cast<const std::uint32_t*>(GST_VIDEO_FRAME_PLANE_DATA(&Frame, 1));
    V.Header.biWidth = Width;
    // A negative height marks a top-down DIB, which matches GStreamer's layout with the first row
    // first.
    V.Header.biHeight = -Height;
    V.Header.biBitCount = static_cast<std::uint16_t>(S.BitsPerPixel);
    // RGB565 needs BI_BITFIELDS in a DIB header, while 16-bit BI_RGB means 5-5-5.
    V.Header.biCompression = S.RgbFormat == fgf_RGB565 ? platform::BI_BITFIELDS : platform::BI_RGB;
    V.Header.biSizeImage = static_cast<std::uint32_t>(
        std::min<std::int64_t>(platform::dibStride(Width, S.BitsPerPixel) * Height, G_MAXUINT32));
    V.Header.biClrUsed = S.RgbFormat == fgf_RGB8 ? 256 : 0;
    return V;
}

// A frame kept as the decoder made it: handed to the callback read-only, with
// its caps, and nothing of the picture chain (which works on RGB).
void ProcessDecodedFrame(TorvexGrabber* G, GstBuffer* Buffer, std::int64_t Start, std::int64_t Stop)
{
    TGrabberState& S = *StateOf(G);
    // The callback is read before mapping, so a stream without one never pays for a map.
    TorvexFrameCallback Callback = TorvexLoad(S.Block.FrameCallback);
    if (Callback == nullptr)
        return;
    GstVideoFrame Frame;
    // Mapped read-only with AnyVideoInfo, which describes the accepted caps in whatever raw format
    // they have.
    if (!gst_video_frame_map(&Frame, &S.AnyVideoInfo, Buffer, GST_MAP_READ)) {
        // The warning is given once per element; later failures stay silent.
        if (!S.WarnedUnmappable)
            GST_WARNING_OBJECT(G, "a frame could not be mapped; such frames pass unprocessed");
        S.WarnedUnmappable = true;
        return;
    }
    TorvexFrameView View{};
    View.Data = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&Frame, 0));
    View.Width = GST_VIDEO_FRAME_WIDTH(&Frame);
    View.Height = GST_VIDEO_FRAME_HEIGHT(&Frame);
    View.Stride = GST_VIDEO_FRAME_PLANE_STRIDE(&Frame, 0);
    View.RGBFormat = fgf_Decoded;
    // Only plane 0 is described. RGBFormat is just fgf_Decoded, so NativeCaps is what lets the
    // callback interpret the layout.
    View.DataSize = static_cast<std::int32_t>(std::min<gsize>(Frame.map[0].size, G_MAXINT32));
    View.NativeCaps = S.Caps;
    const TorvexSample Sample = SampleOf(Buffer, static_cast<std::uint8_t*>(Frame.map[0].data),
                                         Frame.map[0].size, false, Start, Stop);
    Callback(&S.Block, Start, Stop, &Sample, Sample.DataLength, &View);
    gst_video_frame_unmap(&Frame);
}

void ProcessRgbFrame(TorvexGrabber* G, GstBuffer* Buffer, std::int64_t Start, std::int64_t Stop)
{
    TGrabberState& S = *StateOf(G);
    // SetCaps decides Decoded. Such frames skip the picture chain and the RGB view.
    if (S.Decoded) {
        ProcessDecodedFrame(G, Buffer, Start, Stop);
        return;
    }
    if (!S.HasRgbInfo)
        return;
    // Writable follows the element type, so TOrvexNM maps frames read-only and never applies the
    // picture chain.
    const bool Writable = Modifies(G);
    GstVideoFrame Frame;
    // Mapped with S.Info, the RGB caps recorded in SetCaps, read-write only for the modifying
    // type.
    if (!gst_video_frame_map(&Frame, &S.Info, Buffer, Writable ? GST_MAP_READWRITE : GST_MAP_READ)) {
        if (!S.WarnedUnmappable)
            GST_WARNING_OBJECT(G, "a frame could not be mapped; such frames pass unprocessed");
        S.WarnedUnmappable = true;
        return;
    }
    // The engine may ask for the geometry again by writing 0.
    if (TorvexLoad(S.Block.Stride) == 0)
        StoreGeometry(G);
    VideoProcessingBlock P;
    {
        // Copied under the lock so that SetVideoProcessing can change the settings mid-stream
        // without this frame seeing a half-written set.
        std::lock_guard<std::mutex> Lock(S.ControlLock);
        P = S.Processing;
    }
    if (Writable) {
        const TPlane Plane{static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&Frame, 0)),
                           GST_VIDEO_FRAME_WIDTH(&Frame), GST_VIDEO_FRAME_HEIGHT(&Frame),
                           GST_VIDEO_FRAME_PLANE_STRIDE(&Frame, 0), S.BitsPerPixel / 8};
        // The order is fixed: line doubling, vertical flip, mirror, then colour work. The frame
        // callback below sees the result.
        if (P.LineDoubling != 0)
            DoubleLines(Plane);
        if (P.FlipVertical != 0)
            FlipVertical(Plane);
        if (P.FlipHorizontal != 0)
            MirrorHorizontal(Plane);
        if (P.ColorWorkEnabled != 0)
            ApplyColorWork(Plane, TColorSettings{P.Brightness, P.Contrast, P.Saturation, P.Hue,
                                                 P.GrayScale != 0, P.InvertColors != 0});
    }
    // The callback is read once and called only when set. The view's Writable tells it whether the
    // pixels belong to a writable mapping.
    if (TorvexFrameCallback Callback = TorvexLoad(S.Block.FrameCallback)) {
        TorvexFrameView View = FrameViewOf(Frame, S, Writable);
        const TorvexSample Sample = SampleOf(Buffer, static_cast<std::uint8_t*>(Frame.map[0].data),
                                             Frame.map[0].size, Writable, Start, Stop);
        Callback(&S.Block, Start, Stop, &Sample, Sample.DataLength, &View);
    }
    gst_video_frame_unmap(&Frame);
}

// Zeroes the sample without writing into memory that upstream may still share:
// the buffer gets fresh zeroed memory of the same size.
// Black in the frame's own format: zero bytes are black only in RGB; in YUV
// they are green, so luma gets 16 and chroma 128 (alpha opaque).
void FillBlack(const GstVideoInfo& Info, std::uint8_t* Data, gsize Size)
{
    const GstVideoFormatInfo* Format = Info.finfo;
    // Only YUV formats with 8-bit components get per-component values. Every other format, RGB or
    // deeper YUV, is zeroed.
    if (!GST_VIDEO_FORMAT_INFO_IS_YUV(Format) || GST_VIDEO_FORMAT_INFO_DEPTH(Format, 0) != 8) {
        std::memset(Data, 0, Size);
        return;
    }
    for (guint C = 0; C < GST_VIDEO_FORMAT_INFO_N_COMPONENTS(Format); ++C) {
        // Example: in NV12 the Y plane gets 16 and the interleaved U and V bytes get 128; a format
        // with alpha gets 255 in its alpha component.
        const std::uint8_t Value = C == GST_VIDEO_COMP_Y ? 16 : C == GST_VIDEO_COMP_A ? 255 : 128;
        const guint Plane = GST_VIDEO_FORMAT_INFO_PLANE(Format, C);
        const gsize Base =
            GST_VIDEO_INFO_PLANE_OFFSET(&Info, Plane) + GST_VIDEO_FORMAT_INFO_POFFSET(Format, C);
        const gint Stride = GST_VIDEO_INFO_PLANE_STRIDE(&Info, Plane);
        const gint Step = GST_VIDEO_FORMAT_INFO_PSTRIDE(Format, C);
        const gint Width = GST_VIDEO_INFO_COMP_WIDTH(&Info, C);
        const gint Height = GST_VIDEO_INFO_COMP_HEIGHT(&Info, C);
        for (gint Row = 0; Row < Height; ++Row)
            for (gint Col = 0; Col < Width; ++Col) {
                // Every write is checked against the mapped size, so a buffer smaller than its
                // caps describe is filled only as far as it goes.
                const gsize At = Base + gsize(Row) * gsize(Stride) + gsize(Col) * gsize(Step);
                if (At < Size)
                    Data[At] = Value;
            }
    }
}

void ClearSample(TorvexGrabber* G, GstBuffer* Buffer)
{
    const TGrabberState& S = *StateOf(G);
    const gsize Size = gst_buffer_get_size(Buffer);
    // Empty buffers and buffers that are not writable are left as they are.
    if (Size == 0 || !gst_buffer_is_writable(Buffer))
        return;
    GstMemory* Cleared = gst_allocator_alloc(nullptr, Size, nullptr);
    GstMapInfo Map;
    if (Cleared == nullptr || !gst_memory_map(Cleared, &Map, GST_MAP_WRITE)) {
        if (Cleared != nullptr)
            gst_memory_unref(Cleared);
        GST_WARNING_OBJECT(G, "no memory to clear a sample");
        return;
    }
    // Video with a known layout becomes black. Anything else is filled with silence: 128 for
    // unsigned 8-bit audio, 0 otherwise.
    if (S.MajorType == TORVEX_MAJOR_VIDEO && S.HasVideoInfo)
        FillBlack(S.AnyVideoInfo, Map.data, Map.size);
    else
        std::memset(Map.data, S.SilenceIsMidScale ? 128 : 0, Map.size);
    gst_memory_unmap(Cleared, &Map);
    gst_buffer_replace_all_memory(Buffer, Cleared);
}

GstFlowReturn Transform(TorvexGrabber* G, GstBuffer* Buffer)
{
    TGrabberState& S = *StateOf(G);
    GrabberControlBlock& B = S.Block;
    std::int64_t Start = 0;
    std::int64_t Stop = 0;
    SampleTimes(Buffer, Start, Stop);
    // IsVideo is read once per buffer and passed to the sample and notify callbacks.
    const std::int32_t IsVideo = S.IsVideo.load();
    switch (S.Kind.load()) {
    case GRB_Sample:
        // Both the enable flag and a non-null callback are needed. The callback gets the caps text
        // and caps from the last SetCaps.
        if (TorvexLoad(B.SampleCallbackEnabled) != 0)
            if (TorvexSampleCallback Callback = TorvexLoad(B.SampleCallback)) {
                // The type points into the element's state, which stays valid for the length of
                // the callback.
                const TorvexMediaType Type{S.CapsText.c_str(), S.Caps, S.MajorType};
                WithMappedSample(Buffer, Start, Stop, [&](const TorvexSample& Sample, GstMapInfo&) {
                    Callback(&B, IsVideo, &Sample, &Type, Start, Stop);
                });
            }
        break;
    case GRB_Notify:
        if (TorvexLoad(B.NotifyCallbackEnabled) != 0)
            if (TorvexNotifyCallback Callback = TorvexLoad(B.NotifyCallback))
                WithMappedSample(Buffer, Start, Stop, [&](const TorvexSample& Sample, GstMapInfo&) {
                    Callback(&B, IsVideo, &Sample, Start, Stop);
                });
        break;
    case GRB_Lock:
        // GST_BASE_TRANSFORM_FLOW_DROPPED discards the buffer without raising an error.
        if (TorvexLoad(B.Hold) != 0)
            return GST_BASE_TRANSFORM_FLOW_DROPPED;
        break;
    case GRB_LockAndShift:
        if (TorvexLoad(B.Hold) != 0) {
            S.WasHeld = true;
            return GST_BASE_TRANSFORM_FLOW_DROPPED;
        }
        // Example: a hold drops frames. On the first frame after it, WasHeld becomes
        // WaitForKeyFrame, and delta units keep being dropped until a buffer without
        // GST_BUFFER_FLAG_DELTA_UNIT arrives.
        if (S.WasHeld) {
            // Frames after a hold may refer to frames the hold dropped.
            S.WasHeld = false;
            S.WaitForKeyFrame = true;
        }
        if (S.WaitForKeyFrame) {
            if (GST_BUFFER_FLAG_IS_SET(Buffer, GST_BUFFER_FLAG_DELTA_UNIT))
                return GST_BASE_TRANSFORM_FLOW_DROPPED;
            S.WaitForKeyFrame = false;
        }
        // Buffers that pass lose their timestamps and are numbered instead: the first after Start
        // gets offset 1 and offset end 2, the next 2 and 3.
        ++S.SampleCounter;
        GST_BUFFER_PTS(Buffer) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DTS(Buffer) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DURATION(Buffer) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_OFFSET(Buffer) = static_cast<guint64>(S.SampleCounter);
        GST_BUFFER_OFFSET_END(Buffer) = static_cast<guint64>(S.SampleCounter) + 1;
        break;
    case GRB_DvData:
        if (TorvexLoad(B.DVDateTimeCallbackEnabled) != 0)
            if (TorvexDVDateTimeCallback Callback = TorvexLoad(B.DVDateTimeCallback))
                WithMappedSample(Buffer, Start, Stop, [&](const TorvexSample&, GstMapInfo& Map) {
                    TorvexDVDateTime DateTime{};
                    // The callback runs only when a date could be decoded from the sample.
                    if (DecodeDVDateTime(Map.data, Map.size, DateTime))
                        Callback(&B, &DateTime);
                });
        break;
    case GRB_Clear:
        // The exchange reads ClearOnce and resets it to 0 in one step, so each time the engine
        // sets it, one sample is taken for clearing.
        if (TorvexExchange(B.ClearOnce, std::uint8_t{0}) != 0)
            ClearSample(G, Buffer);
        break;
    case GRB_RGB:
        ProcessRgbFrame(G, Buffer, Start, Stop);
        break;
    default: // GRB_Dummy, GRB_RGBPassThrough
        break;
    }
    return GST_FLOW_OK;
}

// --- GstBaseTransform -------------------------------------------------------------
// Every function GStreamer calls is a noexcept boundary: nothing below throws
// on purpose, but a failed allocation inside the standard library must not
// unwind into C.

gboolean Start(GstBaseTransform* Trans) noexcept
{
    TorvexGrabber* G = Self(Trans);
    if (StateOf(G) == nullptr)
        return FALSE;
    // The numbering used by GRB_LockAndShift restarts each time the element starts.
    StateOf(G)->SampleCounter = 0;
    return TRUE;
}

GstCaps* TransformCaps(GstBaseTransform* Trans, GstPadDirection, GstCaps* Caps, GstCaps* Filter) noexcept
{
    TorvexGrabber* G = Self(Trans);
    try {
        GstCaps* Result = nullptr;
        // Without state the element behaves as GRB_Dummy and passes any caps.
        const std::int32_t Kind = StateOf(G) != nullptr ? StateOf(G)->Kind.load() : GRB_Dummy;
        // Caps are narrowed the same way in both directions because the element works in place.
        // GST_CAPS_INTERSECT_FIRST keeps the incoming caps' order of preference.
        if (Kind >= GRB_RGBPassThrough) {
            GstCaps* Allowed = AllowedRgbCaps(G, Kind);
            Result = gst_caps_intersect_full(Caps, Allowed, GST_CAPS_INTERSECT_FIRST);
            gst_caps_unref(Allowed);
        } else {
            Result = gst_caps_ref(Caps);
        }
        // The filter is intersected first, so the peer's own order wins.
        if (Filter != nullptr) {
            GstCaps* Narrowed = gst_caps_intersect_full(Filter, Result, GST_CAPS_INTERSECT_FIRST);
            gst_caps_unref(Result);
            Result = Narrowed;
        }
        return Result;
    } catch (...) {
        GST_ERROR_OBJECT(G, "caps could not be worked out");
        // An exception gives empty caps, which makes negotiation fail instead of accepting
        // anything.
        return gst_caps_new_empty();
    }
}

gboolean AcceptCaps(GstBaseTransform* Trans, GstPadDirection Direction, GstCaps* Caps) noexcept
{
    TorvexGrabber* G = Self(Trans);
    try {
        const std::int32_t Kind = StateOf(G) != nullptr ? StateOf(G)->Kind.load() : GRB_Dummy;
        // RGB kinds first check the caps against the allowed RGB set, then leave the final word to
        // the base class.
        if (Kind >= GRB_RGBPassThrough) {
            GstCaps* Allowed = AllowedRgbCaps(G, Kind);
            const bool Ok = gst_caps_can_intersect(Caps, Allowed);
            gst_caps_unref(Allowed);
            if (!Ok)
                return FALSE;
        }
        return ParentClass->accept_caps(Trans, Direction, Caps);
    } catch (...) {
        return FALSE;
    }
}

gboolean SetCaps(GstBaseTransform* Trans, GstCaps* InCaps, GstCaps*) noexcept
{
    TorvexGrabber* G = Self(Trans);
    if (StateOf(G) == nullptr)
        return FALSE;
    TGrabberState& S = *StateOf(G);
    try {
        // IsVideo follows the caps actually accepted, never a mere proposal.
        S.MajorType = MajorTypeOf(InCaps);
        // Caps that are neither video nor audio keep the previous IsVideo.
        if (S.MajorType == TORVEX_MAJOR_VIDEO)
            S.IsVideo = 1;
        else if (S.MajorType == TORVEX_MAJOR_AUDIO)
            S.IsVideo = 0;
        gchar* Text = gst_caps_to_string(InCaps);
        S.CapsText = Text != nullptr ? Text : "";
        g_free(Text);
        // gst_caps_replace takes a new reference and drops the old one.
        gst_caps_replace(&S.Caps, InCaps);

        // AnyVideoInfo is kept for any raw video, RGB or not, for clearing and for decoded frames.
        S.HasVideoInfo = gst_video_info_from_caps(&S.AnyVideoInfo, InCaps) != FALSE;
        {
            const GstStructure* First =
                gst_caps_get_size(InCaps) > 0 ? gst_caps_get_structure(InCaps, 0) : nullptr;
            const gchar* Format = First ? gst_structure_get_string(First, "format") : nullptr;
            // Only unsigned 8-bit audio has its silence at mid scale.
            S.SilenceIsMidScale =
                S.MajorType == TORVEX_MAJOR_AUDIO && Format && std::strcmp(Format, "U8") == 0;
        }
        GstVideoInfo Info;
        const std::int32_t Kind = S.Kind.load();
        const bool Raw = gst_video_info_from_caps(&Info, InCaps) != FALSE;
        S.HasRgbInfo = Raw && IsAllowedRgb(G, Kind, Info);
        S.Decoded = Raw && !S.HasRgbInfo && Kind == GRB_RGB && TorvexLoad(S.Block.KeepDecoded) != 0;
        // The geometry goes into the block at once, so the engine can read BytesPerPixel and
        // Stride before the first frame.
        if (S.HasRgbInfo) {
            S.Info = Info;
            S.RgbFormat = RgbFormatOf(GST_VIDEO_INFO_FORMAT(&Info));
            S.BitsPerPixel = BitsOf(S.RgbFormat);
            StoreGeometry(G);
        } else {
            // Caps that are not RGB zero the geometry, so values left from an earlier RGB format
            // are never read.
            S.BitsPerPixel = 0;
            TorvexStore(S.Block.BytesPerPixel, 0);
            TorvexStore(S.Block.Stride, 0);
            // RGB kinds refuse such caps unless the stream is kept decoded; lower kinds take any
            // caps.
            if (Kind >= GRB_RGBPassThrough && !S.Decoded) {
                GST_WARNING_OBJECT(G, "refusing caps that are not raw RGB: %" GST_PTR_FORMAT, InCaps);
                return FALSE;
            }
        }
        GST_DEBUG_OBJECT(G, "accepted %" GST_PTR_FORMAT, InCaps);
        return TRUE;
    } catch (...) {
        GST_ERROR_OBJECT(G, "caps could not be taken");
        return FALSE;
    }
}

// Kinds 7 and 8 offer upstream a pool of DibBufferCount frames laid out as
// DIBs: GStreamer's default row stride for packed RGB is the DIB's (rows
// padded to 4 bytes). There is no upper count: sinks keep their last buffer,
// and a full pool would stall the stream.
gboolean ProposeAllocation(GstBaseTransform* Trans, GstQuery* Decide, GstQuery* Query) noexcept
{
    TorvexGrabber* G = Self(Trans);
    try {
        TGrabberState* S = StateOf(G);
        // Only RGB kinds with NoDibAllocator 0 offer a pool. Every other case, including caps that
        // are not one of the five RGB formats, falls through to the base class.
        if (S != nullptr && S->Kind.load() >= GRB_RGBPassThrough &&
            TorvexLoad(S->Block.NoDibAllocator) == 0) {
            GstCaps* Caps = nullptr;
            gboolean NeedPool = FALSE;
            gst_query_parse_allocation(Query, &Caps, &NeedPool);
            GstVideoInfo Info;
            if (Caps != nullptr && gst_video_info_from_caps(&Info, Caps) &&
                RgbFormatOf(GST_VIDEO_INFO_FORMAT(&Info)) >= 0) {
                // Example: DibBufferCount 100 proposes 32 buffers, and 0 or a negative value
                // proposes 1.
                const auto Count = static_cast<guint>(
                    std::clamp<std::int32_t>(TorvexLoad(S->Block.DibBufferCount), 1, kMaxDibBuffers));
                const auto Size = static_cast<guint>(GST_VIDEO_INFO_SIZE(&Info));
                GstBufferPool* Pool = nullptr;
                if (NeedPool) {
                    Pool = gst_video_buffer_pool_new();
                    GstStructure* Config = gst_buffer_pool_get_config(Pool);
                    // Count is the pool's minimum and 0 its maximum, which GStreamer reads as
                    // unlimited, so the pool can grow while sinks hold buffers.
                    gst_buffer_pool_config_set_params(Config, Caps, Size, Count, 0);
                    gst_buffer_pool_config_add_option(Config, GST_BUFFER_POOL_OPTION_VIDEO_META);
                    if (!gst_buffer_pool_set_config(Pool, Config)) {
                        gst_object_unref(Pool);
                        Pool = nullptr;
                    }
                }
                // When no pool is needed, only the parameters are proposed, with a null pool. A
                // pool whose configuration is refused falls back to the base class.
                if (!NeedPool || Pool != nullptr) {
                    gst_query_add_allocation_pool(Query, Pool, Size, Count, 0);
                    if (Pool != nullptr)
                        gst_object_unref(Pool);
                    // The video meta lets upstream use strides other than the default.
                    gst_query_add_allocation_meta(Query, GST_VIDEO_META_API_TYPE, nullptr);
                    return TRUE;
                }
                GST_WARNING_OBJECT(G, "the frame pool could not be configured; upstream allocates");
            }
        }
        return ParentClass->propose_allocation(Trans, Decide, Query);
    } catch (...) {
        GST_ERROR_OBJECT(G, "allocation could not be proposed");
        return FALSE;
    }
}

GstFlowReturn TransformIp(GstBaseTransform* Trans, GstBuffer* Buffer) noexcept
{
    TorvexGrabber* G = Self(Trans);
    // Without state the buffer passes unchanged.
    if (StateOf(G) == nullptr)
        return GST_FLOW_OK;
    // A pooled buffer may come back from a sink's thread.
    platform::media::TakeOver(Buffer);
    try {
        const GstFlowReturn Result = Transform(G, Buffer);
        // The stamps written here are read by the sinks' threads after
        // GStreamer's queues, whose futex locks ThreadSanitizer cannot see.
        platform::media::HandOver(Buffer);
        return Result;
    } catch (...) {
        // A sample that cannot be processed is delivered unchanged.
        GST_ERROR_OBJECT(G, "a sample could not be processed");
        return GST_FLOW_OK;
    }
}

// --- the control interface ----------------------------------------------------------

TorvexGrabber* FromControl(IGrabberControl* Interface)
{
    // Gets the element back from a pointer to its Control member by subtracting that member's
    // offset.
    return ElementOf<TorvexGrabber>(Interface, offsetof(TorvexGrabber, Control));
}

constexpr char kControlIid[] = TORVEX_IID_GRABBER_CONTROL;
using Faces = TwoFaces<TorvexGrabber, kControlIid>;

std::int32_t SetKind(IGrabberControl* Interface, std::int32_t Kind, GrabberControlBlock** Block) noexcept
{
    if (Interface == nullptr || Block == nullptr)
        return TORVEX_E_POINTER;
    // Block is set to null before the remaining checks, so any failure after the pointer check
    // leaves the caller holding null.
    TorvexGrabber* G = FromControl(Interface);
    *Block = nullptr;
    if (StateOf(G) == nullptr)
        return TORVEX_E_OUTOFMEMORY;
    if (Kind < GRB_Sample || Kind > GRB_RGB)
        return TORVEX_E_INVALIDARG;
    try {
        std::lock_guard<std::mutex> Lock(StateOf(G)->ControlLock);
        // The kind is stored under ControlLock as well as atomically, so control calls are ordered
        // against one another.
        StateOf(G)->Kind = Kind;
        *Block = &StateOf(G)->Block;
    } catch (...) {
        return TORVEX_E_UNEXPECTED;
    }
    // What the element takes may have changed: negotiate again if linked.
    gst_base_transform_reconfigure_sink(GST_BASE_TRANSFORM(G));
    return TORVEX_S_OK;
}

std::int32_t SetMediaType(IGrabberControl* Interface, const TorvexMediaType* Type) noexcept
{
    if (Interface == nullptr)
        return TORVEX_E_POINTER;
    TorvexGrabber* G = FromControl(Interface);
    if (StateOf(G) == nullptr)
        return TORVEX_E_OUTOFMEMORY;
    try {
        std::string Text;
        // A caps string takes precedence over native caps. A type with neither stores an empty
        // text but still counts as stored; a null type clears the flag.
        if (Type != nullptr) {
            if (Type->Caps != nullptr) {
                Text = Type->Caps;
            } else if (Type->Native != nullptr) {
                gchar* Native = gst_caps_to_string(static_cast<GstCaps*>(Type->Native));
                Text = Native != nullptr ? Native : "";
                g_free(Native);
            }
        }
        std::lock_guard<std::mutex> Lock(StateOf(G)->ControlLock);
        StateOf(G)->StoredMediaType = std::move(Text);
        StateOf(G)->HasStoredMediaType = Type != nullptr;
        return TORVEX_S_OK;
    } catch (...) {
        return TORVEX_E_OUTOFMEMORY;
    }
}

std::int32_t GetDemuxBuilder(IGrabberControl* Interface, std::int32_t Index,
                             TorvexDemuxBuilder* Builder) noexcept
{
    if (Interface == nullptr || Builder == nullptr)
        return TORVEX_E_POINTER;
    // Index 0, the MPEG-2 demultiplexer builder, is the only one; any other index also sets the
    // output to null.
    if (Index != 0) {
        *Builder = nullptr;
        return TORVEX_E_NOTIMPL;
    }
    *Builder = &BuildMpeg2Demultiplexer;
    return TORVEX_S_OK;
}

std::int32_t GetRefCount(IGrabberControl* Interface, std::int32_t* Count) noexcept
{
    if (Interface == nullptr || Count == nullptr)
        return TORVEX_E_POINTER;
    // A snapshot of the GObject reference count, clamped to fit the signed 32-bit result.
    const guint Refs = g_atomic_int_get(&G_OBJECT(FromControl(Interface))->ref_count);
    *Count = static_cast<std::int32_t>(std::min<guint>(Refs, G_MAXINT32));
    return TORVEX_S_OK;
}

std::int32_t SetVideoProcessing(IGrabberControl* Interface, const VideoProcessingBlock* Settings) noexcept
{
    if (Interface == nullptr || Settings == nullptr)
        return TORVEX_E_POINTER;
    TorvexGrabber* G = FromControl(Interface);
    if (StateOf(G) == nullptr)
        return TORVEX_E_OUTOFMEMORY;
    try {
        std::lock_guard<std::mutex> Lock(StateOf(G)->ControlLock);
        // ProcessRgbFrame copies this whole struct under the same lock.
        StateOf(G)->Processing = *Settings;
        // Mirrored field by field for an engine that reads the block.
        VideoProcessingBlock& Mirror = StateOf(G)->Block.VideoProcessing;
        TorvexStore(Mirror.Brightness, Settings->Brightness);
        TorvexStore(Mirror.Contrast, Settings->Contrast);
        TorvexStore(Mirror.Saturation, Settings->Saturation);
        TorvexStore(Mirror.Hue, Settings->Hue);
        TorvexStore(Mirror.GrayScale, Settings->GrayScale);
        TorvexStore(Mirror.InvertColors, Settings->InvertColors);
        TorvexStore(Mirror.LineDoubling, Settings->LineDoubling);
        TorvexStore(Mirror.FlipHorizontal, Settings->FlipHorizontal);
        TorvexStore(Mirror.FlipVertical, Settings->FlipVertical);
        TorvexStore(Mirror.ColorWorkEnabled, Settings->ColorWorkEnabled);
        return TORVEX_S_OK;
    } catch (...) {
        return TORVEX_E_UNEXPECTED;
    }
}

// --- GObject ------------------------------------------------------------------------

void GetProperty(GObject* Object, guint Id, GValue* Value, GParamSpec* Spec) noexcept
{
    TorvexGrabber* G = Self(Object);
    // Returns the address of the embedded Unknown table, which stays valid for as long as the
    // element lives.
    if (Id == PROP_CONTROL_INTERFACE)
        g_value_set_pointer(Value, &G->Unknown);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(Object, Id, Spec);
}

void Finalize(GObject* Object) noexcept
{
    TorvexGrabber* G = Self(Object);
    // The pointer is cleared after deletion, so any later StateOf returns null and the entry
    // points decline.
    delete StateOf(G);
    __atomic_store_n(&G->State, static_cast<TGrabberState*>(nullptr), __ATOMIC_RELEASE);
    G_OBJECT_CLASS(ParentClass)->finalize(Object);
}

void InstanceInit(GTypeInstance* Instance, gpointer) noexcept
{
    TorvexGrabber* G = Self(Instance);
    // The Unknown table is installed before the control entries are filled in.
    Faces::Install(G);
    G->Control.SetKind = &SetKind;
    G->Control.SetMediaType = &SetMediaType;
    G->Control.GetDemuxBuilder = &GetDemuxBuilder;
    G->Control.GetRefCount = &GetRefCount;
    G->Control.SetVideoProcessing = &SetVideoProcessing;
    // Null only when memory ran out; every entry point then declines and the
    // factory exports report E_OUTOFMEMORY.
    // Published with release semantics: streaming threads that later find
    // the state through StateOf see it whole, also where the hand-over goes
    // through GLib's own locks, which ThreadSanitizer cannot see.
    __atomic_store_n(&G->State, new (std::nothrow) TGrabberState(), __ATOMIC_RELEASE);
    // In place and never passthrough, so transform_ip runs for every buffer even when input and
    // output caps match.
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(G), TRUE);
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(G), FALSE);
}

// Both pads accept any caps; TransformCaps and AcceptCaps do the narrowing for each kind.
GstStaticPadTemplate SinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate SrcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

void ClassInit(gpointer Class, gpointer) noexcept
{
    ParentClass = static_cast<GstBaseTransformClass*>(g_type_class_peek_parent(Class));
    GObjectClass* ObjectClass = G_OBJECT_CLASS(Class);
    GstElementClass* ElementClass = GST_ELEMENT_CLASS(Class);
    GstBaseTransformClass* TransformClass = GST_BASE_TRANSFORM_CLASS(Class);
    // Set here for the base type. The subclass's class struct starts as a copy of this one, and
    // NoModifyClassInit overrides the flag.
    static_cast<TorvexGrabberClass*>(Class)->Modifies = TRUE;

    ObjectClass->get_property = &GetProperty;
    ObjectClass->finalize = &Finalize;
    // Installs the control-interface property that GetProperty answers.
    InstallControlInterfaceProperty(ObjectClass, PROP_CONTROL_INTERFACE);

    gst_element_class_add_static_pad_template(ElementClass, &SinkTemplate);
    gst_element_class_add_static_pad_template(ElementClass, &SrcTemplate);
    gst_element_class_set_static_metadata(
        ElementClass, "TOrvex", "Filter/Video",
        "Taps a stream for the capture component: callbacks, hold, renumbering, clearing, the DV recording "
        "date, and an RGB picture chain (colour, grey, invert, flips, line doubling) before the frame "
        "callback",
        "Quorvid");

    TransformClass->start = &Start;
    TransformClass->transform_caps = &TransformCaps;
    TransformClass->accept_caps = &AcceptCaps;
    TransformClass->set_caps = &SetCaps;
    TransformClass->propose_allocation = &ProposeAllocation;
    TransformClass->transform_ip = &TransformIp;
    // With this off, the base class never switches to passthrough when the caps are equal, so the
    // callbacks still see every buffer.
    TransformClass->passthrough_on_same_caps = FALSE;
}

void NoModifyClassInit(gpointer Class, gpointer) noexcept
{
    // Only the flag and the metadata change; the base type's functions come with the copied class
    // struct.
    static_cast<TorvexGrabberClass*>(Class)->Modifies = FALSE;
    gst_element_class_set_static_metadata(
        GST_ELEMENT_CLASS(Class), "TOrvexNM", "Filter/Video",
        "The capture component's stream tap that never changes frames nor asks for writable ones", "Quorvid");
}

} // namespace

GType GrabberType()
{
    // Built once by the static initialiser, with the debug category set up before the type is
    // registered.
    static const GType Type = [] {
        GST_DEBUG_CATEGORY_INIT(torvex_grabber_debug, "orvex", 0, "the capture component's frame grabber");
        return RegisterElementType(GST_TYPE_BASE_TRANSFORM, "TorvexGrabber", sizeof(TorvexGrabberClass),
                                   &ClassInit, sizeof(TorvexGrabber), &InstanceInit);
    }();
    return Type;
}

GType GrabberNoModifyType()
{
    static const GType Type = [] {
        // The subclass needs the base type registered first; if that registration failed, both
        // types are G_TYPE_INVALID.
        const GType Parent = GrabberType();
        // No instance initialiser of its own: GObject runs the parent's for every
        // instance already, and a second run would replace (and lose) the state.
        return Parent == G_TYPE_INVALID
                   ? G_TYPE_INVALID
                   : RegisterElementType(Parent, "TorvexGrabberNM", sizeof(TorvexGrabberClass),
                                         &NoModifyClassInit, sizeof(TorvexGrabber), nullptr);
    }();
    return Type;
}

bool GrabberIsUsable(GstElement* Element)
{
    // The type check also accepts the NM subclass. An instance whose state could not be allocated
    // does not count as usable.
    return Element != nullptr && G_TYPE_CHECK_INSTANCE_TYPE(Element, GrabberType()) &&
           Self(Element)->State != nullptr;
}

} // namespace quorvid::torvex
