/*
 * Translates between GStreamer caps and the media type records (major type, subtype, format type,
 * bitmap or wave header) in both directions. Caps text is parsed, each structure is sent down the
 * audio or video path by its name prefix, and each is expanded into capabilities: one per kind,
 * width span and height span for video, and one per variant and channel span for audio. Each
 * capability carries a representative MediaType built at the largest size, highest rate and a rate
 * near 44100 Hz with stereo. In the other direction CapsFromMediaType picks AudioCaps or VideoCaps
 * by major type and renders one structure through StructureBuilder. Frame rates become intervals
 * in 100 ns units through FrameIntervalOf and come back through FrameRateOfInterval.
 */
#include "platform/media/Caps.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>

#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include "platform/format/FourCC.h"
#include "platform/media/CapsOfGst.h"
#include "platform/media/MediaSystem.h"

namespace quorvid::platform::media {

namespace {

// Deleter so parsed caps are released when a CapsHandle leaves scope.
struct CapsUnref {
    void operator()(GstCaps* Caps) const { gst_caps_unref(Caps); }
};
using CapsHandle = std::unique_ptr<GstCaps, CapsUnref>;

// Returns null for empty text, when media cannot be initialised, or when GStreamer rejects the
// text; every caller treats null as "no types".
CapsHandle ParseCaps(std::string_view Text)
{
    if (Text.empty() || !InitialiseMedia())
        return nullptr;
    // gst_caps_from_string needs a NUL-terminated string, which a string_view does not promise.
    const std::string text(Text);
    return CapsHandle(gst_caps_from_string(text.c_str()));
}

// A FourCC GUID differs from the pattern only in data1, which holds the code, so every other part
// is compared against the GUID built from code 0.
bool IsFourCCGuid(const Guid& Value)
{
    const Guid pattern = GuidFromFourCC(0);
    return Value.data2 == pattern.data2 && Value.data3 == pattern.data3 && Value.data4 == pattern.data4;
}

// --- frame rates ----------------------------------------------------------------

bool LessRate(FrameRate A, FrameRate B)
{
    // Compares by cross-multiplication in 64 bits, so 30000/1001 against 30/1 neither overflows
    // nor rounds; it assumes positive denominators.
    return std::int64_t(A.num) * B.den < std::int64_t(B.num) * A.den;
}

double RateValue(FrameRate Rate)
{
    // A zero or negative denominator reads as 0 fps instead of dividing by it.
    return Rate.den > 0 ? double(Rate.num) / Rate.den : 0.0;
}

// --- field readers ---------------------------------------------------------------------

struct IntSpan {
    // step is at least 1 wherever a span is built from a range, so the modulo in LargestInSpan and
    // offersSize never divides by zero.
    int min = 0, max = 0, step = 1;
};

// One span per listed value, or the range; a missing field gives one 0..0 span.
std::vector<IntSpan> IntSpans(const GstStructure* S, const char* Name)
{
    const GValue* value = gst_structure_get_value(S, Name);
    // A missing field still gives one span, so the nested loops over widths and heights run once
    // with 0..0.
    if (!value)
        return {IntSpan{}};
    if (G_VALUE_HOLDS_INT(value)) {
        const int v = g_value_get_int(value);
        return {IntSpan{v, v, 1}};
    }
    if (GST_VALUE_HOLDS_INT_RANGE(value))
        return {IntSpan{gst_value_get_int_range_min(value), gst_value_get_int_range_max(value),
                        std::max(1, gst_value_get_int_range_step(value))}};
    // A value of any other type, or a list with no ints or int ranges, gives an empty vector, and
    // then no capability is made for that field.
    std::vector<IntSpan> spans;
    if (GST_VALUE_HOLDS_LIST(value))
        for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
            const GValue* item = gst_value_list_get_value(value, i);
            if (G_VALUE_HOLDS_INT(item))
                spans.push_back({g_value_get_int(item), g_value_get_int(item), 1});
            else if (GST_VALUE_HOLDS_INT_RANGE(item))
                spans.push_back({gst_value_get_int_range_min(item), gst_value_get_int_range_max(item),
                                 std::max(1, gst_value_get_int_range_step(item))});
        }
    return spans;
}

// --- video kinds --------------------------------------------------------------------

enum class VideoClass {
    Rgb,
    Yuv,
    Mjpg,
    Dv,
    DvInterleaved,
    Mpeg1Video,
    Mpeg2Video,
    Mpeg1System,
    Program,
    Transport
};

// major, subtype and formatType go straight into the MediaType; bitCount and compression fill the
// bitmap header; rawFormat is the GStreamer layout a raw kind came from and stays unknown for
// compressed kinds.
struct VideoKind {
    VideoClass cls;
    Guid major;
    Guid subtype;
    Guid formatType;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    GstVideoFormat rawFormat = GST_VIDEO_FORMAT_UNKNOWN;
};

struct RgbEntry {
    GstVideoFormat format;
    Guid subtype;
    std::uint16_t bits;
    std::uint32_t compression;
};
// The bitmap layouts GStreamer and packed bitmaps share byte for byte.
const RgbEntry kRgbFormats[] = {
    {GST_VIDEO_FORMAT_BGR, MEDIASUBTYPE_RGB24, 24, BI_RGB},
    {GST_VIDEO_FORMAT_BGRx, MEDIASUBTYPE_RGB32, 32, BI_RGB},
    {GST_VIDEO_FORMAT_BGRA, MEDIASUBTYPE_ARGB32, 32, BI_RGB},
    {GST_VIDEO_FORMAT_RGB16, MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS},
    {GST_VIDEO_FORMAT_RGB15, MEDIASUBTYPE_RGB555, 16, BI_RGB},
    {GST_VIDEO_FORMAT_RGB8P, MEDIASUBTYPE_RGB8, 8, BI_RGB},
};

// Average bits per pixel of a raw format, from GStreamer's own layout of a
// 16 x 16 frame (no row padding at that size).
std::uint16_t BitsPerPixel(GstVideoFormat Format)
{
    // A 16 x 16 I420 frame is 256 luma bytes plus two 64-byte chroma planes, 384 bytes, so 384 * 8
    // / 256 gives 12 bits per pixel.
    GstVideoInfo info;
    gst_video_info_init(&info);
    // Formats GStreamer cannot lay out give 0 bits instead of failing the kind.
    if (!gst_video_info_set_format(&info, Format, 16, 16))
        return 0;
    return std::uint16_t(GST_VIDEO_INFO_SIZE(&info) * 8 / 256);
}

std::optional<VideoKind> RawKind(GstVideoFormat Format)
{
    // Packed RGB layouts are matched first, since they carry RGB subtypes and their own
    // compression values rather than a FourCC.
    for (const auto& entry : kRgbFormats)
        if (entry.format == Format)
            return VideoKind{VideoClass::Rgb, MEDIATYPE_Video,   entry.subtype, FORMAT_VideoInfo,
                             entry.bits,      entry.compression, entry.format};
    const std::uint32_t fourcc = gst_video_format_to_fourcc(Format);
    if (fourcc == 0)
        return std::nullopt; // no bitmap names this layout (e.g. 64-bit RGB)
    // Every other raw layout is described by its FourCC, which serves as subtype GUID and as the
    // bitmap compression code.
    return VideoKind{
        VideoClass::Yuv, MEDIATYPE_Video, GuidFromFourCC(fourcc), FORMAT_VideoInfo, BitsPerPixel(Format),
        fourcc,          Format};
}

bool BooleanField(const GstStructure* S, const char* Name, bool Default)
{
    gboolean value = FALSE;
    // A missing field or one that is not a boolean gives Default.
    return gst_structure_get_boolean(S, Name, &value) ? value == TRUE : Default;
}

void ForEachString(const GstStructure* S, const char* Name, const std::function<void(const char*)>& Visit)
{
    const GValue* value = gst_structure_get_value(S, Name);
    if (!value)
        return;
    // Accepts one string or a list of them; list items of other types are skipped.
    if (G_VALUE_HOLDS_STRING(value)) {
        Visit(g_value_get_string(value));
    } else if (GST_VALUE_HOLDS_LIST(value)) {
        for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
            const GValue* item = gst_value_list_get_value(value, i);
            if (G_VALUE_HOLDS_STRING(item))
                Visit(g_value_get_string(item));
        }
    }
}

