// The push source ("TOrvexPushSrc", factory torvexpushsrc): a live source
// whose frames the engine supplies through callbacks (pictures handed over
// by the application, images from a file). Frame n is stamped
// n x FrameDuration and released when the pipeline's clock reaches that
// running time, so the stream keeps its rate however long the fills take.
//
// The stream's format comes from the header callback (a bitmap header) or
// the media-type callback (caps). A bottom-up RGB header means the fill
// writes its rows bottom-up; they are turned top-down before the frame
// leaves, as GStreamer's raw video runs top-down.
#include "orvex/filters/ElementSupport.h"
#include "orvex/filters/Elements.h"
#include "platform/media/HandOver.h"

#include <gst/base/gstpushsrc.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

// A live video source whose frames come from callbacks in the settings that the control interface
// sets. SetSettings stores those settings under the state's lock and bumps a generation counter.
// CurrentCaps then asks the header or media-type callback for the format once per generation and
// caches the result. Negotiation fails with the format's error text when there are no caps;
// SetCaps records the frame size and row order that Fill needs. Fill snapshots the state, lets the
// fill callback write into a pooled buffer, stamps the frame and waits on the pipeline clock for
// its slot. Unlock wakes that wait so a flush never blocks.
GST_DEBUG_CATEGORY_STATIC(torvex_pushsrc_debug);
#define GST_CAT_DEFAULT torvex_pushsrc_debug

namespace quorvid::torvex {

namespace {

using quorvid::platform::BI_BITFIELDS;
using quorvid::platform::BI_RGB;
using quorvid::platform::BitmapInfoHeader;
using quorvid::platform::makeFourCC;

// Frame duration until settings arrive: one second.
constexpr std::int64_t kDefaultFrameDuration = 10'000'000;
// Larger pictures are refused rather than allocated.
constexpr std::int64_t kMaxSide = 1 << 15;

// The stream's format as worked out from one generation of settings.
struct TFormat {
    GstCaps* Caps = nullptr; // fixed; null when the format failed
    std::int64_t SampleSize = 0;
    bool BottomUp = false; // raw RGB rows the fill writes bottom-up
    std::string Error;     // why there is no format

    TFormat() = default;
    TFormat(const TFormat&) = delete;
    TFormat& operator=(const TFormat&) = delete;
    TFormat(TFormat&& Other) noexcept { *this = std::move(Other); }
    // Swapping rather than overwriting Caps hands this object's old caps to Other, whose
    // destructor releases them; in the move constructor this object's Caps starts null, so Other
    // ends up holding nothing.
    TFormat& operator=(TFormat&& Other) noexcept
    {
        std::swap(Caps, Other.Caps);
        SampleSize = Other.SampleSize;
        BottomUp = Other.BottomUp;
        Error = std::move(Other.Error);
        return *this;
    }
    ~TFormat()
    {
        if (Caps != nullptr)
            gst_caps_unref(Caps);
    }
};

// Per-element state, reached through TorvexPushSrc::State. The settings fields are written by
// SetSettings, the format cache by CurrentCaps, the negotiated fields by SetCaps, and Wait and
// Flushing by WaitFor, Unlock, UnlockStop and Start.
struct TPushState {
    // Guards everything below. Never held while a callback runs.
    std::mutex Lock;
    PushSourceSettings Settings{};
    bool HasSettings = false;
    std::int64_t FrameDuration = kDefaultFrameDuration; // 100 ns
    std::int64_t FrameNumber = 0;
    // Bumped by every accepted SetSettings; CurrentCaps compares it with FormatGeneration to tell
    // whether the cached format still matches the settings.
    std::uint64_t Generation = 0;

    TFormat Format; // for FormatGeneration
    // All ones, a value Generation does not hold at first, so the first CurrentCaps after settings
    // arrive always works out a format.
    std::uint64_t FormatGeneration = ~std::uint64_t{0};

    // What the negotiated caps need of every frame.
    std::int64_t SampleSize = 0;
    bool BottomUp = false;
    GstVideoInfo Info{};
    bool HasInfo = false;

