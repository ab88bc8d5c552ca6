// The transform ("TOrvexTransform", factory torvextransform): a copy
// transform for raw RGB video that turns or mirrors the picture in eight
// orientations, halves it as a cheap deinterlace, or hands each frame to the
// engine's callback.
//
// The output size always follows from the settings the caps were made
// under (never from a size flag the engine might have left stale), and the
// frame is copied with that size, so no setting can make it write past the
// output frame.
#include "orvex/filters/ElementSupport.h"
#include "orvex/filters/Elements.h"
#include "orvex/filters/TransformCopy.h"

#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

// Every GST_*_OBJECT log call in this file goes to this category, which TransformType sets up in
// the same one-time block that registers the type.
GST_DEBUG_CATEGORY_STATIC(torvex_transform_debug);
#define GST_CAT_DEFAULT torvex_transform_debug

namespace quorvid::torvex {

namespace {

namespace media = quorvid::platform::media;

// The four ways a frame is handled. The mode decides which input formats are offered, how sizes
// map between the pads, whether buffers pass through, and which copy runs.
enum class TMode { Copy, Rotate, Half, Callback };

// Callback mode takes precedence over half size, and half size over rotation. For example,
// CallbackMode 1 with HalfSize 1 and any Rotation gives Callback.
TMode ModeOf(const TransformSettings& S)
{
    if (S.CallbackMode != 0)
        return TMode::Callback;
    if (S.HalfSize != 0)
        return TMode::Half;
    // Copy is the only mode SetInfo and BeforeTransform turn into passthrough.
    return S.Rotation == rt_0_deg ? TMode::Copy : TMode::Rotate;
}

// Fields above Active are shared between the control interface, caps queries and the streaming
// thread, so they are touched only under Lock. Fields from Active down are read and written only
// during negotiation and streaming. Allocated with nothrow in InstanceInit, so every entry point
// first checks the pointer for null.
struct TTransformState {
    // Guards the engine's settings, their generation and the output caps of
    // callback mode. Never held while a callback runs.
    std::mutex Lock;
    TransformSettings Settings{};
    // SetSettings increments this on each successful call. Comparing a snapshot's generation with
    // it shows whether that snapshot is still current.
    std::uint64_t Generation = 0;
    // An owned reference to the media-type callback's result. It is valid only while
    // CallbackCapsGeneration equals the generation it was asked for.
    GstCaps* CallbackCaps = nullptr;
    std::uint64_t CallbackCapsGeneration = 0;

    // The streaming thread's: the settings frames are transformed under and
    // the sizes they were negotiated with.
    TransformSettings Active{};
    // Starts as all ones, which differs from Generation's starting value of 0, so Active never
    // counts as current before SetInfo fills it.
    std::uint64_t ActiveGeneration = ~std::uint64_t{0};
    // Set to true only by a SetInfo whose infos passed Fits. Until then BeforeTransform leaves
    // Active alone.
    bool Negotiated = false;
    // The formats and sizes of the last accepted negotiation. BeforeTransform checks newer
    // settings against these before adopting them.
    GstVideoInfo In{};
    GstVideoInfo Out{};

