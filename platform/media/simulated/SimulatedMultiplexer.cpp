// quorvidsimmultiplexer: the simulated multiplexed camera card (see
// SimulatedSources.h). A live source of exact BGR or BGRx frames: the
// cameras' pictures in turn, each followed by a marker frame.

#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gst/base/gstpushsrc.h>
#include <gst/video/video.h>

#include "platform/log/Log.h"
#include "platform/media/ElementRegistration.h"
#include "platform/media/GraphElements.h"
#include "platform/media/HandOver.h"
#include "platform/media/simulated/SimulatedSources.h"

namespace quorvid::platform::media {

namespace {

const platform::LogCategory kLog{"media"};

// The sizes the card offers, each in both formats, at any rate up to 60.
const char* const kMultiplexerCaps =
    "video/x-raw, format=(string){ BGR, BGRx }, width=(int)160, height=(int)120, "
    "framerate=(fraction)[ 1/1, 60/1 ]; "
    "video/x-raw, format=(string){ BGR, BGRx }, width=(int)321, height=(int)121, "
    "framerate=(fraction)[ 1/1, 60/1 ]; "
    "video/x-raw, format=(string){ BGR, BGRx }, width=(int)320, height=(int)240, "
    "framerate=(fraction)[ 1/1, 60/1 ]; "
    "video/x-raw, format=(string){ BGR, BGRx }, width=(int)640, height=(int)480, "
    "framerate=(fraction)[ 1/1, 60/1 ]";

// Property ids start at 1 because GObject reserves 0.
enum MultiplexerProperty : guint { PropIndices = 1, PropMuxDeviceKey };

// State per element, reached through QvSimMultiplexer::state. Its mutex is shared between the
// property calls and the set_caps, start and fill callbacks. indices and indicesText change
// together, and only when a parse yields at least one index. frame counts the buffers filled since
// the last start.
struct MultiplexerState {
    std::mutex mutex;
    std::vector<int> indices{7, 1, 2, 3};
    std::string indicesText = "7,1,2,3";
    std::string key;
    GstVideoInfo info{};
    bool hasInfo = false;
    guint64 frame = 0;
};

struct QvSimMultiplexer {
    GstPushSrc parent;
    MultiplexerState* state;
};
struct QvSimMultiplexerClass {
    GstPushSrcClass parent;
};
// Set in class init; finalize and fixate chain up through it.
GstPushSrcClass* gMultiplexerParent = nullptr;

MultiplexerState* StateOf(gpointer Object)
{
    return reinterpret_cast<QvSimMultiplexer*>(Object)->state;
}

// Splits on commas, skips empty items and keeps the low byte of each number, so "7,,300" gives {7,
// 44}. An item that is not a number makes std::stoi throw; the setter's catch logs it and the
// indices stay as they were.
std::vector<int> ParseIndices(const std::string& Text)
{
    std::vector<int> indices;
    std::stringstream in(Text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            indices.push_back(std::stoi(item) & 0xFF);
    return indices;
}

// Writes frame Number of the cycle: camera c's picture at even positions,
// a marker at odd ones.
void PaintFrame(std::uint8_t* Data, const GstVideoInfo& Info, const std::vector<int>& Indices, guint64 Number)
{
    const int width = GST_VIDEO_INFO_WIDTH(&Info);
    const int height = GST_VIDEO_INFO_HEIGHT(&Info);
    const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&Info, 0);
    const int pixel = GST_VIDEO_INFO_COMP_PSTRIDE(&Info, 0);
    std::uint8_t* top = Data + GST_VIDEO_INFO_PLANE_OFFSET(&Info, 0);
    const guint64 cameras = Indices.size();
    // Each camera takes two positions in the cycle: its picture, then a marker. With four indices,
    // frames 0, 2, 4 and 6 show cameras 0 to 3, and frame 9 is position 1, a marker. Indices
    // cannot be empty here, because the setter refuses an empty list.
    const guint64 position = Number % (2 * cameras);
    const bool marker = position % 2 == 1;
    const int camera = int(position / 2);
    // A marker pixel is 0xC0 followed by zeros. A camera's colour steps with its position: camera
    // 1 writes 90, 160, 40 into the first three bytes, which in BGR order makes blue 90. The
    // fourth byte of BGRx stays 0.
    std::uint8_t colour[4] = {0xC0, 0, 0, 0};
    if (!marker) {
        colour[0] = std::uint8_t(40 + 50 * camera);
        colour[1] = std::uint8_t(200 - 40 * camera);
        colour[2] = std::uint8_t(10 + 30 * camera);
    }
    // Writes pixel bytes (3 for BGR, 4 for BGRx) per pixel and moves between rows by the stride,
    // so any padding at the end of a row is left untouched.
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = top + std::ptrdiff_t(y) * stride;
        for (int x = 0; x < width; ++x)
            std::memcpy(row + std::ptrdiff_t(x) * pixel, colour, std::size_t(pixel));
    }
    if (marker)
        return;
    // The camera's own frame count and number, and a mark that the frame was
    // written here, in the top row; the index in the bottom row's first byte.
    const auto count = std::uint32_t(Number / (2 * cameras));
    std::memcpy(top, &count, 4);
    top[4] = std::uint8_t(camera);
    top[5] = 0xA5;
    top[std::ptrdiff_t(height - 1) * stride] = std::uint8_t(Indices[std::size_t(camera)]);
}

void MultiplexerSetProperty(GObject* Object, guint Id, const GValue* Value, GParamSpec*) noexcept
{
    try {
        MultiplexerState* state = StateOf(Object);
        std::lock_guard<std::mutex> lock(state->mutex);
        const char* text = g_value_get_string(Value);
        // The lock is held for the whole call. A null indices string parses as empty and is
        // ignored, while a null key clears the key.
        if (Id == PropIndices) {
            std::vector<int> indices = ParseIndices(text ? text : "");
            if (!indices.empty()) {
                state->indices = std::move(indices);
                state->indicesText = text;
            }
        } else if (Id == PropMuxDeviceKey) {
            state->key = text ? text : "";
        }
    } catch (...) {
        logError(kLog, "setting a property of the simulated multiplexer failed");
    }
}

void MultiplexerGetProperty(GObject* Object, guint Id, GValue* Value, GParamSpec*) noexcept
{
    MultiplexerState* state = StateOf(Object);
    std::lock_guard<std::mutex> lock(state->mutex);
    if (Id == PropIndices)
        g_value_set_string(Value, state->indicesText.c_str());
    else if (Id == PropMuxDeviceKey)
        g_value_set_string(Value, state->key.c_str());
}

void MultiplexerFinalize(GObject* Object) noexcept
{
    auto* self = reinterpret_cast<QvSimMultiplexer*>(Object);
    delete self->state;
    self->state = nullptr;
    G_OBJECT_CLASS(gMultiplexerParent)->finalize(Object);
}

// Refuses caps whose frame-rate numerator is not positive, because fill divides by it for the
// duration and the stamps. Otherwise it stores the video info that fill paints with.
gboolean MultiplexerSetCaps(GstBaseSrc* Source, GstCaps* Caps) noexcept
{
    MultiplexerState* state = StateOf(Source);
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, Caps) || GST_VIDEO_INFO_FPS_N(&info) <= 0)
        return FALSE;
    std::lock_guard<std::mutex> lock(state->mutex);
    state->info = info;
    state->hasInfo = true;
    return TRUE;
}