    // The clock entry Fill is blocked on, if any; Unlock unschedules it to end the wait early.
    GstClockID Wait = nullptr;
    // Set by Unlock and cleared by UnlockStop and Start; while set, WaitFor returns
    // GST_FLOW_FLUSHING instead of starting a wait.
    bool Flushing = false;
};

} // namespace

// GstPushSrc must come first for the GObject cast in Self. FromControl finds the element from the
// Control member by offsetof. State is allocated without throwing in InstanceInit and may be null,
// so every entry point checks it.
struct TorvexPushSrc {
    GstPushSrc Parent;
    TorvexUnknown Unknown;
    IPushSourceControl Control;
    TPushState* State;
};

struct TorvexPushSrcClass {
    GstPushSrcClass Parent;
};

namespace {

// Set in ClassInit; the vfuncs chain to it for base negotiation, allocation, queries and finalize.
GstPushSrcClass* ParentClass = nullptr;

enum { PROP_0, PROP_CONTROL_INTERFACE };

TorvexPushSrc* Self(gpointer Object)
{
    return static_cast<TorvexPushSrc*>(Object);
}

// --- the format ---------------------------------------------------------------------

void SetFrameRate(GstCaps* Caps, double FrameRate)
{
    // Turns the rate into a fraction (25.0 gives 25/1) and sets it on every video/ or image/
    // structure; other structures keep whatever rate they had.
    gint N = 0;
    gint D = 1;
    gst_util_double_to_fraction(FrameRate, &N, &D);
    for (guint I = 0; I < gst_caps_get_size(Caps); ++I) {
        GstStructure* S = gst_caps_get_structure(Caps, I);
        const char* Name = gst_structure_get_name(S);
        if (g_str_has_prefix(Name, "video/") || g_str_has_prefix(Name, "image/"))
            gst_structure_set(S, "framerate", GST_TYPE_FRACTION, N, D, nullptr);
    }
}

// Uncompressed 16-bit rows map to RGB15, 24 to BGR and 32 to BGRx. With bitfields, only the 5-6-5,
// 5-5-5 and 8-8-8 mask sets map to a format; any other masks, or none, give UNKNOWN.
GstVideoFormat RgbFormatOf(const BitmapInfoHeader& H, const std::uint32_t* Masks)
{
    if (H.biCompression == BI_RGB) {
        switch (H.biBitCount) {
        case 24:
            return GST_VIDEO_FORMAT_BGR;
        case 32:
            return GST_VIDEO_FORMAT_BGRx;
        case 16:
            return GST_VIDEO_FORMAT_RGB15;
        default:
            return GST_VIDEO_FORMAT_UNKNOWN;
        }
    }
    if (Masks == nullptr)
        return GST_VIDEO_FORMAT_UNKNOWN;
    if (H.biBitCount == 16 && Masks[0] == 0xF800 && Masks[1] == 0x07E0 && Masks[2] == 0x001F)
        return GST_VIDEO_FORMAT_RGB16;
    if (H.biBitCount == 16 && Masks[0] == 0x7C00 && Masks[1] == 0x03E0 && Masks[2] == 0x001F)
        return GST_VIDEO_FORMAT_RGB15;
    if (H.biBitCount == 32 && Masks[0] == 0xFF0000 && Masks[1] == 0xFF00 && Masks[2] == 0xFF)
        return GST_VIDEO_FORMAT_BGRx;
    return GST_VIDEO_FORMAT_UNKNOWN;
}

// The format a bitmap header describes. Masks: the three BI_BITFIELDS masks
// behind the header, or null when the header carried none.
TFormat FormatOfHeader(const BitmapInfoHeader& H, const std::uint32_t* Masks, double FrameRate)
{
    TFormat F;
    const std::int64_t Width = H.biWidth;
    // A negative biHeight marks a top-down picture, so only its magnitude is the row count: -480
    // and 480 both give 480 rows.
    const std::int64_t Rows = std::abs(static_cast<std::int64_t>(H.biHeight));
    if (Width <= 0 || Rows == 0 || Width > kMaxSide || Rows > kMaxSide) {
        F.Error = "the header's picture size " + std::to_string(H.biWidth) + " x " +
                  std::to_string(H.biHeight) + " is not usable";
        return F;
    }
    const bool IsRgb = H.biCompression == BI_RGB || H.biCompression == BI_BITFIELDS;
    // MJPG and dvsd carry no per-pixel layout, so the header's biSizeImage has to say how big each
    // sample is.
    if (!IsRgb && (H.biCompression == makeFourCC('M', 'J', 'P', 'G') ||
                   H.biCompression == makeFourCC('d', 'v', 's', 'd'))) {
        if (H.biSizeImage == 0 || H.biSizeImage > G_MAXINT32) {
            F.Error = "a compressed header needs an image size";
            return F;
        }
        F.Caps = H.biCompression == makeFourCC('d', 'v', 's', 'd')
                     ? gst_caps_new_simple("video/x-dv", "systemstream", G_TYPE_BOOLEAN, FALSE, "width",
                                           G_TYPE_INT, static_cast<gint>(Width), "height", G_TYPE_INT,
                                           static_cast<gint>(Rows), nullptr)
                     : gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, static_cast<gint>(Width),
                                           "height", G_TYPE_INT, static_cast<gint>(Rows), nullptr);
        F.SampleSize = H.biSizeImage;
        SetFrameRate(F.Caps, FrameRate);
        return F;
    }
    const GstVideoFormat Format =
        IsRgb ? RgbFormatOf(H, Masks) : gst_video_format_from_fourcc(H.biCompression);
    if (Format == GST_VIDEO_FORMAT_UNKNOWN) {
        F.Error = "the header's format (" + std::to_string(H.biBitCount) + " bits, compression " +
                  platform::fourCCText(H.biCompression) + ") is not supported";
        return F;
    }
    GstVideoInfo Info;
    if (!gst_video_info_set_format(&Info, Format, static_cast<guint>(Width), static_cast<guint>(Rows))) {
        F.Error = "the header's picture cannot be described";
        return F;
    }
    // The rate goes into the info before the caps are built, so the caps carry it.
    gst_util_double_to_fraction(FrameRate, &GST_VIDEO_INFO_FPS_N(&Info), &GST_VIDEO_INFO_FPS_D(&Info));
    F.Caps = gst_video_info_to_caps(&Info);
    F.SampleSize = static_cast<std::int64_t>(GST_VIDEO_INFO_SIZE(&Info));
    // Only uncompressed RGB with a positive height is stored bottom-up: biHeight 480 gives
    // BottomUp true, -480 gives false.
    F.BottomUp = IsRgb && H.biHeight > 0;
    return F;
}

TFormat FormatFromHeaderCallback(const PushSourceSettings& S)
{
    std::int32_t Size = 0;
    BitmapInfoHeader* Header = nullptr;
    void* Block = nullptr;
    // Block is the callback's allocation and is freed below whatever the result; the header and
    // masks are copied out first, so nothing is read through the callback's pointers after the
    // free.
    const std::int32_t Result = S.HeaderCallback(S.UserData, &Size, &Header, &Block);
    BitmapInfoHeader Copy;
    std::uint32_t Masks[3] = {};
    bool HasMasks = false;
    const bool Usable = Result >= 0 && Header != nullptr && Size >= static_cast<std::int32_t>(sizeof Copy);
    if (Usable) {
        std::memcpy(&Copy, Header, sizeof Copy);
        // The three masks are read only when Size covers them after the header; a Size of exactly
        // the header's size gives no masks, and bitfield headers then fail in RgbFormatOf.
        HasMasks = Size >= static_cast<std::int32_t>(sizeof Copy + sizeof Masks);
        if (HasMasks)
            std::memcpy(Masks, reinterpret_cast<const std::uint8_t*>(Header) + sizeof Copy, sizeof Masks);
    }
    std::free(Block);
    TFormat F;
    if (Result < 0)
        F.Error = "the header callback failed with " + std::to_string(Result);
    else if (Header == nullptr)
        F.Error = "the header callback gave no header";
    else if (!Usable)
        F.Error = "the header callback gave a header of " + std::to_string(Size) + " bytes; at least " +
                  std::to_string(sizeof Copy) + " are needed";
    else
        F = FormatOfHeader(Copy, HasMasks ? Masks : nullptr, S.FrameRate);
    return F;
}

TFormat FormatFromMediaTypeCallback(const PushSourceSettings& S)
{
    TorvexNewMediaType Type{};
    // Starts at 1 so the caps string is freed unless the callback clears the flag; Text keeps a
    // copy either way.
    std::uint8_t DeleteIt = 1;
    const std::int32_t Result = S.MediaTypeCallback(S.UserData, &Type, &DeleteIt);
    const std::string Text = Type.Caps != nullptr ? Type.Caps : "";
    if (DeleteIt == 1)
        std::free(Type.Caps);
    TFormat F;
    if (Result < 0) {
        F.Error = "the media-type callback failed with " + std::to_string(Result);
        return F;
    }
    GstCaps* Caps = Text.empty() ? nullptr : gst_caps_from_string(Text.c_str());
    if (Caps == nullptr || gst_caps_is_empty(Caps) || gst_caps_is_any(Caps)) {
        if (Caps != nullptr)
            gst_caps_unref(Caps);
        F.Error = "the media-type callback gave no usable caps (\"" + Text + "\")";
        return F;
    }
    // Only the first structure is kept; the frame rate is set before fixating, so fixation cannot
    // pick another rate.
    Caps = gst_caps_truncate(Caps);
    SetFrameRate(Caps, S.FrameRate);
    Caps = gst_caps_fixate(Caps);
    GstVideoInfo Info;
    // Raw video gives its frame size from the caps; anything else must state its sample size
    // through Type.SampleSize.
    if (gst_video_info_from_caps(&Info, Caps)) {
        F.SampleSize = static_cast<std::int64_t>(GST_VIDEO_INFO_SIZE(&Info));
    } else if (Type.SampleSize > 0) {
        F.SampleSize = Type.SampleSize;
    } else {
        gst_caps_unref(Caps);
        F.Error = "the media-type callback's caps are compressed but give no sample size";
        return F;
    }
    F.Caps = Caps;
    return F;
}

// The format of the present settings, worked out once per generation.
// Returns the caps (a new reference; empty when there is no format).
GstCaps* CurrentCaps(TorvexPushSrc* P)
{
    TPushState& St = *P->State;
    PushSourceSettings S;
    std::uint64_t Generation = 0;
    {
        std::lock_guard<std::mutex> Lock(St.Lock);
        if (!St.HasSettings)
            return nullptr;
        if (St.FormatGeneration == St.Generation)
            return St.Format.Caps != nullptr ? gst_caps_ref(St.Format.Caps) : gst_caps_new_empty();
        S = St.Settings;
        Generation = St.Generation;
    }
    // The callbacks run with the lock released, since the state's rule forbids holding it during a
    // callback.
    TFormat F;
    if (S.HeaderCallback != nullptr)
        F = FormatFromHeaderCallback(S);
    else if (S.MediaTypeCallback != nullptr)
        F = FormatFromMediaTypeCallback(S);
    else
        F.Error = "neither a header nor a media-type callback gives the stream's format";
    if (F.Caps == nullptr)
        GST_WARNING_OBJECT(P, "no format: %s", F.Error.c_str());
    GstCaps* Result = F.Caps != nullptr ? gst_caps_ref(F.Caps) : gst_caps_new_empty();
    std::lock_guard<std::mutex> Lock(St.Lock);
    // If SetSettings ran while the callbacks worked, this result belongs to older settings and is
    // returned but not cached, so the next call works the format out again.
    if (St.Generation == Generation) {
        St.Format = std::move(F);
        St.FormatGeneration = Generation;
    }
    return Result;
}

// The error of the last cached format, used by Negotiate to explain why there are no caps.
std::string FormatError(TorvexPushSrc* P)
{
    std::lock_guard<std::mutex> Lock(P->State->Lock);
    if (!P->State->HasSettings)
        return "the push source has no settings";
    return P->State->Format.Error;
}

// --- GstBaseSrc -----------------------------------------------------------------------

GstCaps* GetCaps(GstBaseSrc* Src, GstCaps* Filter) noexcept
{
    TorvexPushSrc* P = Self(Src);
    try {
        GstCaps* Caps = P->State != nullptr ? CurrentCaps(P) : gst_caps_new_empty();
        // The template's caps are ANY, so elements can be linked before the application has
        // supplied settings.
        if (Caps == nullptr) // no settings yet: anything, so a pipeline can be put together first
            Caps = gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(Src));
        if (Filter != nullptr) {
            // INTERSECT_FIRST keeps the filter's order of preference.
            GstCaps* Narrowed = gst_caps_intersect_full(Filter, Caps, GST_CAPS_INTERSECT_FIRST);
            gst_caps_unref(Caps);
            Caps = Narrowed;
        }
        return Caps;
    } catch (...) {
        GST_ERROR_OBJECT(P, "caps could not be worked out");
        return gst_caps_new_empty();
    }
}

