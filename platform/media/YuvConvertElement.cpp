/*
 * Converts packed RGB and YUV pictures to planar I420 or Y444 inside a GStreamer video filter,
 * using libyuv, and passes I420 and Y444 input through unchanged. The kConversions table drives
 * everything: TransformCaps uses it to work out what each pad can offer, SetInfo picks a table row
 * and a target format once caps are fixed, and TransformFrame runs that row on every frame, going
 * through ToY444's strip loop for Y444. SetInfo must run before the first frame, because its
 * choice lives in the element instance. YuvConvertMakes answers the same question from the same
 * table for callers outside GStreamer.
 */
#include "platform/media/YuvConvertElement.h"

#include "platform/media/ElementRegistration.h"

#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Initialised in RegisterYuvConvertElement; GST_CAT_DEFAULT routes this file's GST_WARNING_OBJECT
// and GST_DEBUG_OBJECT to it.
GST_DEBUG_CATEGORY_STATIC(qv_yuvconvert_debug);
#define GST_CAT_DEFAULT qv_yuvconvert_debug

namespace quorvid::platform::media {

namespace {

// Packed source to the three planes, libyuv's signature for every format here.
using PackedToI420 = int (*)(const std::uint8_t* Source, int SourceStride, std::uint8_t* Y, int YStride,
                             std::uint8_t* U, int UStride, std::uint8_t* V, int VStride, int Width,
                             int Height);
// Packed RGB to libyuv's ARGB (B, G, R, A in memory), the way to Y444.
using PackedToArgb = int (*)(const std::uint8_t* Source, int SourceStride, std::uint8_t* Argb, int ArgbStride,
                             int Width, int Height);

// One row per packed format the sink pad accepts. Both routines take plane 0 of the source and
// return 0 on success, which is how TransformFrame and ToY444 test them.
struct Conversion {
    GstVideoFormat format;
    PackedToI420 toI420;
    PackedToArgb toArgb; // null: no way to Y444 (packed YUV)
};

// libyuv names formats by the bytes of a little-endian word, GStreamer by
// their order in memory: GStreamer's BGR is libyuv's RGB24, BGRx its ARGB.
constexpr std::array<Conversion, 14> kConversions{{
    {GST_VIDEO_FORMAT_BGR, libyuv::RGB24ToI420, libyuv::RGB24ToARGB},
    {GST_VIDEO_FORMAT_RGB, libyuv::RAWToI420, libyuv::RAWToARGB},
    {GST_VIDEO_FORMAT_BGRx, libyuv::ARGBToI420, libyuv::ARGBCopy},
    {GST_VIDEO_FORMAT_BGRA, libyuv::ARGBToI420, libyuv::ARGBCopy},
    {GST_VIDEO_FORMAT_RGBx, libyuv::ABGRToI420, libyuv::ABGRToARGB},
    {GST_VIDEO_FORMAT_RGBA, libyuv::ABGRToI420, libyuv::ABGRToARGB},
    {GST_VIDEO_FORMAT_xRGB, libyuv::BGRAToI420, libyuv::BGRAToARGB},
    {GST_VIDEO_FORMAT_ARGB, libyuv::BGRAToI420, libyuv::BGRAToARGB},
    {GST_VIDEO_FORMAT_xBGR, libyuv::RGBAToI420, libyuv::RGBAToARGB},
    {GST_VIDEO_FORMAT_ABGR, libyuv::RGBAToI420, libyuv::RGBAToARGB},
    {GST_VIDEO_FORMAT_RGB16, libyuv::RGB565ToI420, libyuv::RGB565ToARGB},
    {GST_VIDEO_FORMAT_RGB15, libyuv::ARGB1555ToI420, libyuv::ARGB1555ToARGB},
    {GST_VIDEO_FORMAT_YUY2, libyuv::YUY2ToI420, nullptr},
    {GST_VIDEO_FORMAT_UYVY, libyuv::UYVYToI420, nullptr},
}};

// Linear search of the fourteen rows. It returns null for any format not in the table, and that
// includes I420 and Y444, so SetInfo settles the pass-through case before looking anything up.
const Conversion* ConversionOf(GstVideoFormat Format)
{
    for (const auto& c : kConversions)
        if (c.format == Format)
            return &c;
    return nullptr;
}

// Size and rate bounds shared by both pad templates, so negotiation never changes the picture size
// or rate.
constexpr const char* kPictureRange = "width=(int)[1,32768], height=(int)[1,32768], "
                                      "framerate=(fraction)[0/1,2147483647/1]";
const std::string kSrcCaps = std::string("video/x-raw, format=(string){ I420, Y444 }, ") + kPictureRange;

// Every format of the table, and the planar ones passed through.
const std::string& SinkCaps()
{
    // Built once, on first use, from the table: "video/x-raw, format=(string){ BGR, RGB, …, UYVY,
    // I420, Y444 }" followed by the picture range.
    static const std::string caps = [] {
        std::string formats;
        for (const auto& c : kConversions)
            formats += std::string(gst_video_format_to_string(c.format)) + ", ";
        return "video/x-raw, format=(string){ " + formats + "I420, Y444 }, " + kPictureRange;
    }();
    return caps;
}

// Rows converted to ARGB at a time on the way to Y444: enough to keep
// libyuv's calls few, few enough to stay in the cache.
constexpr int kStripRows = 16;

// Instance struct. GstVideoFilter comes first so that the reinterpret_casts from the GStreamer
// pointers land on it.
struct QvYuvConvert {
    GstVideoFilter parent;
    // Streaming-thread state, set by set_info before the first frame.
    const Conversion* conversion;
    // Only meaningful while conversion is non-null.
    gboolean toY444;
};
struct QvYuvConvertClass {
    GstVideoFilterClass parent_class;
};

// A null Format means the structure has no single string format (the field is absent or holds a
// list), and such a structure counts as not planar.
bool IsPlanar(const gchar* Format)
{
    return Format && (g_str_equal(Format, "I420") || g_str_equal(Format, "Y444"));
}

// Sink direction: upstream caps in, the caps this element can produce out. Src direction:
// downstream caps in, the caps it can accept out. For example, sink "BGR 640x480" gives I420
// (bt601, jpeg siting) and Y444 (bt601), while "YUY2" gives I420 only. With no single format, both
// outputs are offered, since the input may be RGB.
GstCaps* TransformCaps(GstBaseTransform*, GstPadDirection Direction, GstCaps* Caps, GstCaps* Filter)
{
    GstCaps* result = gst_caps_new_empty();
    for (guint i = 0; i < gst_caps_get_size(Caps); ++i) {
        const GstStructure* in = gst_caps_get_structure(Caps, i);
        const gchar* format = gst_structure_get_string(in, "format");
        if (Direction == GST_PAD_SINK) {
            // I420 and Y444 stay as they are; anything else becomes BT.601
            // I420 with chroma from the middle of each 2x2 block (what
            // libyuv computes) or, from RGB, BT.601 Y444.
            if (IsPlanar(format)) {
                gst_caps_append_structure(result, gst_structure_copy(in));
                continue;
            }
            GstStructure* i420 = gst_structure_copy(in);
            gst_structure_set(i420, "format", G_TYPE_STRING, "I420", "colorimetry", G_TYPE_STRING, "bt601",
                              "chroma-site", G_TYPE_STRING, "jpeg", nullptr);
            gst_caps_append_structure(result, i420);
            const Conversion* c = format ? ConversionOf(gst_video_format_from_string(format)) : nullptr;
            if (!format || (c && c->toArgb)) {
                GstStructure* y444 = gst_structure_copy(in);
                gst_structure_set(y444, "format", G_TYPE_STRING, "Y444", "colorimetry", G_TYPE_STRING,
                                  "bt601", nullptr);
                gst_structure_remove_field(y444, "chroma-site");
                gst_caps_append_structure(result, y444);
            }
        } else {
            // Dropping the format fields lets any input format of the same size and rate match;
            // the intersection below then narrows the formats to those this element takes.
            GstStructure* any = gst_structure_copy(in);
            gst_structure_remove_fields(any, "format", "colorimetry", "chroma-site", nullptr);
            gst_caps_append_structure(result, any);
        }
    }
    if (Direction == GST_PAD_SRC) {
        // Upstream may offer any format the element takes.
        GstCaps* formats = gst_caps_from_string(SinkCaps().c_str());
        GstCaps* any = gst_caps_intersect(result, formats);
        gst_caps_unref(formats);
        gst_caps_unref(result);
        result = any;
    }
    // GST_CAPS_INTERSECT_FIRST keeps Filter's order, so the caller's preferences stay first.
    if (Filter) {
        GstCaps* filtered = gst_caps_intersect_full(Filter, result, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(result);
        result = filtered;
    }
    return result;
}

// Called once caps are fixed on both pads. Returning FALSE fails negotiation. Sizes must match
// because the element never scales.
gboolean SetInfo(GstVideoFilter* Filter, GstCaps*, GstVideoInfo* In, GstCaps*, GstVideoInfo* Out)
{
    auto* self = reinterpret_cast<QvYuvConvert*>(Filter);
    auto* base = GST_BASE_TRANSFORM(Filter);
    const GstVideoFormat from = GST_VIDEO_INFO_FORMAT(In);
    const GstVideoFormat to = GST_VIDEO_INFO_FORMAT(Out);
    if (from == to && (from == GST_VIDEO_FORMAT_I420 || from == GST_VIDEO_FORMAT_Y444)) {
        gst_base_transform_set_passthrough(base, TRUE);
        // Cleared so that a frame reaching TransformFrame in this state is reported as not
        // negotiated rather than converted with a stale row.
        self->conversion = nullptr;
        return TRUE;
    }
    const Conversion* conversion = ConversionOf(from);
    const bool toY444 = to == GST_VIDEO_FORMAT_Y444;
    if (!conversion || (to != GST_VIDEO_FORMAT_I420 && !toY444) || (toY444 && !conversion->toArgb) ||
        GST_VIDEO_INFO_WIDTH(In) != GST_VIDEO_INFO_WIDTH(Out) ||
        GST_VIDEO_INFO_HEIGHT(In) != GST_VIDEO_INFO_HEIGHT(Out)) {
        GST_WARNING_OBJECT(Filter, "cannot convert %s to %s", GST_VIDEO_INFO_NAME(In),
                           GST_VIDEO_INFO_NAME(Out));
        return FALSE;
    }
    gst_base_transform_set_passthrough(base, FALSE);
    self->conversion = conversion;
    self->toY444 = toY444;
    GST_DEBUG_OBJECT(Filter, "%s to %s at %dx%d", gst_video_format_to_string(from), toY444 ? "Y444" : "I420",
                     GST_VIDEO_INFO_WIDTH(In), GST_VIDEO_INFO_HEIGHT(In));
    return TRUE;
}

// Converts kStripRows rows of source into the ARGB strip, then the strip into the three full-size
// planes, and repeats. At 1920x1080, argbStride is 7680, the strip holds 122,880 bytes, and 68
// strips run, the last covering 1080 − 67·16 = 8 rows. The std::ptrdiff_t products keep row·stride
// from overflowing int at heights up to 32768. Returns 0 or −1.
int ToY444(const Conversion& C, const std::uint8_t* Source, int SourceStride, GstVideoFrame* Out, int Width,
           int Height)
{
    const int argbStride = Width * 4;
    // One strip per streaming thread, kept from frame to frame.
    thread_local std::vector<std::uint8_t> strip;
    // A resize to a size already held does not reallocate, so repeated frames of one size reuse
    // the buffer.
    strip.resize(std::size_t(argbStride) * kStripRows);
    auto* y = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(Out, 0));
    auto* u = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(Out, 1));
    auto* v = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(Out, 2));
    const int ys = GST_VIDEO_FRAME_PLANE_STRIDE(Out, 0);
    const int us = GST_VIDEO_FRAME_PLANE_STRIDE(Out, 1);
    const int vs = GST_VIDEO_FRAME_PLANE_STRIDE(Out, 2);
    for (int row = 0; row < Height; row += kStripRows) {
        const int rows = std::min(kStripRows, Height - row);
        // Any non-zero libyuv result ends the loop early; the planes are then left partly written.
        if (C.toArgb(Source + std::ptrdiff_t(row) * SourceStride, SourceStride, strip.data(), argbStride,
                     Width, rows) != 0 ||
            libyuv::ARGBToI444(strip.data(), argbStride, y + std::ptrdiff_t(row) * ys, ys,
                               u + std::ptrdiff_t(row) * us, us, v + std::ptrdiff_t(row) * vs, vs, Width,
                               rows) != 0)
            return -1;
    }
    return 0;
}