// The kinds a non-audio structure stands for (one per listed raw format).
std::vector<VideoKind> VideoKindsOf(const GstStructure* S)
{
    const std::string name = gst_structure_get_name(S);
    std::vector<VideoKind> kinds;
    // Each listed raw format that maps to a kind adds one; unmapped formats such as 64-bit RGB
    // drop out silently.
    if (name == "video/x-raw") {
        ForEachString(S, "format", [&](const char* text) {
            if (auto kind = RawKind(gst_video_format_from_string(text)))
                kinds.push_back(*kind);
        });
    } else if (name == "image/jpeg") {
        const std::uint32_t mjpg = platform::makeFourCC('M', 'J', 'P', 'G');
        kinds.push_back({VideoClass::Mjpg, MEDIATYPE_Video, MEDIASUBTYPE_MJPG, FORMAT_VideoInfo, 24, mjpg});
    } else if (name == "video/x-dv") {
        const std::uint32_t dvsd = platform::makeFourCC('d', 'v', 's', 'd');
        // A DV system stream (audio and video together) becomes the interleaved major type with a
        // DV format block; plain DV video stays a video bitmap type.
        if (BooleanField(S, "systemstream", false))
            kinds.push_back({VideoClass::DvInterleaved, MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd,
                             FORMAT_DvInfo, 24, dvsd});
        else
            kinds.push_back({VideoClass::Dv, MEDIATYPE_Video, MEDIASUBTYPE_dvsd, FORMAT_VideoInfo, 24, dvsd});
    } else if (name == "video/mpeg") {
        const bool system = BooleanField(S, "systemstream", false);
        // Only fixed versions make a kind; a version range, or a missing field (one 0..0 span),
        // adds nothing.
        for (const auto& version : IntSpans(S, "mpegversion")) {
            if (version.min != version.max)
                continue;
            if (system && version.min == 1)
                kinds.push_back(
                    {VideoClass::Mpeg1System, MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System, FORMAT_None, 0, 0});
            else if (system && version.min == 2)
                kinds.push_back(
                    {VideoClass::Program, MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM, FORMAT_None, 0, 0});
            else if (!system && version.min == 1)
                kinds.push_back({VideoClass::Mpeg1Video, MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Payload,
                                 FORMAT_MPEGVideo, 0, 0});
            else if (!system && version.min == 2)
                kinds.push_back({VideoClass::Mpeg2Video, MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO,
                                 FORMAT_MPEG2Video, 0, 0});
        }
    } else if (name == "video/mpegts") {
        kinds.push_back(
            {VideoClass::Transport, MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT, FORMAT_None, 0, 0});
    }
    return kinds;
}

