/*
 * A GStreamer video filter that turns packed RGB and packed YUV pictures into planar I420 through
 * libyuv, and lets I420 pass untouched. TransformCaps tells negotiation which input maps to which
 * output. Once caps are fixed, SetInfo picks the libyuv routine from kConversions and keeps it in
 * the instance, and TransformFrame runs it on each frame. I420ConvertTakes checks a format name
 * against the same table, and RegisterI420ConvertElement must run before the factory can be used.
 */
#include "platform/media/I420ConvertElement.h"

#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>
#include <libyuv/convert.h>
#include <libyuv/convert_from_argb.h>

#include <array>
#include <cstdint>

GST_DEBUG_CATEGORY_STATIC(qv_i420convert_debug);
#define GST_CAT_DEFAULT qv_i420convert_debug

namespace quorvid::platform::media {

namespace {

// Packed source to the three planes, libyuv's signature for every format here.
using PackedToI420 = int (*)(const std::uint8_t* Source, int SourceStride, std::uint8_t* Y, int YStride,
                             std::uint8_t* U, int UStride, std::uint8_t* V, int VStride, int Width,
                             int Height);

// name is GStreamer's format string as written in kSinkCaps; I420ConvertTakes compares callers'
// format names with it.
struct Conversion {
    GstVideoFormat format;
    const char* name;
    PackedToI420 convert;
};

// libyuv names formats by the bytes of a little-endian word, GStreamer by
// their order in memory: GStreamer's BGR is libyuv's RGB24, BGRx its ARGB.
constexpr std::array<Conversion, 14> kConversions{{
    {GST_VIDEO_FORMAT_BGR, "BGR", libyuv::RGB24ToI420},
    {GST_VIDEO_FORMAT_RGB, "RGB", libyuv::RAWToI420},
    {GST_VIDEO_FORMAT_BGRx, "BGRx", libyuv::ARGBToI420},
    {GST_VIDEO_FORMAT_BGRA, "BGRA", libyuv::ARGBToI420},
    {GST_VIDEO_FORMAT_RGBx, "RGBx", libyuv::ABGRToI420},
    {GST_VIDEO_FORMAT_RGBA, "RGBA", libyuv::ABGRToI420},
    {GST_VIDEO_FORMAT_xRGB, "xRGB", libyuv::BGRAToI420},
    {GST_VIDEO_FORMAT_ARGB, "ARGB", libyuv::BGRAToI420},
    {GST_VIDEO_FORMAT_xBGR, "xBGR", libyuv::RGBAToI420},
    {GST_VIDEO_FORMAT_ABGR, "ABGR", libyuv::RGBAToI420},
    {GST_VIDEO_FORMAT_RGB16, "RGB16", libyuv::RGB565ToI420},
    {GST_VIDEO_FORMAT_RGB15, "RGB15", libyuv::ARGB1555ToI420},
    {GST_VIDEO_FORMAT_YUY2, "YUY2", libyuv::YUY2ToI420},
    {GST_VIDEO_FORMAT_UYVY, "UYVY", libyuv::UYVYToI420},
}};

// Null for I420 and for any format not in the table; SetInfo treats null as no conversion.
const Conversion* ConversionOf(GstVideoFormat Format)
{
    for (const auto& c : kConversions)
        if (c.format == Format)
            return &c;
    return nullptr;
}

// The formats are the table's plus I420; TransformCaps intersects with these caps to offer
// upstream every format the element converts.
const char* const kSinkCaps =
    "video/x-raw, format=(string){ BGR, RGB, BGRx, BGRA, RGBx, RGBA, xRGB, ARGB, xBGR, "
    "ABGR, RGB16, RGB15, YUY2, UYVY, I420 }, width=(int)[1,32768], "
    "height=(int)[1,32768], framerate=(fraction)[0/1,2147483647/1]";
const char* const kSrcCaps = "video/x-raw, format=(string)I420, width=(int)[1,32768], height=(int)[1,32768], "
                             "framerate=(fraction)[0/1,2147483647/1]";

// The GstVideoFilter comes first so that the callbacks' casts from GstVideoFilter* reach convert,
// which stays null while I420 passes through.
struct QvI420Convert {
    GstVideoFilter parent;
    // Streaming-thread state, set by set_info before the first frame.
    PackedToI420 convert;
};
struct QvI420ConvertClass {
    GstVideoFilterClass parent_class;
};

// For GST_PAD_SINK, Caps is what upstream offers and the result is what the source pad can send;
// for GST_PAD_SRC it is the reverse. Width, height and framerate carry over unchanged, since the
// element never scales.
GstCaps* TransformCaps(GstBaseTransform*, GstPadDirection Direction, GstCaps* Caps, GstCaps* Filter)
{
    GstCaps* result = gst_caps_new_empty();
    for (guint i = 0; i < gst_caps_get_size(Caps); ++i) {
        GstStructure* s = gst_structure_copy(gst_caps_get_structure(Caps, i));
        const gchar* format = gst_structure_get_string(s, "format");
        const bool isI420 = format && g_str_equal(format, "I420");
        if (Direction == GST_PAD_SINK) {
            // I420 stays as it is; anything else becomes BT.601 I420 with
            // chroma from the middle of each 2x2 block, which is what libyuv
            // computes.
            if (!isI420) {
                // For example, BGRx 640x480 at 30/1 becomes I420 640x480 at 30/1 with bt601
                // colorimetry and jpeg chroma siting.
                gst_structure_set(s, "format", G_TYPE_STRING, "I420", "colorimetry", G_TYPE_STRING, "bt601",
                                  "chroma-site", G_TYPE_STRING, "jpeg", nullptr);
            }
        } else {
            // Dropping these fields frees the format while keeping size and rate; the intersection
            // below puts back the formats the sink accepts.
            gst_structure_remove_fields(s, "format", "colorimetry", "chroma-site", nullptr);
        }
        gst_caps_append_structure(result, s);
    }
    // Downstream asking for I420 at 1280x720 thus yields every listed format at 1280x720, I420
    // included, so upstream can choose.
    if (Direction == GST_PAD_SRC) {
        // Upstream may offer any format the element takes.
        GstCaps* formats = gst_caps_from_string(kSinkCaps);
        GstCaps* any = gst_caps_intersect(result, formats);
        gst_caps_unref(formats);
        gst_caps_unref(result);
        result = any;
    }
    if (Filter) {
        // INTERSECT_FIRST keeps the order of the caller's filter, so its preferred format stays
        // first.
        GstCaps* filtered = gst_caps_intersect_full(Filter, result, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(result);
        result = filtered;
    }
    return result;
}

gboolean SetInfo(GstVideoFilter* Filter, GstCaps*, GstVideoInfo* In, GstCaps*, GstVideoInfo* Out)
{
    auto* self = reinterpret_cast<QvI420Convert*>(Filter);
    auto* base = GST_BASE_TRANSFORM(Filter);
    // In passthrough the base transform forwards buffers as they are and does not call
    // TransformFrame, so convert can stay null.
    if (GST_VIDEO_INFO_FORMAT(In) == GST_VIDEO_FORMAT_I420) {
        gst_base_transform_set_passthrough(base, TRUE);
        self->convert = nullptr;
        return TRUE;
    }
    const Conversion* conversion = ConversionOf(GST_VIDEO_INFO_FORMAT(In));
    // The libyuv routines convert at one size, so input and output must match; caps asking for a
    // scale fail negotiation here.
    if (!conversion || GST_VIDEO_INFO_FORMAT(Out) != GST_VIDEO_FORMAT_I420 ||
        GST_VIDEO_INFO_WIDTH(In) != GST_VIDEO_INFO_WIDTH(Out) ||
        GST_VIDEO_INFO_HEIGHT(In) != GST_VIDEO_INFO_HEIGHT(Out)) {
        GST_WARNING_OBJECT(Filter, "cannot convert %s to %s", GST_VIDEO_INFO_NAME(In),
                           GST_VIDEO_INFO_NAME(Out));
        return FALSE;
    }
    gst_base_transform_set_passthrough(base, FALSE);
    self->convert = conversion->convert;
    GST_DEBUG_OBJECT(Filter, "%s to I420 at %dx%d", conversion->name, GST_VIDEO_INFO_WIDTH(In),
                     GST_VIDEO_INFO_HEIGHT(In));
    return TRUE;
}

GstFlowReturn TransformFrame(GstVideoFilter* Filter, GstVideoFrame* In, GstVideoFrame* Out)
{
    auto* self = reinterpret_cast<QvI420Convert*>(Filter);
    // Stops a frame that arrives with no conversion set from being passed through a null function
    // pointer.
    if (!self->convert) {
        GST_ELEMENT_ERROR(Filter, CORE, NEGOTIATION, (nullptr), ("no conversion was negotiated"));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    // Plane 0 of the input holds the whole packed picture; the output's planes 0, 1 and 2 are Y, U
    // and V, each with its own stride. The input's size serves for both, as SetInfo made them
    // equal.
    const int result = self->convert(
        static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(In, 0)),
        GST_VIDEO_FRAME_PLANE_STRIDE(In, 0), static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(Out, 0)),
        GST_VIDEO_FRAME_PLANE_STRIDE(Out, 0), static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(Out, 1)),
        GST_VIDEO_FRAME_PLANE_STRIDE(Out, 1), static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(Out, 2)),
        GST_VIDEO_FRAME_PLANE_STRIDE(Out, 2), GST_VIDEO_FRAME_WIDTH(In), GST_VIDEO_FRAME_HEIGHT(In));
    // A non-zero return means libyuv rejected its arguments; the element then posts an error and
    // stops the stream.
    if (result != 0) {
        GST_ELEMENT_ERROR(Filter, STREAM, FORMAT, (nullptr),
                          ("converting a %dx%d picture to I420 failed", GST_VIDEO_FRAME_WIDTH(In),
                           GST_VIDEO_FRAME_HEIGHT(In)));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

void ClassInit(gpointer Class, gpointer)
{
    auto* element = GST_ELEMENT_CLASS(Class);
    gst_element_class_set_static_metadata(element, "I420 converter", "Filter/Converter/Video",
                                          "Converts packed RGB and YUV pictures to I420", "Quorvid");
    gst_element_class_add_pad_template(
        element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, gst_caps_from_string(kSinkCaps)));
    gst_element_class_add_pad_template(
        element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, gst_caps_from_string(kSrcCaps)));
    auto* transform = GST_BASE_TRANSFORM_CLASS(Class);
    transform->transform_caps = TransformCaps;
    // With identical caps on both sides, as for I420 in and out, the base transform passes buffers
    // straight through.
    transform->passthrough_on_same_caps = TRUE;
    auto* filter = GST_VIDEO_FILTER_CLASS(Class);
    filter->set_info = SetInfo;
    filter->transform_frame = TransformFrame;
}

} // namespace

// Lets a caller check a format name before placing the element; names are compared exactly, as
// GStreamer writes them.
bool I420ConvertTakes(const std::string& Format)
{
    if (Format == "I420")
        return true;
    for (const auto& c : kConversions)
        if (Format == c.name)
            return true;
    return false;
}

bool RegisterI420ConvertElement()
{
    GST_DEBUG_CATEGORY_INIT(qv_i420convert_debug, kI420ConvertFactory, 0, "packed pictures to I420");
    GTypeInfo info{};
    info.class_size = sizeof(QvI420ConvertClass);
    info.class_init = ClassInit;
    info.instance_size = sizeof(QvI420Convert);
    const GType type =
        g_type_register_static(GST_TYPE_VIDEO_FILTER, "QuorvidI420Convert", &info, GTypeFlags(0));
    // A null plugin registers the factory in this process only; a failed type registration yields
    // type 0 and so false.
    return type && gst_element_register(nullptr, kI420ConvertFactory, GST_RANK_NONE, type);
}

} // namespace quorvid::platform::media