// Fails with an element error that carries the format's reason, rather than leaving the base class
// to report an empty-caps negotiation.
gboolean Negotiate(GstBaseSrc* Src) noexcept
{
    TorvexPushSrc* P = Self(Src);
    try {
        if (P->State == nullptr)
            return FALSE;
        GstCaps* Caps = CurrentCaps(P);
        const bool HasFormat = Caps != nullptr && !gst_caps_is_empty(Caps);
        if (Caps != nullptr)
            gst_caps_unref(Caps);
        if (!HasFormat) {
            const std::string Why = FormatError(P);
            GST_ELEMENT_ERROR(P, CORE, NEGOTIATION, ("The push source has no format."), ("%s", Why.c_str()));
            return FALSE;
        }
        return GST_BASE_SRC_CLASS(ParentClass)->negotiate(Src);
    } catch (...) {
        GST_ERROR_OBJECT(P, "the format could not be negotiated");
        return FALSE;
    }
}

// Raw video gives the frame size and layout from the caps; otherwise the size comes from the
// cached format. BottomUp needs the video info, since TurnRows reads strides from it. A zero size
// refuses the caps.
gboolean SetCaps(GstBaseSrc* Src, GstCaps* Caps) noexcept
{
    TorvexPushSrc* P = Self(Src);
    if (P->State == nullptr)
        return FALSE;
    TPushState& St = *P->State;
    std::lock_guard<std::mutex> Lock(St.Lock);
    GstVideoInfo Info;
    St.HasInfo = gst_video_info_from_caps(&Info, Caps);
    if (St.HasInfo) {
        St.Info = Info;
        St.SampleSize = static_cast<std::int64_t>(GST_VIDEO_INFO_SIZE(&Info));
    } else {
        St.SampleSize = St.Format.SampleSize;
    }
    St.BottomUp = St.HasInfo && St.Format.BottomUp;
    return St.SampleSize > 0;
}