// System and transport streams hold no single picture, so they get no bitmap header.
bool CarriesPictures(VideoClass Class)
{
    return Class != VideoClass::Program && Class != VideoClass::Transport && Class != VideoClass::Mpeg1System;
}

std::uint32_t FrameBytes(const VideoKind& Kind, std::int64_t Width, std::int64_t Height)
{
    // Sizes of 0 come from missing fields (the 0..0 span) and yield no sample size.
    if (Width <= 0 || Height <= 0)
        return 0;
    // Ranges reach INT_MAX a side: a frame of more pixels than a sample can
    // hold bytes has no sample size, and the products below stay in range.
    if (Width > std::int64_t(UINT32_MAX) / Height)
        return 0;
    // Height is at least 1 here and Width * Height is at most UINT32_MAX, so even the
    // three-bytes-per-pixel product stays within 64 bits.
    std::int64_t bytes = 0;
    switch (Kind.cls) {
    case VideoClass::Rgb:
        bytes = platform::dibStride(Width, Kind.bitCount) * Height;
        break;
    case VideoClass::Yuv:
        // For 640 x 480 I420 this is 640 * 480 * 12 / 8 = 460800 bytes.
        bytes = Width * Height * Kind.bitCount / 8;
        break;
    case VideoClass::Mjpg:
        bytes = Width * Height * 3;
        break;
    case VideoClass::Dv:
    case VideoClass::DvInterleaved:
        bytes = Height > 480 ? 144000 : 120000; // one 625/50 or 525/60 DIF frame
        break;
    default:
        bytes = 0;
    }
    // A size that does not fit 32 bits is reported as 0, meaning none.
    return bytes > 0 && bytes <= std::int64_t(UINT32_MAX) ? std::uint32_t(bytes) : 0;
}

MediaType MakeVideoType(const VideoKind& Kind, int Width, int Height, std::int64_t Interval)
{
    MediaType type;
    type.majorType = Kind.major;
    type.subtype = Kind.subtype;
    type.formatType = Kind.formatType;
    type.avgTimePerFrame = Interval;
    if (CarriesPictures(Kind.cls)) {
        platform::BitmapInfoHeader header;
        header.biWidth = Width;
        const bool raw = Kind.cls == VideoClass::Rgb || Kind.cls == VideoClass::Yuv;
        // Raw kinds get a negative height, which HasTopDownRows reads as rows stored top first;
        // compressed kinds keep the height positive.
        header.biHeight = raw ? -Height : Height;
        header.biBitCount = Kind.bitCount;
        header.biCompression = Kind.compression;
        header.biSizeImage = FrameBytes(Kind, Width, Height);
        type.bitmap = header;
    }
    // MJPEG and MPEG frames vary in size, so only raw and DV kinds report fixed-size samples with
    // a sample size.
    const bool fixedSize = Kind.cls == VideoClass::Rgb || Kind.cls == VideoClass::Yuv ||
                           Kind.cls == VideoClass::Dv || Kind.cls == VideoClass::DvInterleaved;
    type.fixedSizeSamples = fixedSize;
    type.sampleSize = fixedSize ? FrameBytes(Kind, Width, Height) : 0;
    return type;
}

struct RateSpan {
    // Empty when the field is a single range; min and max are then the range ends.
    std::vector<FrameRate> list; // discrete rates, highest first
    FrameRate min, max;
    // False only when there is no framerate field or a list held no fractions.
    bool present = false;
};

FrameRate FractionOf(const GValue* Value)
{
    return {gst_value_get_fraction_numerator(Value), gst_value_get_fraction_denominator(Value)};
}