    // Runs from Finalize through delete, releasing the cached callback caps.
    ~TTransformState()
    {
        if (CallbackCaps != nullptr)
            gst_caps_unref(CallbackCaps);
    }
};

} // namespace

// Parent comes first, so the GObject and GStreamer casts and Self can treat a pointer to this
// struct as the element. Control is embedded, so FromControl can find the element from its offset.
struct TorvexTransform {
    GstVideoFilter Parent;
    TorvexUnknown Unknown;
    ITransformControl Control;
    // Null when the allocation in InstanceInit failed, and again after Finalize.
    TTransformState* State;
};

// Adds nothing to the parent class. It exists so the type has its own class size.
struct TorvexTransformClass {
    GstVideoFilterClass Parent;
};

namespace {

// Set once in ClassInit. Used to chain accept_caps, transform and finalize to GstVideoFilter.
GstBaseTransformClass* ParentClass = nullptr;

// GObject property ids start at 1, so PROP_0 only occupies the zero slot.
enum { PROP_0, PROP_CONTROL_INTERFACE };

// A plain cast, which is valid for every pointer the class handlers receive because Parent is the
// first member.
TorvexTransform* Self(gpointer Object)
{
    return static_cast<TorvexTransform*>(Object);
}

// Copies the settings and their generation under one lock, so the pair always matches. Callers
// then work on the copy without the lock, including while calling the engine's callbacks.
std::pair<TransformSettings, std::uint64_t> Snapshot(TorvexTransform* T)
{
    std::lock_guard<std::mutex> Lock(T->State->Lock);
    return {T->State->Settings, T->State->Generation};
}

// --- formats ----------------------------------------------------------------------

const char* const kCopyFormats[] = {"BGR", "BGRx", "BGRA", "RGB16", "RGB15"};
// Rotate and half modes take only these 3- and 4-byte formats, because CopyOriented refuses 2-byte
// pixels under any rotation other than 0. Copy mode also allows the two 16-bit formats.
const char* const kTurnFormats[] = {"BGR", "BGRx", "BGRA"};

bool IsTurnFormat(GstVideoFormat F)
{
    return F == GST_VIDEO_FORMAT_BGR || F == GST_VIDEO_FORMAT_BGRx || F == GST_VIDEO_FORMAT_BGRA;
}

bool IsCopyFormat(GstVideoFormat F)
{
    return IsTurnFormat(F) || F == GST_VIDEO_FORMAT_RGB16 || F == GST_VIDEO_FORMAT_RGB15;
}

// The raw format of a subtype: the RGB subtypes by their GUIDs, the others
// by the FOURCC their GUID carries.
GstVideoFormat FormatOfSubtype(const media::Guid& Subtype)
{
    // RGB8 maps to a paletted format that neither list above contains, so it can only be
    // negotiated in callback mode.
    static const std::pair<media::Guid, GstVideoFormat> kRgb[] = {
        {media::MEDIASUBTYPE_RGB24, GST_VIDEO_FORMAT_BGR},
        {media::MEDIASUBTYPE_RGB32, GST_VIDEO_FORMAT_BGRx},
        {media::MEDIASUBTYPE_ARGB32, GST_VIDEO_FORMAT_BGRA},
        {media::MEDIASUBTYPE_RGB565, GST_VIDEO_FORMAT_RGB16},
        {media::MEDIASUBTYPE_RGB555, GST_VIDEO_FORMAT_RGB15},
        {media::MEDIASUBTYPE_RGB8, GST_VIDEO_FORMAT_RGB8P},
    };
    for (const auto& [Guid, Format] : kRgb)
        if (Guid == Subtype)
            return Format;
    // A GUID counts as a FOURCC subtype only if rebuilding a GUID from data1 gives back the same
    // GUID. gst_video_format_from_fourcc still returns UNKNOWN for a code it does not know.
    if (Subtype.data1 != 0 && media::GuidFromFourCC(Subtype.data1) == Subtype)
        return gst_video_format_from_fourcc(Subtype.data1);
    return GST_VIDEO_FORMAT_UNKNOWN;
}

// Caps with a format list and no width, height or rate fields, so any size intersects with them.
// Each string item is taken by the list, and the list is taken by the structure.
GstCaps* FormatCaps(const char* const* Formats, std::size_t Count)
{
    GValue List = G_VALUE_INIT;
    g_value_init(&List, GST_TYPE_LIST);
    for (std::size_t I = 0; I < Count; ++I) {
        GValue Item = G_VALUE_INIT;
        g_value_init(&Item, G_TYPE_STRING);
        g_value_set_static_string(&Item, Formats[I]);
        gst_value_list_append_and_take_value(&List, &Item);
    }
    GstStructure* S = gst_structure_new_empty("video/x-raw");
    gst_structure_take_value(S, "format", &List);
    GstCaps* Caps = gst_caps_new_empty();
    gst_caps_append_structure(Caps, S);
    return Caps;
}

// What the input may be under S (sizes free).
GstCaps* AllowedInputCaps(const TransformSettings& S)
{
    // In callback mode the input must be exactly the subtype's format. An unknown subtype gives
    // empty caps, which refuse every input.
    switch (ModeOf(S)) {
    case TMode::Copy:
        return FormatCaps(kCopyFormats, std::size(kCopyFormats));
    case TMode::Rotate:
    case TMode::Half:
        return FormatCaps(kTurnFormats, std::size(kTurnFormats));
    case TMode::Callback:
        break;
    }
    const GstVideoFormat Format = FormatOfSubtype(S.InputSubtype);
    if (Format == GST_VIDEO_FORMAT_UNKNOWN)
        return gst_caps_new_empty();
    const char* Name = gst_video_format_to_string(Format);
    return FormatCaps(&Name, 1);
}

// --- sizes in caps ------------------------------------------------------------------

// One size value as the other side of half-size sees it: forward w -> w div 2,
// backward w -> 2w .. 2w + 1. False when no size of at least 1 is left.
bool MapHalf(const GValue* In, GValue* Out, bool Forward)
{
    // Rejects an empty result, a range lying entirely below 1, or a low end above G_MAXINT, and
    // clamps the high end to G_MAXINT. A range with one value becomes a plain int, since a
    // GStreamer int range needs its minimum below its maximum.
    auto SetRange = [Out](gint64 Low, gint64 High) {
        if (Low > High || Low < 1 || Low > G_MAXINT)
            return false;
        High = std::min<gint64>(High, G_MAXINT);
        if (Low == High) {
            g_value_init(Out, G_TYPE_INT);
            g_value_set_int(Out, static_cast<gint>(Low));
        } else {
            g_value_init(Out, GST_TYPE_INT_RANGE);
            gst_value_set_int_range(Out, static_cast<gint>(Low), static_cast<gint>(High));
        }
        return true;
    };
    if (G_VALUE_HOLDS_INT(In)) {
        // Held as gint64 so that 2 * X + 1 cannot overflow before SetRange clamps it.
        const gint64 X = g_value_get_int(In);
        // Forward 641 gives 320; forward 1 gives 0, which SetRange rejects. Backward 320 gives the
        // range 640..641, because both widths halve to 320.
        return Forward ? SetRange(X / 2, X / 2) : SetRange(2 * X, 2 * X + 1);
    }
    if (GST_VALUE_HOLDS_INT_RANGE(In)) {
        const gint64 Low = gst_value_get_int_range_min(In);
        const gint64 High = gst_value_get_int_range_max(In);
        // Forward 1..4096 gives 1..2048, the low end raised from 0 to 1. Backward 1..2048 gives
        // 2..4097.
        return Forward ? SetRange(std::max<gint64>(1, Low / 2), High / 2) : SetRange(2 * Low, 2 * High + 1);
    }
    // Each list entry is mapped on its own, and entries with no size left are dropped. The list
    // fails only when every entry vanished, and then Out is unset again.
    if (GST_VALUE_HOLDS_LIST(In)) {
        g_value_init(Out, GST_TYPE_LIST);
        for (guint I = 0; I < gst_value_list_get_size(In); ++I) {
            GValue Item = G_VALUE_INIT;
            if (MapHalf(gst_value_list_get_value(In, I), &Item, Forward))
                gst_value_list_append_and_take_value(Out, &Item);
        }
        if (gst_value_list_get_size(Out) > 0)
            return true;
        g_value_unset(Out);
    }
    return false;
}

// Width and height exchanged, and the pixel aspect ratio inverted.
void Turn(GstStructure* S)
{
    // The values are copied before the fields are removed, because the pointers returned by
    // gst_structure_get_value belong to the structure and become invalid on removal.
    GValue Width = G_VALUE_INIT;
    GValue Height = G_VALUE_INIT;
    const GValue* W = gst_structure_get_value(S, "width");
    const GValue* H = gst_structure_get_value(S, "height");
    if (W != nullptr)
        gst_value_init_and_copy(&Width, W);
    if (H != nullptr)
        gst_value_init_and_copy(&Height, H);
    gst_structure_remove_fields(S, "width", "height", nullptr);
    if (H != nullptr)
        gst_structure_take_value(S, "width", &Height);
    if (W != nullptr)
        gst_structure_take_value(S, "height", &Width);
    gint N = 0;
    gint D = 0;
    // The pixel aspect ratio N/D becomes D/N, so 4/3 becomes 3/4. When the field is missing, is
    // not a fraction, or has a zero numerator, it is removed and left for the peers to choose.
    if (gst_structure_get_fraction(S, "pixel-aspect-ratio", &N, &D) && N > 0)
        gst_structure_set(S, "pixel-aspect-ratio", GST_TYPE_FRACTION, D, N, nullptr);
    else
        gst_structure_remove_field(S, "pixel-aspect-ratio");
}

// One structure's sizes as the other side sees them; false when none is left.
bool MapSizes(GstStructure* S, TMode Mode, const TransformSettings& Settings, bool Forward)
{
    // A size field that is absent stays absent. If either field maps to nothing, the caller drops
    // the whole structure.
    if (Mode == TMode::Half) {
        for (const char* Field : {"width", "height"}) {
            const GValue* V = gst_structure_get_value(S, Field);
            if (V == nullptr)
                continue;
            GValue Mapped = G_VALUE_INIT;
            if (!MapHalf(V, &Mapped, Forward))
                return false;
            gst_structure_take_value(S, Field, &Mapped);
        }
    } else if (Mode == TMode::Rotate && Settings.Rotation % 2 == 1) {
        Turn(S);
    }
    return true;
}

// True when frames of In can go out as Out under S.
bool Fits(const TransformSettings& S, const GstVideoInfo& In, const GstVideoInfo& Out)
{
    const GstVideoFormat F = GST_VIDEO_INFO_FORMAT(&In);
    const int W = GST_VIDEO_INFO_WIDTH(&In);
    const int H = GST_VIDEO_INFO_HEIGHT(&In);
    int OutW = W;
    int OutH = H;
    // In copy mode OutW and OutH stay at the input size, so the output must match the input
    // exactly.
    switch (ModeOf(S)) {
    case TMode::Callback:
        // Callback mode checks only the input format. The output's format and size are whatever
        // the media-type callback gave.
        return F != GST_VIDEO_FORMAT_UNKNOWN && F == FormatOfSubtype(S.InputSubtype);
    case TMode::Copy:
        if (!IsCopyFormat(F))
            return false;
        break;
    case TMode::Half:
        if (!IsTurnFormat(F))
            return false;
        // For example, 641x481 must go out as 320x240. A 1-pixel-wide input gives width 0, which
        // the check below rejects.
        HalfSize(W, H, OutW, OutH);
        break;
    case TMode::Rotate:
        if (!IsTurnFormat(F) || !OrientedSize(S.Rotation, W, H, OutW, OutH))
            return false;
        break;
    }
    return OutW > 0 && OutH > 0 && GST_VIDEO_INFO_FORMAT(&Out) == F && GST_VIDEO_INFO_WIDTH(&Out) == OutW &&
           GST_VIDEO_INFO_HEIGHT(&Out) == OutH;
}

// The output caps of callback mode: asked once per settings generation.
GstCaps* CallbackOutputCaps(TorvexTransform* T, const TransformSettings& S, std::uint64_t Generation)
{
    // Looks in the cache under the lock, then calls the engine's callback without holding it. The
    // result is stored only if no newer settings arrived meanwhile, though it is returned either
    // way. The caller owns the returned reference. Failures are cached as empty caps, so the
    // callback is not asked again for the same generation.
    TTransformState& St = *T->State;
    {
        std::lock_guard<std::mutex> Lock(St.Lock);
        if (St.CallbackCaps != nullptr && St.CallbackCapsGeneration == Generation)
            return gst_caps_ref(St.CallbackCaps);
    }
    GstCaps* Caps = nullptr;
    if (S.MediaTypeCallback == nullptr) {
        GST_WARNING_OBJECT(T, "callback mode without a media-type callback: no output type");
    } else {
        TorvexNewMediaType Type{};
        const std::int32_t Result = S.MediaTypeCallback(S.UserData, &Type);
        if (Result < 0)
            GST_WARNING_OBJECT(T, "the media-type callback failed with 0x%08x",
                               static_cast<unsigned>(Result));
        else if (Type.Caps == nullptr)
            GST_WARNING_OBJECT(T, "the media-type callback gave no caps");
        else
            Caps = gst_caps_from_string(Type.Caps);
        // The callback's string is released with std::free, so it must come from a
        // malloc-compatible allocation. A null pointer is allowed here.
        std::free(Type.Caps);
    }
    GstVideoInfo Info;
    // Caps that are empty, ANY, or not readable as video info are discarded, and an empty result
    // is used in their place.
    if (Caps != nullptr &&
        (gst_caps_is_empty(Caps) || gst_caps_is_any(Caps) || !gst_video_info_from_caps(&Info, Caps))) {
        GST_WARNING_OBJECT(T, "the media-type callback's caps are not raw video: %" GST_PTR_FORMAT, Caps);
        gst_caps_unref(Caps);
        Caps = nullptr;
    }
    if (Caps == nullptr)
        Caps = gst_caps_new_empty();
    std::lock_guard<std::mutex> Lock(St.Lock);
    if (St.Generation == Generation) {
        gst_caps_replace(&St.CallbackCaps, Caps);
        St.CallbackCapsGeneration = Generation;
    }
    return Caps;
}

// --- GstBaseTransform and GstVideoFilter ------------------------------------------------

GstCaps* TransformCaps(GstBaseTransform* Trans, GstPadDirection Direction, GstCaps* Caps,
                       GstCaps* Filter) noexcept
{
    // From sink to src, non-callback modes first narrow the peer's caps to the allowed formats,
    // then map each structure's sizes. From src to sink they map sizes backward. In callback mode
    // the answer ignores Caps: forward gives the callback's caps, backward gives the subtype's
    // format.
    TorvexTransform* T = Self(Trans);
    try {
        if (T->State == nullptr)
            return gst_caps_new_empty();
        const auto [S, Generation] = Snapshot(T);
        const TMode Mode = ModeOf(S);
        const bool Forward = Direction == GST_PAD_SINK;
        GstCaps* Result = nullptr;
        if (Mode == TMode::Callback) {
            Result = Forward ? CallbackOutputCaps(T, S, Generation) : AllowedInputCaps(S);
        } else {
            GstCaps* Allowed = AllowedInputCaps(S);
            // With INTERSECT_FIRST the result keeps the order of the peer's structures, and so
            // their preferences.
            GstCaps* Narrowed = gst_caps_intersect_full(Caps, Allowed, GST_CAPS_INTERSECT_FIRST);
            gst_caps_unref(Allowed);
            Result = gst_caps_new_empty();
            for (guint I = 0; I < gst_caps_get_size(Narrowed); ++I) {
                GstStructure* One = gst_structure_copy(gst_caps_get_structure(Narrowed, I));
                GstCapsFeatures* Features = gst_caps_get_features(Narrowed, I);
                if (MapSizes(One, Mode, S, Forward))
                    Result = gst_caps_merge_structure_full(
                        Result, One, Features != nullptr ? gst_caps_features_copy(Features) : nullptr);
                else
                    gst_structure_free(One);
            }
            gst_caps_unref(Narrowed);
        }
        // The filter comes first here as well, so its order of preference wins.
        if (Filter != nullptr) {
            GstCaps* Filtered = gst_caps_intersect_full(Filter, Result, GST_CAPS_INTERSECT_FIRST);
            gst_caps_unref(Result);
            Result = Filtered;
        }
        GST_DEBUG_OBJECT(T, "%s %" GST_PTR_FORMAT " -> %" GST_PTR_FORMAT, Forward ? "sink" : "src", Caps,
                         Result);
        return Result;
    } catch (...) {
        GST_ERROR_OBJECT(T, "caps could not be worked out");
        return gst_caps_new_empty();
    }
}

// Only sink caps are checked against the current settings' formats. Caps that pass still go
// through the base class's own check.
gboolean AcceptCaps(GstBaseTransform* Trans, GstPadDirection Direction, GstCaps* Caps) noexcept
{
    TorvexTransform* T = Self(Trans);
    try {
        if (T->State == nullptr)
            return FALSE;
        if (Direction == GST_PAD_SINK) {
            GstCaps* Allowed = AllowedInputCaps(Snapshot(T).first);
            const bool Ok = gst_caps_can_intersect(Caps, Allowed);
            gst_caps_unref(Allowed);
            if (!Ok) {
                GST_DEBUG_OBJECT(T, "refusing %" GST_PTR_FORMAT " under the present settings", Caps);
                return FALSE;
            }
        }
        return ParentClass->accept_caps(Trans, Direction, Caps);
    } catch (...) {
        return FALSE;
    }
}

// Runs when caps are set, with the infos the base class chose. On success it records the settings,
// their generation and both infos for the streaming thread. Passthrough is switched on only for
// copy mode.
gboolean SetInfo(GstVideoFilter* Filter, GstCaps*, GstVideoInfo* In, GstCaps*, GstVideoInfo* Out) noexcept
{
    TorvexTransform* T = Self(Filter);
    if (T->State == nullptr)
        return FALSE;
    TTransformState& St = *T->State;
    const auto [S, Generation] = Snapshot(T);
    if (!Fits(S, *In, *Out)) {
        GST_WARNING_OBJECT(
            T, "%s %dx%d cannot become %s %dx%d under rotation %d, half size %d, callback mode %d",
            GST_VIDEO_INFO_NAME(In), GST_VIDEO_INFO_WIDTH(In), GST_VIDEO_INFO_HEIGHT(In),
            GST_VIDEO_INFO_NAME(Out), GST_VIDEO_INFO_WIDTH(Out), GST_VIDEO_INFO_HEIGHT(Out), S.Rotation,
            S.HalfSize, S.CallbackMode);
        // Clearing the flag keeps BeforeTransform from adopting settings against infos that were
        // refused.
        St.Negotiated = false;
        return FALSE;
    }
    St.Active = S;
    St.ActiveGeneration = Generation;
    St.In = *In;
    St.Out = *Out;
    St.Negotiated = true;
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(T), ModeOf(S) == TMode::Copy);
    return TRUE;
}

// New settings apply from the next frame when the negotiated sizes serve
// them; otherwise the frames keep the old ones until the renegotiation that
// SetSettings asked for.
void BeforeTransform(GstBaseTransform* Trans, GstBuffer*) noexcept
{
    // Runs on the streaming thread before each buffer. Moving into or out of callback mode never
    // takes effect here: such a change waits for SetInfo. For example, on a 480x480 stream,
    // changing rotation 0 to rotation 1 still fits 480x480 and applies at once, while on 640x480
    // it waits for renegotiation.
    TorvexTransform* T = Self(Trans);
    if (T->State == nullptr || !T->State->Negotiated)
        return;
    TTransformState& St = *T->State;
    const auto [S, Generation] = Snapshot(T);
    if (Generation == St.ActiveGeneration)
        return;
    const bool WasCallback = St.Active.CallbackMode != 0;
    if ((S.CallbackMode != 0) == WasCallback && Fits(S, St.In, St.Out)) {
        St.Active = S;
        St.ActiveGeneration = Generation;
        gst_base_transform_set_passthrough(Trans, ModeOf(S) == TMode::Copy);
    }
}

// Both buffers stay mapped while the callback runs, and the two samples share the input's start
// and stop times. DataLength is read before unmapping. A negative result is an error,
// TORVEX_S_FALSE drops the frame, and a positive length shorter than the mapped size trims the
// output buffer.
GstFlowReturn CallbackTransform(TorvexTransform* T, GstBuffer* InBuffer, GstBuffer* OutBuffer)
{
    const TransformSettings& A = T->State->Active;
    if (A.TransformCallback == nullptr) {
        GST_ELEMENT_ERROR(T, STREAM, FAILED, ("Callback mode without a transform callback."), (nullptr));
        return GST_FLOW_ERROR;
    }
    GstMapInfo InMap;
    GstMapInfo OutMap;
    if (!gst_buffer_map(InBuffer, &InMap, GST_MAP_READ))
        return GST_FLOW_ERROR;
    if (!gst_buffer_map(OutBuffer, &OutMap, GST_MAP_WRITE)) {
        gst_buffer_unmap(InBuffer, &InMap);
        return GST_FLOW_ERROR;
    }
    std::int64_t Start = 0;
    std::int64_t Stop = 0;
    SampleTimes(InBuffer, Start, Stop);
    const TorvexSample In = SampleOf(InBuffer, InMap.data, InMap.size, false, Start, Stop);
    TorvexSample Out = SampleOf(OutBuffer, OutMap.data, OutMap.size, true, Start, Stop);
    const std::int32_t Result = A.TransformCallback(A.UserData, &In, &Out);
    const std::int32_t Length = Out.DataLength;
    const gsize Size = OutMap.size;
    gst_buffer_unmap(OutBuffer, &OutMap);
    gst_buffer_unmap(InBuffer, &InMap);
    if (Result < 0) {
        GST_ELEMENT_ERROR(T, STREAM, FAILED, ("The transform callback failed."),
                          ("result 0x%08x", static_cast<unsigned>(Result)));
        return GST_FLOW_ERROR;
    }
    if (Result == TORVEX_S_FALSE)
        return GST_BASE_TRANSFORM_FLOW_DROPPED;
    if (Length > 0 && static_cast<gsize>(Length) < Size)
        gst_buffer_set_size(OutBuffer, Length);
    return GST_FLOW_OK;
}

// Replaces the base class's transform. Callback mode skips GstVideoFilter's frame mapping and
// works on raw buffers. Other modes chain to GstVideoFilter, which maps the frames and calls
// TransformFrame.
GstFlowReturn TransformBuffer(GstBaseTransform* Trans, GstBuffer* In, GstBuffer* Out) noexcept
{
    TorvexTransform* T = Self(Trans);
    if (T->State == nullptr)
        return GST_FLOW_ERROR;
    try {
        if (T->State->Active.CallbackMode != 0)
            return CallbackTransform(T, In, Out);
        return ParentClass->transform(Trans, In, Out);
    } catch (...) {
        GST_ELEMENT_ERROR(T, STREAM, FAILED, ("A frame could not be transformed."), (nullptr));
        return GST_FLOW_ERROR;
    }
}

// The pixel stride of plane 0 gives 3 bytes per pixel for BGR, 4 for BGRx and BGRA, and 2 for the
// 16-bit formats. Copy mode passes rotation 0 whatever Active.Rotation holds.
GstFlowReturn TransformFrame(GstVideoFilter* Filter, GstVideoFrame* In, GstVideoFrame* Out) noexcept
{
    TorvexTransform* T = Self(Filter);
    const TransformSettings& A = T->State->Active;
    const int Bpp = GST_VIDEO_FORMAT_INFO_PSTRIDE(In->info.finfo, 0);
    const TConstPlane From{static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(In, 0)),
                           GST_VIDEO_FRAME_WIDTH(In), GST_VIDEO_FRAME_HEIGHT(In),
                           GST_VIDEO_FRAME_PLANE_STRIDE(In, 0)};
    const TOutPlane To{static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(Out, 0)),
                       GST_VIDEO_FRAME_WIDTH(Out), GST_VIDEO_FRAME_HEIGHT(Out),
                       GST_VIDEO_FRAME_PLANE_STRIDE(Out, 0)};
    const bool Done = ModeOf(A) == TMode::Half
                          ? CopyHalfSize(From, To, Bpp)
                          : CopyOriented(From, To, Bpp, ModeOf(A) == TMode::Copy ? 0 : A.Rotation);
    // The copy functions write nothing when sizes or pixel size disagree, so the frame is reported
    // as a stream error rather than sent on.
    if (!Done) {
        GST_ELEMENT_ERROR(
            T, STREAM, FAILED, ("A frame did not fit the negotiated sizes."),
            ("%dx%d to %dx%d, %d bytes a pixel", From.Width, From.Height, To.Width, To.Height, Bpp));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

// --- the control interface ----------------------------------------------------------

constexpr char kControlIid[] = TORVEX_IID_TRANSFORM_CONTROL;
using Faces = TwoFaces<TorvexTransform, kControlIid>;

// Control sits inside TorvexTransform, so going back by its offset recovers the element.
TorvexTransform* FromControl(ITransformControl* Control)
{
    return ElementOf<TorvexTransform>(Control, offsetof(TorvexTransform, Control));
}

// Returns a copy of the latest settings, which may be newer than those the frames currently use. A
// null State is reported as out of memory.
std::int32_t GetSettings(ITransformControl* Control, TransformSettings* Settings) noexcept
{
    if (Control == nullptr || Settings == nullptr)
        return TORVEX_E_POINTER;
    TorvexTransform* T = FromControl(Control);
    if (T->State == nullptr)
        return TORVEX_E_OUTOFMEMORY;
    *Settings = Snapshot(T).first;
    return TORVEX_S_OK;
}

// Only the rotation is checked against its range. Every other field is stored as given, and the
// generation is bumped under the same lock, so Snapshot never pairs new settings with an old
// generation.
std::int32_t SetSettings(ITransformControl* Control, const TransformSettings* Settings) noexcept
{
    if (Control == nullptr || Settings == nullptr)
        return TORVEX_E_POINTER;
    TorvexTransform* T = FromControl(Control);
    if (T->State == nullptr)
        return TORVEX_E_OUTOFMEMORY;
    if (Settings->Rotation < rt_0_deg || Settings->Rotation > rt_270_deg_mirror)
        return TORVEX_E_INVALIDARG;
    {
        std::lock_guard<std::mutex> Lock(T->State->Lock);
        T->State->Settings = *Settings;
        ++T->State->Generation;
    }
    // What the element takes and gives may have changed: negotiate again if linked.
    gst_base_transform_reconfigure_sink(GST_BASE_TRANSFORM(T));
    gst_base_transform_reconfigure_src(GST_BASE_TRANSFORM(T));
    return TORVEX_S_OK;
}

// --- GObject ------------------------------------------------------------------------

void GetProperty(GObject* Object, guint Id, GValue* Value, GParamSpec* Spec) noexcept
{
    // The pointer refers to Unknown inside the element, so it is valid only while the element
    // lives.
    if (Id == PROP_CONTROL_INTERFACE)
        g_value_set_pointer(Value, &Self(Object)->Unknown);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(Object, Id, Spec);
}

// State is deleted before chaining to the parent. Setting it to null afterwards makes later entry
// points see a missing state.
void Finalize(GObject* Object) noexcept
{
    TorvexTransform* T = Self(Object);
    delete T->State;
    T->State = nullptr;
    G_OBJECT_CLASS(ParentClass)->finalize(Object);
}

// The nothrow allocation leaves State null instead of throwing through GObject's C code.
// TransformIsUsable reports that case to callers.
void InstanceInit(GTypeInstance* Instance, gpointer) noexcept
{
    TorvexTransform* T = Self(Instance);
    Faces::Install(T);
    T->Control.GetSettings = &GetSettings;
    T->Control.SetSettings = &SetSettings;
    T->State = new (std::nothrow) TTransformState();
}

// Both templates accept any raw video. The per-setting limits come only from TransformCaps and
// AcceptCaps.
GstStaticPadTemplate SinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));
GstStaticPadTemplate SrcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));