gboolean DecideAllocation(GstBaseSrc* Src, GstQuery* Query) noexcept
{
    TorvexPushSrc* P = Self(Src);
    if (P->State == nullptr)
        return FALSE;
    GstCaps* Caps = nullptr;
    gst_query_parse_allocation(Query, &Caps, nullptr);
    guint Size = 0;
    bool HasInfo = false;
    {
        std::lock_guard<std::mutex> Lock(P->State->Lock);
        // Clamped because pool sizes are guint while SampleSize is 64-bit.
        Size = static_cast<guint>(std::min<std::int64_t>(P->State->SampleSize, G_MAXUINT));
        HasInfo = P->State->HasInfo;
    }
    if (Size == 0 || Caps == nullptr)
        return FALSE;
    GstBufferPool* Pool = nullptr;
    guint PoolSize = 0;
    guint Min = 0;
    guint Max = 0;
    const bool Update = gst_query_get_n_allocation_pools(Query) > 0;
    if (Update)
        gst_query_parse_nth_allocation_pool(Query, 0, &Pool, &PoolSize, &Min, &Max);
    // Two frames at least, each big enough for a whole frame: a pool whose
    // buffers are smaller is not used.
    Min = std::max(Min, 2u);
    if (Max != 0)
        Max = std::max(Max, Min);
    // A downstream pool whose buffers cannot hold a frame is dropped: 1,000-byte buffers for a
    // 921,600-byte frame are replaced by a pool of our own.
    if (Pool != nullptr && PoolSize < Size) {
        gst_object_unref(Pool);
        Pool = nullptr;
    }
    if (Pool == nullptr)
        Pool = HasInfo ? gst_video_buffer_pool_new() : gst_buffer_pool_new();
    GstStructure* Config = gst_buffer_pool_get_config(Pool);
    gst_buffer_pool_config_set_params(Config, Caps, Size, Min, Max);
    if (HasInfo && gst_buffer_pool_has_option(Pool, GST_BUFFER_POOL_OPTION_VIDEO_META))
        gst_buffer_pool_config_add_option(Config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    if (!gst_buffer_pool_set_config(Pool, Config)) {
        gst_object_unref(Pool);
        GST_ELEMENT_ERROR(P, RESOURCE, SETTINGS, ("No frame pool could be set up."), (nullptr));
        return FALSE;
    }
    // A proposed pool is replaced in its slot; with none proposed, ours is added.
    if (Update)
        gst_query_set_nth_allocation_pool(Query, 0, Pool, Size, Min, Max);
    else
        gst_query_add_allocation_pool(Query, Pool, Size, Min, Max);
    gst_object_unref(Pool);
    return GST_BASE_SRC_CLASS(ParentClass)->decide_allocation(Src, Query);
}

// Runs as the source starts; clearing Flushing undoes an Unlock from an earlier stop.
gboolean Start(GstBaseSrc* Src) noexcept
{
    TorvexPushSrc* P = Self(Src);
    if (P->State == nullptr)
        return FALSE;
    std::lock_guard<std::mutex> Lock(P->State->Lock);
    // Running time starts again at 0, and so do the stamps.
    P->State->FrameNumber = 0;
    P->State->Flushing = false;
    return TRUE;
}

// Unscheduling under the lock pairs with WaitFor, which checks Flushing and stores Wait under the
// same lock, so a wait is either woken here or never started.
gboolean Unlock(GstBaseSrc* Src) noexcept
{
    TorvexPushSrc* P = Self(Src);
    if (P->State == nullptr)
        return TRUE;
    std::lock_guard<std::mutex> Lock(P->State->Lock);
    P->State->Flushing = true;
    if (P->State->Wait != nullptr)
        gst_clock_id_unschedule(P->State->Wait);
    return TRUE;
}

gboolean UnlockStop(GstBaseSrc* Src) noexcept
{
    TorvexPushSrc* P = Self(Src);
    if (P->State == nullptr)
        return TRUE;
    std::lock_guard<std::mutex> Lock(P->State->Lock);
    P->State->Flushing = false;
    return TRUE;
}

gboolean QueryFn(GstBaseSrc* Src, GstQuery* Query) noexcept
{
    TorvexPushSrc* P = Self(Src);
    if (P->State != nullptr && GST_QUERY_TYPE(Query) == GST_QUERY_LATENCY) {
        std::int64_t Duration = 0;
        {
            std::lock_guard<std::mutex> Lock(P->State->Lock);
            Duration = P->State->FrameDuration;
        }
        // A frame is ready when its time comes; downstream gets one frame of
        // room to work in.
        const GstClockTime Latency = static_cast<GstClockTime>(Duration) * 100;
        gst_query_set_latency(Query, TRUE, Latency, Latency);
        return TRUE;
    }
    return GST_BASE_SRC_CLASS(ParentClass)->query(Src, Query);
}

// Waits until the pipeline's clock shows RunningTime; at once without a clock.
GstFlowReturn WaitFor(TorvexPushSrc* P, GstClockTime RunningTime)
{
    // Without a clock (the element not yet in a running pipeline) there is nothing to pace
    // against, so the frame goes at once.
    GstClock* Clock = gst_element_get_clock(GST_ELEMENT(P));
    if (Clock == nullptr)
        return GST_FLOW_OK;
    const GstClockTime Target = gst_element_get_base_time(GST_ELEMENT(P)) + RunningTime;
    GstClockID Id = gst_clock_new_single_shot_id(Clock, Target);
    gst_object_unref(Clock);
    TPushState& St = *P->State;
    {
        std::lock_guard<std::mutex> Lock(St.Lock);
        if (St.Flushing) {
            gst_clock_id_unref(Id);
            return GST_FLOW_FLUSHING;
        }
        St.Wait = Id;
    }
    const GstClockReturn Result = gst_clock_id_wait(Id, nullptr);
    {
        std::lock_guard<std::mutex> Lock(St.Lock);
        St.Wait = nullptr;
    }
    gst_clock_id_unref(Id);
    // Only an unschedule by Unlock counts as flushing; an early or late wake is treated as time
    // reached.
    return Result == GST_CLOCK_UNSCHEDULED ? GST_FLOW_FLUSHING : GST_FLOW_OK;
}

// Rows of a frame written bottom-up, turned top-down in place.
void TurnRows(std::uint8_t* Data, const GstVideoInfo& Info)
{
    // Only plane 0 is turned, which covers the packed RGB formats that can be bottom-up. Width
    // times pixel stride bytes are exchanged per row, so row padding stays in place; with an odd
    // height the middle row stays put.
    const std::ptrdiff_t Stride = GST_VIDEO_INFO_PLANE_STRIDE(&Info, 0);
    const std::size_t RowBytes =
        static_cast<std::size_t>(GST_VIDEO_INFO_WIDTH(&Info)) * GST_VIDEO_INFO_COMP_PSTRIDE(&Info, 0);
    std::vector<std::uint8_t> Row(RowBytes);
    std::uint8_t* Top = Data + GST_VIDEO_INFO_PLANE_OFFSET(&Info, 0);
    std::uint8_t* Bottom = Top + static_cast<std::ptrdiff_t>(GST_VIDEO_INFO_HEIGHT(&Info) - 1) * Stride;
    for (; Top < Bottom; Top += Stride, Bottom -= Stride) {
        std::memcpy(Row.data(), Top, RowBytes);
        std::memcpy(Top, Bottom, RowBytes);
        std::memcpy(Bottom, Row.data(), RowBytes);
    }
}

// Each call takes the next frame number under the lock, so numbers, and with them stamps, rise by
// one per frame or skipped slot.
GstFlowReturn Fill(GstPushSrc* Src, GstBuffer* Buffer) noexcept
{
    TorvexPushSrc* P = Self(Src);
    if (P->State == nullptr)
        return GST_FLOW_ERROR;
    TPushState& St = *P->State;
    try {
        PushSourceSettings S;
        std::int64_t Duration = 0;
        std::int64_t Number = 0;
        std::int64_t SampleSize = 0;
        bool BottomUp = false;
        GstVideoInfo Info;
        {
            std::lock_guard<std::mutex> Lock(St.Lock);
            S = St.Settings;
            Duration = St.FrameDuration;
            Number = St.FrameNumber++;
            SampleSize = St.SampleSize;
            BottomUp = St.BottomUp;
            Info = St.Info;
        }
        if (SampleSize <= 0 || gst_buffer_get_size(Buffer) < static_cast<gsize>(SampleSize)) {
            GST_ELEMENT_ERROR(
                P, RESOURCE, FAILED, ("A frame buffer is smaller than a frame."),
                ("%" G_GSIZE_FORMAT " bytes for %" G_GINT64_FORMAT, gst_buffer_get_size(Buffer), SampleSize));
            return GST_FLOW_ERROR;
        }
        // Pooled buffers come back from downstream threads through GLib's queues.
        platform::media::TakeOver(Buffer);
        // A pooled buffer may be larger than a frame; the fill sees exactly one frame's bytes.
        gst_buffer_set_size(Buffer, SampleSize);
        GstMapInfo Map;
        if (!gst_buffer_map(Buffer, &Map, GST_MAP_WRITE)) {
            GST_ELEMENT_ERROR(P, RESOURCE, FAILED, ("A frame buffer could not be written."), (nullptr));
            return GST_FLOW_ERROR;
        }
        // The callback's length is 32-bit, so larger frames are offered at most G_MAXINT32 bytes.
        const auto Length = static_cast<std::int32_t>(std::min<std::int64_t>(SampleSize, G_MAXINT32));
        std::int32_t Written = 0;
        if (S.FillCallback != nullptr) {
            std::uint8_t EndOfStream = 0;
            // A fill with nothing to give passes its frame's slot: the next
            // slot is asked for when its time comes, so the stream keeps its
            // beat and never carries a frame nobody wrote.
            while (S.FillCallback(S.UserData, Map.data, Length, &EndOfStream, &Written) == TORVEX_S_FALSE &&
                   EndOfStream == 0) {
                Written = 0;
                const GstClockTime Slot =
                    static_cast<GstClockTime>(Number) * static_cast<GstClockTime>(Duration) * 100;
                // Frame 0 has no slot time to wait for.
                const GstFlowReturn Waited = Number == 0 ? GST_FLOW_OK : WaitFor(P, Slot);
                if (Waited != GST_FLOW_OK) {
                    gst_buffer_unmap(Buffer, &Map);
                    return Waited;
                }
                std::lock_guard<std::mutex> Lock(St.Lock);
                Number = St.FrameNumber++;
            }
            if (EndOfStream != 0) {
                gst_buffer_unmap(Buffer, &Map);
                GST_DEBUG_OBJECT(P, "the fill ended the stream before frame %" G_GINT64_FORMAT, Number);
                return GST_FLOW_EOS;
            }
            if (Written > Length) {
                gst_buffer_unmap(Buffer, &Map);
                GST_ELEMENT_ERROR(P, STREAM, FAILED, ("The fill reported more bytes than a frame holds."),
                                  ("%d bytes for %d", Written, Length));
                return GST_FLOW_ERROR;
            }
            // Turning needs the whole frame; a nonpositive count is taken as the full frame, while
            // a partial count leaves the rows as written.
            if (BottomUp && (Written <= 0 || Written == Length))
                TurnRows(Map.data, Info);
        } else {
            // With no fill callback the frame is zeros and gets none of the stamps set below.
            std::memset(Map.data, 0, Map.size);
        }
        gst_buffer_unmap(Buffer, &Map);
        // A positive count shrinks the buffer to what was written, as compressed frames need.
        if (Written > 0)
            gst_buffer_set_size(Buffer, Written);
        const GstClockTime Start =
            static_cast<GstClockTime>(Number) * static_cast<GstClockTime>(Duration) * 100;
        if (S.FillCallback != nullptr) {
            GST_BUFFER_PTS(Buffer) = Start;
            GST_BUFFER_DTS(Buffer) = GST_CLOCK_TIME_NONE;
            GST_BUFFER_DURATION(Buffer) = static_cast<GstClockTime>(Duration) * 100;
            GST_BUFFER_OFFSET(Buffer) = static_cast<guint64>(Number);
            GST_BUFFER_OFFSET_END(Buffer) = static_cast<guint64>(Number) + 1;
            // Every frame is marked as one that can be decoded on its own.
            GST_BUFFER_FLAG_UNSET(Buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        }
        // Downstream takes the frame on another thread through GLib's queues.
        platform::media::HandOver(Buffer);
        // The first frame of a stream goes at once.
        return Number == 0 ? GST_FLOW_OK : WaitFor(P, Start);
    } catch (...) {
        GST_ELEMENT_ERROR(P, STREAM, FAILED, ("A frame could not be made."), (nullptr));
        return GST_FLOW_ERROR;
    }
}

// --- the control interface ----------------------------------------------------------

constexpr char kControlIid[] = TORVEX_IID_PUSH_SOURCE_CONTROL;
using Faces = TwoFaces<TorvexPushSrc, kControlIid>;

TorvexPushSrc* FromControl(IPushSourceControl* Control)
{
    // Steps back from the interface to the element by the Control member's offset.
    return ElementOf<TorvexPushSrc>(Control, offsetof(TorvexPushSrc, Control));
}

// Returns a copy taken under the lock, so a concurrent SetSettings is seen whole or not at all.
std::int32_t GetSettings(IPushSourceControl* Control, PushSourceSettings* Settings) noexcept
{
    if (Control == nullptr || Settings == nullptr)
        return TORVEX_E_POINTER;
    TorvexPushSrc* P = FromControl(Control);
    if (P->State == nullptr)
        return TORVEX_E_OUTOFMEMORY;
    std::lock_guard<std::mutex> Lock(P->State->Lock);
    *Settings = P->State->Settings;
    return TORVEX_S_OK;
}

std::int32_t SetSettings(IPushSourceControl* Control, const PushSourceSettings* Settings) noexcept
{
    if (Control == nullptr || Settings == nullptr)
        return TORVEX_E_POINTER;
    TorvexPushSrc* P = FromControl(Control);
    if (P->State == nullptr)
        return TORVEX_E_OUTOFMEMORY;
    // A rate of 0 or not a number would divide by zero; a frame must last at
    // least 100 ns and its stamps must fit.
    const double Rate = Settings->FrameRate;
    // Duration is in 100 ns units: 25 fps gives 400,000, 30 fps 333,333; a rate above 10,000,000
    // fps gives less than 1 and is refused.
    const double Duration = std::isfinite(Rate) && Rate > 0 ? std::trunc(10'000'000.0 / Rate) : 0;
    if (!(Duration >= 1.0 && Duration < 9.0e18))
        return TORVEX_E_INVALIDARG;
    {
        std::lock_guard<std::mutex> Lock(P->State->Lock);
        P->State->Settings = *Settings;
        P->State->HasSettings = true;
        P->State->FrameDuration = static_cast<std::int64_t>(Duration);
        // Numbering starts over with new settings, and the bumped generation makes CurrentCaps
        // work the format out again.
        P->State->FrameNumber = 0;
        ++P->State->Generation;
    }
    // Asks the base class to negotiate again, so the new format reaches downstream before the next
    // frame.
    gst_pad_mark_reconfigure(GST_BASE_SRC_PAD(P));
    return TORVEX_S_OK;
}

// --- GObject ------------------------------------------------------------------------

void GetProperty(GObject* Object, guint Id, GValue* Value, GParamSpec* Spec) noexcept
{
    if (Id == PROP_CONTROL_INTERFACE)
        g_value_set_pointer(Value, &Self(Object)->Unknown);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(Object, Id, Spec);
}

void Finalize(GObject* Object) noexcept
{
    TorvexPushSrc* P = Self(Object);
    // The state goes before chaining, so no vfunc sees it half freed.
    delete P->State;
    P->State = nullptr;
    G_OBJECT_CLASS(ParentClass)->finalize(Object);
}

// Installs the two control entry points. Do-timestamp is off because Fill stamps frames from their
// numbers, and the time format makes those stamps running times.
void InstanceInit(GTypeInstance* Instance, gpointer) noexcept
{
    TorvexPushSrc* P = Self(Instance);
    Faces::Install(P);
    P->Control.GetSettings = &GetSettings;
    P->Control.SetSettings = &SetSettings;
    // On allocation failure State stays null; the vfuncs then refuse or do nothing, and
    // PushSourceIsUsable reports false.
    P->State = new (std::nothrow) TPushState();
    gst_base_src_set_live(GST_BASE_SRC(P), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(P), GST_FORMAT_TIME);
    gst_base_src_set_do_timestamp(GST_BASE_SRC(P), FALSE);
}

GstStaticPadTemplate SrcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

void ClassInit(gpointer Class, gpointer) noexcept
{
    // Saved for the chained calls in the vfuncs and Finalize.
    ParentClass = static_cast<GstPushSrcClass*>(g_type_class_peek_parent(Class));
    GObjectClass* ObjectClass = G_OBJECT_CLASS(Class);
    GstElementClass* ElementClass = GST_ELEMENT_CLASS(Class);
    GstBaseSrcClass* SrcClass = GST_BASE_SRC_CLASS(Class);
    GstPushSrcClass* PushClass = GST_PUSH_SRC_CLASS(Class);

    ObjectClass->get_property = &GetProperty;
    ObjectClass->finalize = &Finalize;
    InstallControlInterfaceProperty(ObjectClass, PROP_CONTROL_INTERFACE);

    gst_element_class_add_static_pad_template(ElementClass, &SrcTemplate);
    gst_element_class_set_static_metadata(
        ElementClass, "TOrvexPushSrc", "Source/Video",
        "A live video stream of the frames the capture component supplies, paced on the pipeline's clock",
        "Quorvid");

    SrcClass->get_caps = &GetCaps;
    SrcClass->negotiate = &Negotiate;
    SrcClass->set_caps = &SetCaps;
    SrcClass->decide_allocation = &DecideAllocation;
    SrcClass->start = &Start;
    SrcClass->unlock = &Unlock;
    SrcClass->unlock_stop = &UnlockStop;
    SrcClass->query = &QueryFn;
    PushClass->fill = &Fill;
}

} // namespace

GType PushSourceType()
{
    // The type and its debug category are set up once, on the first call, through a function-local
    // static.
    static const GType Type = [] {
        GST_DEBUG_CATEGORY_INIT(torvex_pushsrc_debug, "orvexpushsrc", 0,
                                "the capture component's push source");
        return RegisterElementType(GST_TYPE_PUSH_SRC, "TorvexPushSrc", sizeof(TorvexPushSrcClass), &ClassInit,
                                   sizeof(TorvexPushSrc), &InstanceInit);
    }();
    return Type;
}

bool PushSourceIsUsable(GstElement* Element)
{
    // An element of this type can still be unusable when its state could not be allocated.
    return Element != nullptr && PushSourceType() != G_TYPE_INVALID &&
           G_TYPE_CHECK_INSTANCE_TYPE(Element, PushSourceType()) && Self(Element)->State != nullptr;
}

} // namespace quorvid::torvex