RateSpan RatesOf(const GstStructure* S)
{
    RateSpan span;
    const GValue* value = gst_structure_get_value(S, "framerate");
    if (!value)
        return span;
    // A single fraction takes the list path below so that it also fills min and max.
    if (GST_VALUE_HOLDS_FRACTION(value)) {
        span.list.push_back(FractionOf(value));
    } else if (GST_VALUE_HOLDS_FRACTION_RANGE(value)) {
        span.min = FractionOf(gst_value_get_fraction_range_min(value));
        span.max = FractionOf(gst_value_get_fraction_range_max(value));
        span.present = true;
        return span;
    } else if (GST_VALUE_HOLDS_LIST(value)) {
        for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
            const GValue* item = gst_value_list_get_value(value, i);
            if (GST_VALUE_HOLDS_FRACTION(item))
                span.list.push_back(FractionOf(item));
        }
    }
    if (span.list.empty())
        return span;
    // Sorted highest first; equal values such as 30/1 and 60/2 compare equal and unique keeps only
    // one of them.
    std::sort(span.list.begin(), span.list.end(), [](FrameRate a, FrameRate b) { return LessRate(b, a); });
    span.list.erase(std::unique(span.list.begin(), span.list.end(),
                                [](FrameRate a, FrameRate b) { return !LessRate(a, b) && !LessRate(b, a); }),
                    span.list.end());
    span.max = span.list.front();
    span.min = span.list.back();
    span.present = true;
    return span;
}

// The rate a representative type carries: the highest offered; none for
// open ranges such as 0..2^31-1 fps, which only say "ask the device".
std::int64_t RepresentativeInterval(const RateSpan& Rates)
{
    if (!Rates.present)
        return 0;
    if (!Rates.list.empty())
        return FrameIntervalOf(Rates.list.front());
    // For a range such as 0/1..2147483647/1 the top is above 1000 fps, so no interval is given.
    return RateValue(Rates.max) <= 1000.0 ? FrameIntervalOf(Rates.max) : 0;
}

int LargestInSpan(const IntSpan& Span)
{
    // The largest value reachable from min in whole steps: min 10, max 100, step 8 gives 100 - 90
    // % 8 = 98.
    return Span.max - (Span.max - Span.min) % std::max(1, Span.step);
}

void AppendVideoCapabilities(const GstStructure* S, std::vector<VideoCapability>& Out)
{
    // Structures that name no known kind, including unknown media names routed here, add nothing.
    const auto kinds = VideoKindsOf(S);
    if (kinds.empty())
        return;
    const auto widths = IntSpans(S, "width");
    const auto heights = IntSpans(S, "height");
    const RateSpan rates = RatesOf(S);
    // Only a fixed mode says how the pictures are made; an open one (a list
    // or no field) is taken as progressive.
    const char* mode = gst_structure_get_string(S, "interlace-mode");
    const bool interlaced = mode && std::string_view(mode) != "progressive";
    // One capability per combination: a format list of I420 and YUY2 with one width range and one
    // height range gives two.
    for (const auto& kind : kinds)
        for (const auto& w : widths)
            for (const auto& h : heights) {
                VideoCapability capability;
                capability.minWidth = w.min;
                capability.maxWidth = w.max;
                capability.widthStep = w.step;
                capability.minHeight = h.min;
                capability.maxHeight = h.max;
                capability.heightStep = h.step;
                capability.frameRates = rates.list;
                capability.minFrameRate = rates.min;
                capability.maxFrameRate = rates.max;
                capability.type =
                    MakeVideoType(kind, LargestInSpan(w), LargestInSpan(h), RepresentativeInterval(rates));
                // Only bitmap-based types can carry the interlace flag, and they need the
                // VideoInfo2 format block for it; stream types are left as they are.
                if (interlaced && capability.type.formatType == FORMAT_VideoInfo) {
                    capability.type.formatType = FORMAT_VideoInfo2;
                    capability.type.interlaced = true;
                }
                Out.push_back(std::move(capability));
            }
}

struct AudioKind {
    int bits;
    bool isFloat;
};

// Only little-endian sample layouts, plus unsigned 8-bit, are recognised; any other format string
// gives no variant.
std::optional<AudioKind> AudioKindOf(const char* Format)
{
    static const struct {
        const char* name;
        AudioKind kind;
    } kFormats[] = {{"U8", {8, false}},     {"S16LE", {16, false}}, {"S24LE", {24, false}},
                    {"S32LE", {32, false}}, {"F32LE", {32, true}},  {"F64LE", {64, true}}};
    for (const auto& entry : kFormats)
        if (std::strcmp(entry.name, Format) == 0)
            return entry.kind;
    return std::nullopt;
}

bool InterleavedOrUnsaid(const GstStructure* S)
{
    // True when the layout field is absent, or is a string or list that includes "interleaved"; a
    // layout of only non-interleaved values rejects the structure.
    bool interleaved = !gst_structure_has_field(S, "layout");
    ForEachString(S, "layout",
                  [&](const char* text) { interleaved |= std::strcmp(text, "interleaved") == 0; });
    return interleaved;
}

int Nearest(int Wanted, int Min, int Max)
{
    // Raising Max to at least Min keeps std::clamp's precondition when a span's bounds are
    // reversed.
    return std::clamp(Wanted, Min, std::max(Min, Max));
}