GstFlowReturn TransformFrame(GstVideoFilter* Filter, GstVideoFrame* In, GstVideoFrame* Out)
{
    auto* self = reinterpret_cast<QvYuvConvert*>(Filter);
    if (!self->conversion) {
        GST_ELEMENT_ERROR(Filter, CORE, NEGOTIATION, (nullptr), ("no conversion was negotiated"));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    // Every source format is packed, so plane 0 carries the whole picture. SetInfo guaranteed that
    // In and Out have the same size.
    const auto* source = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(In, 0));
    const int sourceStride = GST_VIDEO_FRAME_PLANE_STRIDE(In, 0);
    const int width = GST_VIDEO_FRAME_WIDTH(In);
    const int height = GST_VIDEO_FRAME_HEIGHT(In);
    const int result =
        self->toY444
            ? ToY444(*self->conversion, source, sourceStride, Out, width, height)
            : self->conversion->toI420(source, sourceStride,
                                       static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(Out, 0)),
                                       GST_VIDEO_FRAME_PLANE_STRIDE(Out, 0),
                                       static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(Out, 1)),
                                       GST_VIDEO_FRAME_PLANE_STRIDE(Out, 1),
                                       static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(Out, 2)),
                                       GST_VIDEO_FRAME_PLANE_STRIDE(Out, 2), width, height);
    // Posts an error message on the bus; GST_FLOW_ERROR then stops the stream.
    if (result != 0) {
        GST_ELEMENT_ERROR(Filter, STREAM, FORMAT, (nullptr),
                          ("converting a %dx%d picture failed", width, height));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

// Both pad templates are built from the same strings TransformCaps uses, so the templates and the
// negotiated caps agree.
void ClassInit(gpointer Class, gpointer)
{
    auto* element = GST_ELEMENT_CLASS(Class);
    gst_element_class_set_static_metadata(element, "Planar YUV converter", "Filter/Converter/Video",
                                          "Converts packed RGB and YUV pictures to I420 or Y444", "Quorvid");
    gst_element_class_add_pad_template(
        element,
        gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, gst_caps_from_string(SinkCaps().c_str())));
    gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                                                     gst_caps_from_string(kSrcCaps.c_str())));
    auto* transform = GST_BASE_TRANSFORM_CLASS(Class);
    transform->transform_caps = TransformCaps;
    // Identical caps on both pads make the base class pass buffers through, matching SetInfo's
    // planar case.
    transform->passthrough_on_same_caps = TRUE;
    auto* filter = GST_VIDEO_FILTER_CLASS(Class);
    filter->set_info = SetInfo;
    filter->transform_frame = TransformFrame;
}

} // namespace

// Mirrors SetInfo's checks without GStreamer caps. ("BGR", "Y444") gives true, ("YUY2", "Y444")
// false, and ("I420", "I420") false, because pass-through is not counted. An unknown name maps to
// GST_VIDEO_FORMAT_UNKNOWN, which is not in the table, so the answer is false.
bool YuvConvertMakes(const std::string& From, const std::string& To)
{
    const Conversion* conversion = ConversionOf(gst_video_format_from_string(From.c_str()));
    return conversion && (To == "I420" || (To == "Y444" && conversion->toArgb));
}

bool RegisterYuvConvertElement()
{
    // The category must exist before the element logs anything, so it is initialised ahead of
    // registration.
    GST_DEBUG_CATEGORY_INIT(qv_yuvconvert_debug, kYuvConvertFactory, 0, "packed pictures to planar YUV");
    return RegisterElement<QvYuvConvert, QvYuvConvertClass>(GST_TYPE_VIDEO_FILTER, "QuorvidYuvConvert",
                                                            kYuvConvertFactory, ClassInit, nullptr);
}

} // namespace quorvid::platform::media
