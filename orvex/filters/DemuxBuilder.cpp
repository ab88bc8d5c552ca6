// The MPEG-2 program-stream demultiplexer the grabber hands out: mpegpsdemux
// in a bin whose always pads carry the names the engine looks for, so the
// graph can be built step by step before any stream has been seen.
#include "orvex/filters/GrabberElement.h"

GST_DEBUG_CATEGORY_STATIC(torvex_demux_debug);
#define GST_CAT_DEFAULT torvex_demux_debug

namespace quorvid::torvex {

namespace {

constexpr const char* kBinName = "MPEG-2 Demultiplexer";
constexpr const char* kInputPad = "MPEG-2 Stream";
constexpr const char* kVideoPad = "Video Out";
constexpr const char* kAudioPad = "Audio Out";
// mpegpsdemux names its pads after the stream id: video 0xE0, audio 0xC0.
constexpr const char* kVideoStream = "video_e0";
constexpr const char* kAudioStream = "audio_c0";

void EnsureDebugCategory()
{
    static const bool Done = [] {
        GST_DEBUG_CATEGORY_INIT(torvex_demux_debug, "orvexdemux", 0,
                                "the grabber's MPEG-2 demultiplexer bin");
        return true;
    }();
    (void)Done;
}

// Points the bin's output pad at the demultiplexer's pad for its stream.
void OnPadAdded(GstElement* Demux, GstPad* Pad, gpointer Bin) noexcept
{
    const gchar* Name = GST_PAD_NAME(Pad);
    const char* Output = nullptr;
    if (g_strcmp0(Name, kVideoStream) == 0)
        Output = kVideoPad;
    else if (g_strcmp0(Name, kAudioStream) == 0)
        Output = kAudioPad;
    if (Output == nullptr) {
        GST_DEBUG_OBJECT(Demux, "stream %s has no output", Name);
        return;
    }
    GstPad* Ghost = gst_element_get_static_pad(GST_ELEMENT(Bin), Output);
    if (Ghost == nullptr)
        return;
    if (!gst_ghost_pad_set_target(GST_GHOST_PAD(Ghost), Pad))
        GST_WARNING_OBJECT(Demux, "cannot route %s to \"%s\"", Name, Output);
    gst_object_unref(Ghost);
}

// A source pad of the bin that gets its target when the stream appears.
GstPad* AddOutput(GstElement* Bin, const char* Name, const char* Caps)
{
    GstCaps* TemplateCaps = gst_caps_from_string(Caps);
    GstPadTemplate* Template = gst_pad_template_new(Name, GST_PAD_SRC, GST_PAD_ALWAYS, TemplateCaps);
    gst_caps_unref(TemplateCaps);
    GstPad* Pad = Template != nullptr ? gst_ghost_pad_new_no_target_from_template(Name, Template) : nullptr;
    if (Template != nullptr)
        gst_object_unref(Template);
    if (Pad == nullptr)
        return nullptr;
    gst_object_ref(Pad);
    if (!gst_element_add_pad(Bin, Pad)) {
        gst_object_unref(Pad);
        return nullptr;
    }
    return Pad;
}

} // namespace

std::int32_t BuildMpeg2Demultiplexer(void* Graph, void* UpstreamPad, void** VideoPad,
                                     void** AudioPad) noexcept
{
    EnsureDebugCategory();
    if (VideoPad != nullptr)
        *VideoPad = nullptr;
    if (AudioPad != nullptr)
        *AudioPad = nullptr;
    if (Graph == nullptr || UpstreamPad == nullptr || VideoPad == nullptr || AudioPad == nullptr ||
        !GST_IS_BIN(Graph) || !GST_IS_PAD(UpstreamPad))
        return TORVEX_E_POINTER;

    GstElement* Demux = gst_element_factory_make("mpegpsdemux", nullptr);
    if (Demux == nullptr) {
        GST_WARNING("no MPEG program-stream demultiplexer is installed");
        return TORVEX_S_OK;
    }
    // Our own reference throughout, so no failure below can leave the bin
    // half-owned.
    GstElement* Bin = GST_ELEMENT(gst_object_ref_sink(gst_bin_new(kBinName)));
    gst_bin_add(GST_BIN(Bin), Demux);
    GstPad* DemuxSink = gst_element_get_static_pad(Demux, "sink");
    GstPad* Input = gst_ghost_pad_new(kInputPad, DemuxSink);
    gst_object_unref(DemuxSink);
    if (Input == nullptr || !gst_element_add_pad(Bin, Input)) {
        gst_object_unref(Bin);
        return TORVEX_E_FAIL;
    }
    if (GstElement* Existing = gst_bin_get_by_name(GST_BIN(Graph), kBinName)) {
        GST_WARNING_OBJECT(Graph, "the graph already has a \"%s\"", kBinName);
        gst_object_unref(Existing);
        gst_object_unref(Bin);
        return TORVEX_E_FAIL;
    }
    if (!gst_bin_add(GST_BIN(Graph), Bin)) {
        gst_object_unref(Bin);
        return TORVEX_E_FAIL;
    }
    if (gst_pad_link(static_cast<GstPad*>(UpstreamPad), Input) != GST_PAD_LINK_OK) {
        gst_bin_remove(GST_BIN(Graph), Bin);
        gst_object_unref(Bin);
        return TORVEX_E_FAIL;
    }
    g_signal_connect(Demux, "pad-added", G_CALLBACK(&OnPadAdded), Bin);

    // One failed output does not stop the other.
    std::int32_t Result = TORVEX_S_OK;
    GstPad* Video = AddOutput(Bin, kVideoPad, "video/mpeg, mpegversion=(int)2, systemstream=(boolean)false");
    GstPad* Audio = AddOutput(
        Bin, kAudioPad, "audio/mpeg, mpegversion=(int)1, layer=(int)2, channels=(int)2, rate=(int)48000");
    if (Video == nullptr || Audio == nullptr)
        Result = TORVEX_E_FAIL;
    *VideoPad = Video;
    *AudioPad = Audio;
    gst_element_sync_state_with_parent(Bin);
    gst_object_unref(Bin);
    return Result;
}

} // namespace quorvid::torvex