void AppendAudioCapabilities(const GstStructure* S, std::vector<AudioCapability>& Out)
{
    const std::string name = gst_structure_get_name(S);
    struct Variant {
        Guid subtype;
        std::uint16_t tag;
        int bits;
        bool isFloat;
    };
    std::vector<Variant> variants;
    if (name == "audio/x-raw") {
        // Planar raw audio has no wave format equivalent, so such structures give no capabilities.
        if (!InterleavedOrUnsaid(S))
            return;
        ForEachString(S, "format", [&](const char* text) {
            if (auto kind = AudioKindOf(text))
                variants.push_back({kind->isFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM,
                                    std::uint16_t(kind->isFloat ? 3 : 1), kind->bits, kind->isFloat});
        });
    } else if (name == "audio/mpeg") {
        int version = 0, layer = 0;
        gst_structure_get_int(S, "mpegversion", &version);
        gst_structure_get_int(S, "layer", &layer);
        // Only MPEG-1 audio is mapped; a missing mpegversion leaves 0 and is rejected too.
        if (version != 1)
            return;
        // Any layer other than 3, including an absent layer field, is taken as MPEG-1 audio
        // payload.
        if (layer == 3)
            variants.push_back({MEDIASUBTYPE_MP3, 0x55, 0, false});
        else
            variants.push_back({MEDIASUBTYPE_MPEG1AudioPayload, 0x50, 0, false});
    }
    if (variants.empty())
        return;
    const auto channelSpans = IntSpans(S, "channels");
    const auto rateSpans = IntSpans(S, "rate");
    std::vector<int> discreteRates;
    bool rateRange = false;
    // The rates form a discrete list only when every span is a single value; one range among them
    // switches to range mode.
    for (const auto& span : rateSpans) {
        if (span.min == span.max)
            discreteRates.push_back(span.min);
        else
            rateRange = true;
    }
    for (const auto& variant : variants)
        for (const auto& channels : channelSpans) {
            AudioCapability capability;
            capability.bitsPerSample = variant.bits;
            capability.isFloat = variant.isFloat;
            capability.minChannels = channels.min;
            capability.maxChannels = channels.max;
            if (rateRange || discreteRates.empty()) {
                // In range mode only the first span's bounds are used.
                capability.minSampleRate = rateSpans.front().min;
                capability.maxSampleRate = rateSpans.front().max;
            } else {
                capability.sampleRates = discreteRates;
                std::sort(capability.sampleRates.begin(), capability.sampleRates.end());
                capability.minSampleRate = capability.sampleRates.front();
                capability.maxSampleRate = capability.sampleRates.back();
            }
            // Prefers 44100 Hz. In a range the nearest bound is taken, for example 8000..32000
            // gives 32000. In a list lacking 44100, 48000 is taken when offered, else the highest
            // rate: {22050, 48000, 96000} gives 48000.
            int rate = Nearest(44100, capability.minSampleRate, capability.maxSampleRate);
            if (!capability.sampleRates.empty() && !capability.offersRate(44100))
                rate = capability.offersRate(48000) ? 48000 : capability.sampleRates.back();
            // Stereo when the span allows it, otherwise the nearer bound, such as 1 for mono-only.
            const int channelCount = Nearest(2, channels.min, channels.max);
            platform::WaveFormat wave;
            wave.formatTag = variant.tag;
            wave.channels = std::uint16_t(std::max(0, channelCount));
            wave.samplesPerSec = std::uint32_t(std::max(0, rate));
            wave.bitsPerSample = std::uint16_t(variant.bits);
            // Compressed variants have 0 bits and get a block align of 1; for 2 channels of 16
            // bits this is 4 bytes, and the byte rate at 44100 Hz is 176400.
            wave.blockAlign = variant.bits > 0 ? std::uint16_t(wave.channels * variant.bits / 8) : 1;
            wave.avgBytesPerSec = variant.bits > 0 ? wave.samplesPerSec * wave.blockAlign : 0;
            MediaType& type = capability.type;
            type.majorType = MEDIATYPE_Audio;
            type.subtype = variant.subtype;
            type.formatType = FORMAT_WaveFormatEx;
            // Only PCM and float variants have fixed-size samples, one block each.
            type.fixedSizeSamples = variant.bits > 0;
            type.sampleSize = variant.bits > 0 ? wave.blockAlign : 0;
            type.wave = wave;
            Out.push_back(std::move(capability));
        }
}

bool IsAudioStructure(const GstStructure* S)
{
    // Every other name, known or not, takes the video path.
    return g_str_has_prefix(gst_structure_get_name(S), "audio/");
}