GstCaps* MultiplexerFixate(GstBaseSrc* Source, GstCaps* Caps) noexcept
{
    Caps = gst_caps_make_writable(Caps);
    GstStructure* first = gst_caps_get_structure(Caps, 0);
    gst_structure_fixate_field_nearest_fraction(first, "framerate", 25, 1);
    return GST_BASE_SRC_CLASS(gMultiplexerParent)->fixate(Source, Caps);
}

// Every start begins the cycle again at camera 0, with stamps from 0.
gboolean MultiplexerStart(GstBaseSrc* Source) noexcept
{
    MultiplexerState* state = StateOf(Source);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->frame = 0;
    return TRUE;
}

void MultiplexerGetTimes(GstBaseSrc*, GstBuffer* Buffer, GstClockTime* Start, GstClockTime* End) noexcept
{
    // Each frame leaves when the clock reaches its time, as a device's does.
    *Start = GST_BUFFER_PTS(Buffer);
    *End = GST_CLOCK_TIME_IS_VALID(*Start) && GST_BUFFER_DURATION_IS_VALID(Buffer)
               ? *Start + GST_BUFFER_DURATION(Buffer)
               : GST_CLOCK_TIME_NONE;
}

// Copies the state under the lock and paints outside it. At 25/1, buffer n gets PTS n × 40 ms, a
// 40 ms duration and offsets n and n + 1. A mapped buffer smaller than the negotiated frame size
// still gets its stamps but is left unpainted.
GstFlowReturn MultiplexerFill(GstPushSrc* Source, GstBuffer* Buffer) noexcept
{
    try {
        MultiplexerState* state = StateOf(Source);
        GstVideoInfo info;
        std::vector<int> indices;
        guint64 number = 0;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            // Before caps are set there is no size or format to paint, so the flow reports that it
            // is not negotiated.
            if (!state->hasInfo)
                return GST_FLOW_NOT_NEGOTIATED;
            info = state->info;
            indices = state->indices;
            number = state->frame++;
        }
        // A slave may have read this buffer last, on its own thread, before
        // letting it go back to the pool.
        TakeOver(Buffer);
        GstMapInfo map;
        if (!gst_buffer_map(Buffer, &map, GST_MAP_WRITE))
            return GST_FLOW_ERROR;
        if (map.size >= GST_VIDEO_INFO_SIZE(&info))
            PaintFrame(map.data, info, indices, number);
        gst_buffer_unmap(Buffer, &map);
        const GstClockTime duration =
            gst_util_uint64_scale_int(GST_SECOND, GST_VIDEO_INFO_FPS_D(&info), GST_VIDEO_INFO_FPS_N(&info));
        GST_BUFFER_PTS(Buffer) = gst_util_uint64_scale_int(number * GST_SECOND, GST_VIDEO_INFO_FPS_D(&info),
                                                           GST_VIDEO_INFO_FPS_N(&info));
        GST_BUFFER_DTS(Buffer) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DURATION(Buffer) = duration;
        GST_BUFFER_OFFSET(Buffer) = number;
        GST_BUFFER_OFFSET_END(Buffer) = number + 1;
        return GST_FLOW_OK;
    } catch (...) {
        return GST_FLOW_ERROR;
    }
}