void ClassInit(gpointer Class, gpointer) noexcept
{
    ParentClass = static_cast<GstBaseTransformClass*>(g_type_class_peek_parent(Class));
    GObjectClass* ObjectClass = G_OBJECT_CLASS(Class);
    GstElementClass* ElementClass = GST_ELEMENT_CLASS(Class);
    GstBaseTransformClass* TransformClass = GST_BASE_TRANSFORM_CLASS(Class);
    GstVideoFilterClass* FilterClass = GST_VIDEO_FILTER_CLASS(Class);

    ObjectClass->get_property = &GetProperty;
    ObjectClass->finalize = &Finalize;
    InstallControlInterfaceProperty(ObjectClass, PROP_CONTROL_INTERFACE);

    gst_element_class_add_static_pad_template(ElementClass, &SinkTemplate);
    gst_element_class_add_static_pad_template(ElementClass, &SrcTemplate);
    gst_element_class_set_static_metadata(
        ElementClass, "TOrvexTransform", "Filter/Effect/Video",
        "Turns or mirrors RGB pictures in eight orientations, halves them as a cheap deinterlace, or hands "
        "each frame to the capture component's callback",
        "Quorvid");

    TransformClass->transform_caps = &TransformCaps;
    TransformClass->accept_caps = &AcceptCaps;
    TransformClass->before_transform = &BeforeTransform;
    TransformClass->transform = &TransformBuffer;
    // With identical caps on both pads, a 180-degree turn or a mirror must still copy. So
    // passthrough is decided only by SetInfo and BeforeTransform, from the mode.
    TransformClass->passthrough_on_same_caps = FALSE;
    FilterClass->set_info = &SetInfo;
    FilterClass->transform_frame = &TransformFrame;
}

} // namespace

// The static initializer runs the lambda once, even with concurrent callers. The debug category is
// set up in the same step as the type registration.
GType TransformType()
{
    static const GType Type = [] {
        GST_DEBUG_CATEGORY_INIT(torvex_transform_debug, "orvextransform", 0,
                                "the capture component's transform");
        return RegisterElementType(GST_TYPE_VIDEO_FILTER, "TorvexTransform", sizeof(TorvexTransformClass),
                                   &ClassInit, sizeof(TorvexTransform), &InstanceInit);
    }();
    return Type;
}

// True only for an element of this type whose state was allocated. An element that fails this
// check answers every entry point with an error or empty caps.
bool TransformIsUsable(GstElement* Element)
{
    return Element != nullptr && TransformType() != G_TYPE_INVALID &&
           G_TYPE_CHECK_INSTANCE_TYPE(Element, TransformType()) && Self(Element)->State != nullptr;
}

} // namespace quorvid::torvex