// Caps text of one structure built up field by field.
class StructureBuilder {
public:
    // The builder owns the structure until text() moves it into caps.
    explicit StructureBuilder(const char* Name) : structure_(gst_structure_new_empty(Name)) {}
    ~StructureBuilder()
    {
        if (structure_)
            gst_structure_free(structure_);
    }
    StructureBuilder(const StructureBuilder&) = delete;
    StructureBuilder& operator=(const StructureBuilder&) = delete;
    // Each setter adds the field or replaces one of the same name.
    void setString(const char* Field, const char* Value)
    {
        gst_structure_set(structure_, Field, G_TYPE_STRING, Value, nullptr);
    }
    void setStringList(const char* Field, const std::vector<const char*>& Values)
    {
        // The list takes each item and the structure then takes the list, so no GValue is left to
        // unset here.
        GValue list = G_VALUE_INIT;
        gst_value_list_init(&list, guint(Values.size()));
        for (const char* text : Values) {
            GValue item = G_VALUE_INIT;
            g_value_init(&item, G_TYPE_STRING);
            g_value_set_string(&item, text);
            gst_value_list_append_and_take_value(&list, &item);
        }
        gst_structure_take_value(structure_, Field, &list);
    }
    void setInt(const char* Field, int Value)
    {
        gst_structure_set(structure_, Field, G_TYPE_INT, Value, nullptr);
    }
    void setBool(const char* Field, bool Value)
    {
        gst_structure_set(structure_, Field, G_TYPE_BOOLEAN, gboolean(Value), nullptr);
    }
    void setFraction(const char* Field, FrameRate Rate)
    {
        gst_structure_set(structure_, Field, GST_TYPE_FRACTION, Rate.num, Rate.den, nullptr);
    }
    void setMask(const char* Field, guint64 Mask)
    {
        gst_structure_set(structure_, Field, GST_TYPE_BITMASK, Mask, nullptr);
    }
    // Moves the structure into a caps object and renders it; afterwards structure_ is null, so the
    // destructor frees nothing and the builder cannot be used again.
    std::string text()
    {
        GstCaps* caps = gst_caps_new_empty();
        gst_caps_append_structure(caps, structure_);
        structure_ = nullptr;
        gchar* text = gst_caps_to_string(caps);
        // A null rendering gives an empty string.
        std::string result = text ? text : "";
        g_free(text);
        gst_caps_unref(caps);
        return result;
    }

private:
    GstStructure* structure_;
};

std::optional<std::string> VideoCaps(const MediaType& Type, std::optional<FrameRate> Rate)
{
    const Guid& subtype = Type.subtype;
    std::optional<StructureBuilder> builder;
    // Stream subtypes carry no picture, so their width and height are left out.
    bool pictures = true;
    if (subtype == MEDIASUBTYPE_MJPG) {
        builder.emplace("image/jpeg");
    } else if (subtype == MEDIASUBTYPE_dvsd) {
        builder.emplace("video/x-dv");
        builder->setBool("systemstream", Type.majorType == MEDIATYPE_Interleaved);
    } else if (subtype == MEDIASUBTYPE_MPEG2_PROGRAM || subtype == MEDIASUBTYPE_MPEG1System) {
        builder.emplace("video/mpeg");
        builder->setInt("mpegversion", subtype == MEDIASUBTYPE_MPEG2_PROGRAM ? 2 : 1);
        builder->setBool("systemstream", true);
        pictures = false;
    } else if (subtype == MEDIASUBTYPE_MPEG2_TRANSPORT) {
        builder.emplace("video/mpegts");
        builder->setBool("systemstream", true);
        pictures = false;
    } else if (subtype == MEDIASUBTYPE_MPEG2_VIDEO || subtype == MEDIASUBTYPE_MPEG1Payload) {
        builder.emplace("video/mpeg");
        builder->setInt("mpegversion", subtype == MEDIASUBTYPE_MPEG2_VIDEO ? 2 : 1);
        builder->setBool("systemstream", false);
    } else {
        GstVideoFormat format = GST_VIDEO_FORMAT_UNKNOWN;
        // RGB subtypes are looked up in the shared table first; otherwise a FourCC GUID's data1
        // names the GStreamer layout.
        for (const auto& entry : kRgbFormats)
            if (entry.subtype == subtype)
                format = entry.format;
        if (format == GST_VIDEO_FORMAT_UNKNOWN && IsFourCCGuid(subtype))
            format = gst_video_format_from_fourcc(subtype.data1);
        // A subtype with no known raw layout gives no caps instead of a structure without a
        // format.
        if (format == GST_VIDEO_FORMAT_UNKNOWN)
            return std::nullopt;
        builder.emplace("video/x-raw");
        builder->setString("format", gst_video_format_to_string(format));
    }
    if (pictures) {
        const auto header = Type.bitmap;
        // The absolute value undoes the negative height of top-down bitmaps, and the 64-bit cast
        // keeps it from overflowing.
        const std::int64_t height = std::abs(std::int64_t(header.biHeight));
        if (header.biWidth > 0 && height > 0 && height <= INT_MAX) {
            builder->setInt("width", header.biWidth);
            builder->setInt("height", int(height));
        }
    }
    // An explicit Rate overrides the type's interval; an interval of 0 gives 0/1, and the
    // framerate field is omitted.
    const FrameRate rate = Rate ? *Rate : FrameRateOfInterval(Type.avgTimePerFrame);
    if (rate.num > 0 && rate.den > 0)
        builder->setFraction("framerate", rate);
    return builder->text();
}