// Hooks the element into GstPushSrc: set_caps and fixate take part in negotiation, start resets
// the count, get_times gives each buffer its PTS span for the base class's clock wait, and fill
// paints into the buffers the base class provides.
void MultiplexerClassInit(gpointer Class, gpointer) noexcept
{
    gMultiplexerParent = static_cast<GstPushSrcClass*>(g_type_class_peek_parent(Class));
    GObjectClass* objectClass = G_OBJECT_CLASS(Class);
    objectClass->set_property = MultiplexerSetProperty;
    objectClass->get_property = MultiplexerGetProperty;
    objectClass->finalize = MultiplexerFinalize;
    const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(objectClass, PropIndices,
                                    g_param_spec_string("indices", "Indices",
                                                        "The index byte each camera's frames carry, in turn",
                                                        "7,1,2,3", flags));
    g_object_class_install_property(
        objectClass, PropMuxDeviceKey,
        g_param_spec_string("device-key", "Device key", "Stable key of the simulated device", "", flags));
    GstElementClass* elementClass = GST_ELEMENT_CLASS(Class);
    gst_element_class_set_static_metadata(elementClass, "Simulated multiplexed camera card", "Source/Video",
                                          "The pictures of several cameras in turn, marker frames between",
                                          "Quorvid");
    gst_element_class_add_pad_template(
        elementClass,
        gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, gst_caps_from_string(kMultiplexerCaps)));
    GstBaseSrcClass* baseClass = GST_BASE_SRC_CLASS(Class);
    baseClass->set_caps = MultiplexerSetCaps;
    baseClass->fixate = MultiplexerFixate;
    baseClass->start = MultiplexerStart;
    baseClass->get_times = MultiplexerGetTimes;
    GST_PUSH_SRC_CLASS(Class)->fill = MultiplexerFill;
}

// Live and in time format. The src pad is tagged with the capture pin category that the graph code
// reads.
void MultiplexerInstanceInit(GTypeInstance* Instance, gpointer) noexcept
{
    auto* self = reinterpret_cast<QvSimMultiplexer*>(Instance);
    GstBaseSrc* source = GST_BASE_SRC(Instance);
    gst_base_src_set_live(source, TRUE);
    gst_base_src_set_format(source, GST_FORMAT_TIME);
    self->state = new (std::nothrow) MultiplexerState();
    GstPad* src = GST_BASE_SRC_PAD(source);
    g_object_set_data(G_OBJECT(src), kPinCategoryKey, GINT_TO_POINTER(kPinCategoryCapture));
}

} // namespace

// Registered by RegisterSimulatedSources, after the other simulated elements.
bool RegisterSimulatedMultiplexer()
{
    return RegisterElement<QvSimMultiplexer, QvSimMultiplexerClass>(
        GST_TYPE_PUSH_SRC, "QuorvidSimMultiplexer", kSimulatedMultiplexerFactory, MultiplexerClassInit,
        MultiplexerInstanceInit);
}

} // namespace quorvid::platform::media