std::optional<std::string> AudioCaps(const MediaType& Type)
{
    const auto wave = Type.wave;
    std::optional<StructureBuilder> builder;
    if (Type.subtype == MEDIASUBTYPE_PCM || Type.subtype == MEDIASUBTYPE_IEEE_FLOAT) {
        const bool isFloat = Type.subtype == MEDIASUBTYPE_IEEE_FLOAT;
        const char* format = nullptr;
        // Only 32- and 64-bit float, and 8-, 16-, 24- and 32-bit integer samples, have a GStreamer
        // name.
        if (isFloat)
            format = wave.bitsPerSample == 32 ? "F32LE" : wave.bitsPerSample == 64 ? "F64LE" : nullptr;
        else
            format = wave.bitsPerSample == 8    ? "U8"
                     : wave.bitsPerSample == 16 ? "S16LE"
                     : wave.bitsPerSample == 24 ? "S24LE"
                     : wave.bitsPerSample == 32 ? "S32LE"
                                                : nullptr;
        builder.emplace("audio/x-raw");
        if (format)
            builder->setString("format", format);
        else if (wave.bitsPerSample == 0) // no sample size given: any of them
            builder->setStringList("format", isFloat
                                                 ? std::vector<const char*>{"F32LE", "F64LE"}
                                                 : std::vector<const char*>{"S16LE", "U8", "S24LE", "S32LE"});
        else
            return std::nullopt;
        builder->setString("layout", "interleaved");
    } else if (Type.subtype == MEDIASUBTYPE_MPEG1AudioPayload || Type.subtype == MEDIASUBTYPE_MP3) {
        builder.emplace("audio/mpeg");
        builder->setInt("mpegversion", 1);
        if (Type.subtype == MEDIASUBTYPE_MP3)
            builder->setInt("layer", 3);
    } else {
        return std::nullopt;
    }
    // Zero and values above INT_MAX are left out rather than written as a wrong rate.
    if (wave.samplesPerSec > 0 && wave.samplesPerSec <= INT_MAX)
        builder->setInt("rate", int(wave.samplesPerSec));
    if (wave.channels > 0) {
        builder->setInt("channels", wave.channels);
        // For more than two channels the mask is GStreamer's fallback for that channel count.
        if (wave.channels > 2)
            builder->setMask("channel-mask", gst_audio_channel_get_fallback_mask(wave.channels));
    }
    return builder->text();
}

} // namespace

// --- public --------------------------------------------------------------------------

std::int64_t FrameIntervalOf(FrameRate Rate)
{
    // The interval is rounded to the nearest 100 ns: (20000000 * den + num) / (2 * num).
    // 30000/1001 gives 20020030000 / 60000 = 333667, and 25/1 gives 400000.
    if (Rate.num <= 0 || Rate.den <= 0)
        return 0;
    const std::int64_t numerator = 20'000'000LL * Rate.den + Rate.num;
    return numerator / (2LL * Rate.num);
}

FrameRate FrameRateOfInterval(std::int64_t Interval, const std::vector<FrameRate>& Offered)
{
    if (Interval <= 0)
        return {0, 1};
    // An exact round trip is required: a candidate is kept only if FrameIntervalOf maps it back to
    // the same interval.
    const auto gives = [Interval](FrameRate Rate) { return FrameIntervalOf(Rate) == Interval; };
    // Rates the device offers are preferred, so its own fraction comes back unchanged.
    for (const auto& rate : Offered)
        if (gives(rate))
            return rate;
    const double fps = 1e7 / double(Interval);
    const double whole = std::round(fps);
    if (whole >= 1 && whole <= INT_MAX && gives({int(whole), 1}))
        return {int(whole), 1};
    // Catches 1000/1001 rates: interval 333667 is 29.97 fps, 30/1 gives 333333 and fails, and
    // round(29.97 * 1.001) = 30 gives 30000/1001, which maps back to 333667.
    const double television = std::round(fps * 1.001);
    if (television >= 1 && television * 1000 <= INT_MAX && gives({int(television) * 1000, 1001}))
        return {int(television) * 1000, 1001};
    // The simplest fraction: the smallest denominator with a numerator that
    // gives the same interval.
    for (std::int64_t den = 1; den <= 100000; ++den) {
        const double exact = fps * double(den);
        for (double candidate : {std::floor(exact), std::ceil(exact)})
            if (candidate >= 1 && candidate <= INT_MAX && gives({int(candidate), int(den)}))
                return {int(candidate), int(den)};
    }
    // With no fraction found up to denominator 100000, 10000000 / Interval reduced by its gcd is
    // returned, or 0/1 when the denominator does not fit an int.
    const std::int64_t divisor = std::gcd(std::int64_t(10'000'000), Interval);
    const std::int64_t num = 10'000'000 / divisor, den = Interval / divisor;
    if (den <= INT_MAX)
        return {int(num), int(den)};
    return {0, 1};
}

bool HasTopDownRows(const MediaType& Type)
{
    return Type.bitmap.biHeight < 0;
}

std::vector<MediaType> MediaTypesOfCaps(const GstCaps* Caps)
{
    std::vector<MediaType> types;
    // Null caps, which ParseCaps gives for bad text, and ANY caps give no types.
    if (!Caps || gst_caps_is_any(Caps))
        return types;
    // Each capability contributes only its representative type, in the order of the structures and
    // then of the expansions.
    for (guint i = 0; i < gst_caps_get_size(Caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(Caps, i);
        if (IsAudioStructure(s)) {
            std::vector<AudioCapability> audio;
            AppendAudioCapabilities(s, audio);
            for (auto& capability : audio)
                types.push_back(std::move(capability.type));
        } else {
            std::vector<VideoCapability> video;
            AppendVideoCapabilities(s, video);
            for (auto& capability : video)
                types.push_back(std::move(capability.type));
        }
    }
    return types;
}

std::optional<MediaType> MediaTypeOfCaps(const GstCaps* Caps)
{
    auto types = MediaTypesOfCaps(Caps);
    if (types.empty())
        return std::nullopt;
    // The first type is the first expansion of the first structure that gave any.
    return std::move(types.front());
}

std::vector<MediaType> MediaTypesFromCaps(std::string_view Caps)
{
    return MediaTypesOfCaps(ParseCaps(Caps).get());
}

std::optional<MediaType> MediaTypeFromCaps(std::string_view Caps)
{
    return MediaTypeOfCaps(ParseCaps(Caps).get());
}

std::optional<std::string> CapsFromMediaType(const MediaType& Type, std::optional<FrameRate> Rate)
{
    if (!InitialiseMedia())
        return std::nullopt;
    if (Type.majorType == MEDIATYPE_Audio)
        return AudioCaps(Type);
    // Interleaved DV and MPEG stream types are built by VideoCaps together with plain video.
    if (Type.majorType == MEDIATYPE_Video || Type.majorType == MEDIATYPE_Interleaved ||
        Type.majorType == MEDIATYPE_Stream)
        return VideoCaps(Type, Rate);
    return std::nullopt;
}

bool VideoCapability::offersSize(int Width, int Height) const
{
    const auto within = [](int Value, int Min, int Max, int Step) {
        // A step counts from min: with min 16 and step 16, width 32 is offered and 24 is not.
        return Value >= Min && Value <= Max && (Value - Min) % std::max(1, Step) == 0;
    };
    return within(Width, minWidth, maxWidth, widthStep) && within(Height, minHeight, maxHeight, heightStep);
}

bool AudioCapability::offersRate(int Rate) const
{
    // With no discrete list the range bounds decide; with a list only its exact values count.
    if (sampleRates.empty())
        return Rate >= minSampleRate && Rate <= maxSampleRate;
    return std::find(sampleRates.begin(), sampleRates.end(), Rate) != sampleRates.end();
}

std::vector<VideoCapability> VideoCapabilitiesFromCaps(std::string_view Caps)
{
    std::vector<VideoCapability> capabilities;
    const CapsHandle caps = ParseCaps(Caps);
    if (!caps || gst_caps_is_any(caps.get()))
        return capabilities;
    for (guint i = 0; i < gst_caps_get_size(caps.get()); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps.get(), i);
        // Audio structures are skipped here and only audio ones are taken in
        // AudioCapabilitiesFromCaps, so a mixed caps string can feed both.
        if (!IsAudioStructure(s))
            AppendVideoCapabilities(s, capabilities);
    }
    return capabilities;
}

std::vector<AudioCapability> AudioCapabilitiesFromCaps(std::string_view Caps)
{
    std::vector<AudioCapability> capabilities;
    const CapsHandle caps = ParseCaps(Caps);
    if (!caps || gst_caps_is_any(caps.get()))
        return capabilities;
    for (guint i = 0; i < gst_caps_get_size(caps.get()); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps.get(), i);
        if (IsAudioStructure(s))
            AppendAudioCapabilities(s, capabilities);
    }
    return capabilities;
}

std::string SubtypeText(const Guid& Subtype)
{
    static const struct {
        Guid subtype;
        const char* text;
    } kNames[] = {
        {MEDIASUBTYPE_RGB8, "RGB8"},
        {MEDIASUBTYPE_RGB565, "RGB565"},
        {MEDIASUBTYPE_RGB555, "RGB555"},
        {MEDIASUBTYPE_RGB24, "RGB24"},
        {MEDIASUBTYPE_RGB32, "RGB32"},
        {MEDIASUBTYPE_ARGB32, "ARGB32"},
        {MEDIASUBTYPE_MPEG2_VIDEO, "MPEG2 video"},
        {MEDIASUBTYPE_MPEG2_PROGRAM, "MPEG2 program"},
        {MEDIASUBTYPE_MPEG2_TRANSPORT, "MPEG2 transport"},
        {MEDIASUBTYPE_MPEG1System, "MPEG1 system"},
        {MEDIASUBTYPE_MPEG1Payload, "MPEG1 video"},
        {MEDIASUBTYPE_MPEG1AudioPayload, "MPEG1 audio"},
        {MEDIASUBTYPE_MP3, "MP3"},
        {MEDIASUBTYPE_PCM, "PCM"},
        {MEDIASUBTYPE_IEEE_FLOAT, "IEEE float"},
    };
    // Named subtypes come first, then FourCC subtypes as their code text, and anything else as the
    // GUID's text.
    for (const auto& entry : kNames)
        if (entry.subtype == Subtype)
            return entry.text;
    if (IsFourCCGuid(Subtype))
        return platform::fourCCText(Subtype.data1);
    return GuidToText(Subtype);
}

} // namespace quorvid::platform::media
