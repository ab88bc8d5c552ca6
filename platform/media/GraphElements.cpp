#include "platform/media/GraphElements.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include "platform/log/Log.h"
#include "platform/media/AviWriterElement.h"
#include "platform/media/CodecEncoderElement.h"
#include "platform/media/ElementRegistration.h"
#include "platform/media/HandOver.h"
#include "platform/media/MediaSystem.h"
#include "platform/media/YuvConvertElement.h"
#include "platform/media/devices/CaptureDeviceProviders.h"

namespace quorvid::platform::media {

namespace {

const platform::LogCategory kLog{"media"};

// --- a bin type per element, all sharing one implementation ----------------------------

class BinState;

struct PadSpec {
    const char* name;
    GstPadDirection direction;
    const char* caps;
};

struct BinSpec {
    const char* typeName;
    const char* factory;
    const char* longName;
    const char* klass;
    const char* description;
    std::vector<PadSpec> pads;
    void (*installProperties)(GObjectClass* Class);
    BinState* (*create)(GstBin* Bin);
};

struct QvBin {
    GstBin parent;
    BinState* state;
};

struct QvBinClass {
    GstBinClass parent;
    const BinSpec* spec;
    GObjectClass* parentClass;
};

class BinState {
public:
    explicit BinState(GstBin* Bin) : bin_(Bin) {}
    virtual ~BinState() = default;
    BinState(const BinState&) = delete;
    BinState& operator=(const BinState&) = delete;
    virtual void setProperty(guint, const GValue*) {}
    virtual void getProperty(guint, GValue*) {}

protected:
    GstElement* add(const char* Factory)
    {
        GstElement* element = gst_element_factory_make(Factory, nullptr);
        if (!element) {
            logError(kLog,
                     std::string("the element ") + Factory + " is missing from this GStreamer installation");
            return nullptr;
        }
        gst_bin_add(bin_, element);
        return element;
    }
    // A ghost pad from the class's template of that name, aimed at Target
    // (none yet when null), added to the bin.
    GstPad* ghost(const char* Name, GstPad* Target)
    {
        GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(bin_), Name);
        GstPad* pad = Target ? gst_ghost_pad_new_from_template(Name, Target, templ)
                             : gst_ghost_pad_new_no_target_from_template(Name, templ);
        gst_pad_set_active(pad, TRUE);
        gst_element_add_pad(GST_ELEMENT(bin_), pad);
        return pad;
    }
    static void mark(GstPad* Pad, const char* Key, gpointer Value)
    {
        g_object_set_data(G_OBJECT(Pad), Key, Value);
    }
    GstElement* element() const { return GST_ELEMENT(bin_); }

    GstBin* bin_;
};

void QvBinSetProperty(GObject* Object, guint Id, const GValue* Value, GParamSpec*) noexcept
{
    try {
        reinterpret_cast<QvBin*>(Object)->state->setProperty(Id, Value);
    } catch (...) {
        logError(kLog, "setting a property of " + std::string(GST_OBJECT_NAME(Object)) + " failed");
    }
}

void QvBinGetProperty(GObject* Object, guint Id, GValue* Value, GParamSpec*) noexcept
{
    try {
        reinterpret_cast<QvBin*>(Object)->state->getProperty(Id, Value);
    } catch (...) {
        logError(kLog, "reading a property of " + std::string(GST_OBJECT_NAME(Object)) + " failed");
    }
}

void QvBinFinalize(GObject* Object) noexcept
{
    auto* self = reinterpret_cast<QvBin*>(Object);
    auto* klass = reinterpret_cast<QvBinClass*>(G_OBJECT_GET_CLASS(Object));
    delete self->state;
    self->state = nullptr;
    klass->parentClass->finalize(Object);
}

void QvBinClassInit(gpointer Class, gpointer Data) noexcept
{
    auto* klass = static_cast<QvBinClass*>(Class);
    const auto* spec = static_cast<const BinSpec*>(Data);
    klass->spec = spec;
    klass->parentClass = G_OBJECT_CLASS(g_type_class_peek_parent(Class));
    GObjectClass* objectClass = G_OBJECT_CLASS(Class);
    objectClass->set_property = QvBinSetProperty;
    objectClass->get_property = QvBinGetProperty;
    objectClass->finalize = QvBinFinalize;
    GstElementClass* elementClass = GST_ELEMENT_CLASS(Class);
    gst_element_class_set_static_metadata(elementClass, spec->longName, spec->klass, spec->description,
                                          "Quorvid");
    for (const auto& pad : spec->pads)
        gst_element_class_add_pad_template(
            elementClass,
            gst_pad_template_new(pad.name, pad.direction, GST_PAD_ALWAYS, gst_caps_from_string(pad.caps)));
    if (spec->installProperties)
        spec->installProperties(objectClass);
}

void QvBinInstanceInit(GTypeInstance* Instance, gpointer Class) noexcept
{
    auto* self = reinterpret_cast<QvBin*>(Instance);
    const auto* spec = static_cast<QvBinClass*>(Class)->spec;
    try {
        self->state = spec->create(GST_BIN(Instance));
    } catch (...) {
        self->state = nullptr;
        logError(kLog, std::string("building ") + spec->factory + " failed");
    }
}

// --- smart tee ------------------------------------------------------------------------

// Every frame goes to "Capture"; "Preview" keeps at most a few frames and
// drops the oldest rather than hold up the capture branch. The capture branch
// passes through a valve, so it can be held without stopping the graph.
class SmartTee : public BinState {
public:
    explicit SmartTee(GstBin* Bin) : BinState(Bin)
    {
        GstElement* tee = add("tee");
        GstElement* captureQueue = add("queue");
        GstElement* valve = add("valve");
        GstElement* previewQueue = add("queue");
        if (!tee || !captureQueue || !valve || !previewQueue)
            return;
        g_object_set(tee, "allow-not-linked", TRUE, nullptr);
        // A held capture branch still tells downstream how far time has gone,
        // so its sinks settle and the graph reaches its state.
        g_object_set(valve, "drop-mode", 2 /* transform-to-gap */, nullptr);
        g_object_set(previewQueue, "leaky", 2 /* downstream: drop the oldest */, "max-size-buffers", 3u,
                     "max-size-bytes", 0u, "max-size-time", guint64(0), nullptr);
        GstPad* teeSink = gst_element_get_static_pad(tee, "sink");
        ghost("Input", teeSink);
        gst_object_unref(teeSink);
        gst_element_link_many(tee, captureQueue, valve, nullptr);
        gst_element_link(tee, previewQueue);
        GstPad* captureOut = gst_element_get_static_pad(valve, "src");
        GstPad* capture = ghost("Capture", captureOut);
        gst_object_unref(captureOut);
        mark(capture, kPinCategoryKey, GINT_TO_POINTER(kPinCategoryCapture));
        mark(capture, kStreamControlKey, valve);
        GstPad* previewOut = gst_element_get_static_pad(previewQueue, "src");
        GstPad* preview = ghost("Preview", previewOut);
        gst_object_unref(previewOut);
        mark(preview, kPinCategoryKey, GINT_TO_POINTER(kPinCategoryPreview));
    }
};

// --- stream control -------------------------------------------------------------------

// The hold of a branch without its split: a valve alone, for a branch that
// already has a thread of its own and a single consumer (the writer's
// inputs). A Smart Tee there would add a queue hop per buffer and a second
// output feeding a null renderer with every frame.
class StreamControl : public BinState {
public:
    explicit StreamControl(GstBin* Bin) : BinState(Bin)
    {
        GstElement* valve = add("valve");
        if (!valve)
            return;
        // As the Smart Tee's capture side: a held branch tells downstream how
        // far time has gone, so its sinks settle.
        g_object_set(valve, "drop-mode", 2 /* transform-to-gap */, nullptr);
        GstPad* valveIn = gst_element_get_static_pad(valve, "sink");
        ghost("Input", valveIn);
        gst_object_unref(valveIn);
        GstPad* valveOut = gst_element_get_static_pad(valve, "src");
        GstPad* capture = ghost("Capture", valveOut);
        gst_object_unref(valveOut);
        mark(capture, kPinCategoryKey, GINT_TO_POINTER(kPinCategoryCapture));
        mark(capture, kStreamControlKey, valve);
    }
};

// --- bins over elements with sometimes-pads ----------------------------------------------

// Joins the inner element's pads to the bin's fixed pads as they appear: a
// pad goes to the first free output whose rule takes it; pads no output takes
// end in a sink inside the bin when SinkTheRest is set (a decoder's other
// streams), else stay unlinked (demultiplexers carry on without them).
// Each output ends in a tail of its own elements, made when its stream
// appears: a demultiplexer pushes every stream from one thread, so each of
// its outputs gets a queue (one stream's sink waiting for its first frame
// cannot hold up the others); a decoder's output gets converters, so it
// delivers every raw format its pin offers.
class RoutingBin : public BinState {
public:
    enum class Tail { Queue, Convert };
    struct Route {
        const char* output;
        const char* padPrefix;      // inner pad names starting so; null: any name
        const char* media;          // caps names starting so ("video/", "audio/"); null: any
        GstElement* head = nullptr; // the tail's first element
    };

    RoutingBin(GstBin* Bin, const char* InnerFactory, const char* InputName, std::vector<Route> Routes,
               bool SinkTheRest, Tail Tails)
        : BinState(Bin), routes_(std::move(Routes)), sinkTheRest_(SinkTheRest), tail_(Tails)
    {
        inner_ = add(InnerFactory);
        if (!inner_)
            return;
        GstPad* sink = gst_element_get_static_pad(inner_, "sink");
        ghost(InputName, sink);
        gst_object_unref(sink);
        for (const auto& route : routes_)
            ghost(route.output, nullptr);
        g_signal_connect(inner_, "pad-added", G_CALLBACK(&RoutingBin::padAdded), this);
        HandOver(this);
    }
    ~RoutingBin() override
    {
        std::lock_guard<std::mutex> lock(mutex_); // after the last stream was routed
    }

protected:
    // Changes what a route takes; streams that appeared before keep their place.
    void setRouteMedia(std::size_t Index, const char* Media)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Index < routes_.size())
            routes_[Index].media = Media;
    }

    GstElement* inner_ = nullptr;

private:
    static void padAdded(GstElement*, GstPad* Pad, gpointer Self) noexcept
    {
        try {
            TakeOver(Self);
            static_cast<RoutingBin*>(Self)->route(Pad);
        } catch (...) {
            logError(kLog, "a new stream could not be joined to its pin");
        }
    }

    static bool mediaMatches(GstPad* Pad, const char* Media)
    {
        if (!Media)
            return true;
        GstCaps* caps = gst_pad_get_current_caps(Pad);
        if (!caps)
            caps = gst_pad_query_caps(Pad, nullptr);
        bool matches = false;
        if (caps && !gst_caps_is_empty(caps) && !gst_caps_is_any(caps))
            matches = g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), Media);
        if (caps)
            gst_caps_unref(caps);
        return matches;
    }

    // The elements behind Route's output, linked, added and aimed at; the
    // first of them, or null when they cannot be made.
    GstElement* makeTail(Route& Into)
    {
        std::vector<const char*> factories = {"queue"};
        if (tail_ == Tail::Convert)
            factories = Into.media && std::strcmp(Into.media, "audio/") == 0
                            ? std::vector<const char*>{"audioconvert", "audioresample"}
                            : std::vector<const char*>{"videoconvert"};
        std::vector<GstElement*> chain;
        for (const char* factory : factories) {
            GstElement* element = add(factory);
            if (!element)
                return nullptr;
            if (!chain.empty())
                gst_element_link(chain.back(), element);
            chain.push_back(element);
        }
        GstPad* output = gst_element_get_static_pad(element(), Into.output);
        GstPad* last = gst_element_get_static_pad(chain.back(), "src");
        gst_ghost_pad_set_target(GST_GHOST_PAD(output), last);
        gst_object_unref(last);
        gst_object_unref(output);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            gst_element_sync_state_with_parent(*it);
        return chain.front();
    }

    // Links Pad to Route's output; false when the output is taken.
    bool join(Route& Into, GstPad* Pad)
    {
        if (!Into.head)
            Into.head = makeTail(Into);
        if (!Into.head)
            return false;
        GstPad* headIn = gst_element_get_static_pad(Into.head, "sink");
        const bool joined = !gst_pad_is_linked(headIn) && GST_PAD_LINK_SUCCESSFUL(gst_pad_link(Pad, headIn));
        gst_object_unref(headIn);
        return joined;
    }

    void route(GstPad* Pad)
    {
        if (GST_PAD_DIRECTION(Pad) != GST_PAD_SRC)
            return;
        gchar* padName = gst_pad_get_name(Pad);
        const std::string name = padName ? padName : "";
        g_free(padName);
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& route : routes_) {
            if (route.padPrefix && name.rfind(route.padPrefix, 0) != 0)
                continue;
            if (!mediaMatches(Pad, route.media))
                continue;
            if (join(route, Pad))
                return;
        }
        if (!sinkTheRest_)
            return;
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        if (!sink)
            return;
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(bin_, sink);
        GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(Pad, sinkPad);
        gst_object_unref(sinkPad);
        gst_element_sync_state_with_parent(sink);
    }

    std::vector<Route> routes_;
    bool sinkTheRest_;
    Tail tail_;
    std::mutex mutex_;
};

// "discard-alternate" halves the video rate: every second frame is dropped
// on the video output, whose caps say half the rate; the sound stays whole.
class DvSplitter : public RoutingBin {
public:
    enum Property : guint { PropDiscardAlternate = 1 };

    explicit DvSplitter(GstBin* Bin)
        : RoutingBin(Bin, "dvdemux", "Input", {{"vids", "video", nullptr}, {"auds", "audio", nullptr}}, false,
                     Tail::Queue)
    {
        // On the outputs' inside, so the outputs themselves keep the caps they
        // send. The durations are mended first, so the video's is doubled
        // from the true one.
        for (const char* output : {"vids", "auds"}) {
            GstPad* pad = gst_element_get_static_pad(element(), output);
            if (!pad)
                continue;
            if (GstProxyPad* inside = gst_proxy_pad_get_internal(GST_PROXY_PAD(pad))) {
                gst_pad_add_probe(GST_PAD(inside), GST_PAD_PROBE_TYPE_BUFFER, &DvSplitter::onDuration,
                                  nullptr, nullptr);
                if (std::strcmp(output, "vids") == 0)
                    gst_pad_add_probe(
                        GST_PAD(inside),
                        GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                        &DvSplitter::onVideo, this, nullptr);
                gst_object_unref(inside);
            }
            gst_object_unref(pad);
        }
    }

    void setProperty(guint Id, const GValue* Value) override
    {
        if (Id == PropDiscardAlternate)
            discard_.store(g_value_get_boolean(Value) != FALSE);
    }
    void getProperty(guint Id, GValue* Value) override
    {
        if (Id == PropDiscardAlternate)
            g_value_set_boolean(Value, discard_.load());
    }
    static void install(GObjectClass* Class)
    {
        g_object_class_install_property(
            Class, PropDiscardAlternate,
            g_param_spec_boolean("discard-alternate", "Discard alternate frames",
                                 "Deliver every second video frame only, at half the rate", FALSE,
                                 GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    }

private:
    // The demuxer takes a frame's duration to be its end by the frame count
    // less its stamp, which holds only for a stream stamped from zero. A
    // camcorder's stamps start where the clock stood, so every frame and
    // sound block came out with the same negative duration, and a writer
    // dropped the first ones as ending before its segment began: more of
    // them the later the graph started. The true duration is in the caps:
    // one frame period, or the block's samples at the sound's rate.
    static GstPadProbeReturn onDuration(GstPad* Pad, GstPadProbeInfo* Info, gpointer) noexcept
    {
        try {
            // The demuxer's own caps, from the queue behind it: this side's
            // video caps may already say the halved rate.
            GstPad* demuxed = gst_pad_get_peer(Pad);
            GstCaps* caps = demuxed ? gst_pad_get_current_caps(demuxed) : nullptr;
            if (demuxed)
                gst_object_unref(demuxed);
            if (!caps)
                return GST_PAD_PROBE_OK;
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(Info);
            TakeOver(buffer);
            const GstClockTime duration = TrueDuration(caps, gst_buffer_get_size(buffer));
            gst_caps_unref(caps);
            if (duration != GST_CLOCK_TIME_NONE && GST_BUFFER_DURATION(buffer) != duration) {
                buffer = gst_buffer_make_writable(buffer);
                GST_BUFFER_DURATION(buffer) = duration;
                GST_PAD_PROBE_INFO_DATA(Info) = buffer;
            }
            HandOver(buffer);
        } catch (...) {
            logError(kLog, "the DV splitter could not mend a duration");
        }
        return GST_PAD_PROBE_OK;
    }

    static GstClockTime TrueDuration(GstCaps* Caps, gsize Size)
    {
        if (gst_caps_get_size(Caps) == 0)
            return GST_CLOCK_TIME_NONE;
        int numerator = 0, denominator = 0;
        if (gst_structure_get_fraction(gst_caps_get_structure(Caps, 0), "framerate", &numerator,
                                       &denominator))
            return numerator > 0 && denominator > 0
                       ? gst_util_uint64_scale_int(GST_SECOND, denominator, numerator)
                       : GST_CLOCK_TIME_NONE;
        GstAudioInfo audio;
        if (gst_audio_info_from_caps(&audio, Caps) && audio.bpf > 0 && audio.rate > 0)
            return gst_util_uint64_scale_int(Size / gsize(audio.bpf), GST_SECOND, audio.rate);
        return GST_CLOCK_TIME_NONE;
    }

    static GstPadProbeReturn onVideo(GstPad*, GstPadProbeInfo* Info, gpointer Self) noexcept
    {
        try {
            auto* self = static_cast<DvSplitter*>(Self);
            TakeOver(self);
            if (GST_PAD_PROBE_INFO_TYPE(Info) & GST_PAD_PROBE_TYPE_BUFFER)
                return self->onFrame(Info);
            return self->onEvent(Info);
        } catch (...) {
            logError(kLog, "the DV splitter could not reduce the frame rate");
            return GST_PAD_PROBE_OK;
        }
    }

    GstPadProbeReturn onFrame(GstPadProbeInfo* Info)
    {
        // Only the streaming thread counts; the setting is read per frame.
        const bool keep = (frames_++ % 2) == 0;
        if (!discard_.load())
            return GST_PAD_PROBE_OK;
        if (!keep)
            return GST_PAD_PROBE_DROP;
        GstBuffer* frame = GST_PAD_PROBE_INFO_BUFFER(Info);
        TakeOver(frame);
        if (GST_BUFFER_DURATION_IS_VALID(frame)) {
            frame = gst_buffer_make_writable(frame);
            GST_BUFFER_DURATION(frame) *= 2;
            HandOver(frame);
            GST_PAD_PROBE_INFO_DATA(Info) = frame;
        }
        return GST_PAD_PROBE_OK;
    }

    GstPadProbeReturn onEvent(GstPadProbeInfo* Info)
    {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(Info);
        switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_STREAM_START:
        case GST_EVENT_FLUSH_STOP:
            frames_ = 0;
            return GST_PAD_PROBE_OK;
        case GST_EVENT_CAPS:
            break;
        default:
            return GST_PAD_PROBE_OK;
        }
        if (!discard_.load())
            return GST_PAD_PROBE_OK;
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        if (!caps || gst_caps_get_size(caps) == 0)
            return GST_PAD_PROBE_OK;
        int numerator = 0, denominator = 0;
        if (!gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &numerator,
                                        &denominator) ||
            numerator <= 0 || denominator <= 0)
            return GST_PAD_PROBE_OK;
        GstCaps* halved = gst_caps_copy(caps);
        int outNumerator = numerator, outDenominator = denominator;
        if (numerator % 2 == 0)
            outNumerator /= 2;
        else
            outDenominator *= 2;
        gst_caps_set_simple(halved, "framerate", GST_TYPE_FRACTION, outNumerator, outDenominator, nullptr);
        GstEvent* replaced = gst_event_new_caps(halved);
        gst_caps_unref(halved);
        gst_event_unref(event);
        GST_PAD_PROBE_INFO_DATA(Info) = replaced;
        return GST_PAD_PROBE_OK;
    }

    std::atomic<bool> discard_{false};
    std::uint64_t frames_ = 0;
};

class Mpeg2Demux : public RoutingBin {
public:
    explicit Mpeg2Demux(GstBin* Bin)
        : RoutingBin(Bin, "mpegpsdemux", "MPEG-2 Stream",
                     {{"Video Out", "video_", nullptr}, {"Audio Out", "audio_", nullptr}}, false, Tail::Queue)
    {
    }
};

// decodebin behind one output; "media" says which kind of stream it takes.
class Decoder : public RoutingBin {
public:
    enum Property : guint { PropMedia = 1 };
    explicit Decoder(GstBin* Bin)
        : RoutingBin(Bin, "decodebin", "Input", {{"Output", nullptr, "video/"}}, true, Tail::Convert)
    {
    }

    void setProperty(guint Id, const GValue* Value) override
    {
        if (Id != PropMedia)
            return;
        const char* media = g_value_get_string(Value);
        audio_ = media && std::strcmp(media, "audio") == 0;
        setRouteMedia(0, audio_ ? "audio/" : "video/");
    }
    void getProperty(guint Id, GValue* Value) override
    {
        if (Id == PropMedia)
            g_value_set_string(Value, audio_ ? "audio" : "video");
    }
    static void install(GObjectClass* Class)
    {
        g_object_class_install_property(
            Class, PropMedia,
            g_param_spec_string("media", "Media", "Kind of decoded stream on the output: video or audio",
                                "video", GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    }

private:
    bool audio_ = false;
};

// --- DV decoder -------------------------------------------------------------------------

// RGB formats in Caps, each structure without a colorimetry of its own,
// marked as studio range (16 to 235, the 219 levels of DV's luma); the
// other formats as they are, in the same order.
GstCaps* StudioRangeRgb(const GstCaps* Caps)
{
    const auto isRgb = [](const GValue* Format) {
        const GstVideoFormat format = gst_video_format_from_string(g_value_get_string(Format));
        return format != GST_VIDEO_FORMAT_UNKNOWN &&
               GST_VIDEO_FORMAT_INFO_IS_RGB(gst_video_format_get_info(format));
    };
    GstCaps* result = gst_caps_new_empty();
    for (guint i = 0; i < gst_caps_get_size(Caps); ++i) {
        const GstStructure* structure = gst_caps_get_structure(Caps, i);
        GstCapsFeatures* features = gst_caps_get_features(Caps, i);
        const GValue* formats = gst_structure_get_value(structure, "format");
        const auto append = [&](const GValue* Formats, bool Rgb) {
            GstStructure* part = gst_structure_copy(structure);
            if (Formats)
                gst_structure_set_value(part, "format", Formats);
            if (Rgb)
                gst_structure_set(part, "colorimetry", G_TYPE_STRING, "2:1:0:0", nullptr);
            gst_caps_append_structure_full(result, part,
                                           features ? gst_caps_features_copy(features) : nullptr);
        };
        if (gst_structure_has_field(structure, "colorimetry") || !formats) {
            append(nullptr, false);
        } else if (G_VALUE_HOLDS_STRING(formats)) {
            append(nullptr, isRgb(formats));
        } else if (GST_VALUE_HOLDS_LIST(formats)) {
            GValue rgb = G_VALUE_INIT;
            GValue other = G_VALUE_INIT;
            g_value_init(&rgb, GST_TYPE_LIST);
            g_value_init(&other, GST_TYPE_LIST);
            for (guint f = 0; f < gst_value_list_get_size(formats); ++f) {
                const GValue* format = gst_value_list_get_value(formats, f);
                gst_value_list_append_value(G_VALUE_HOLDS_STRING(format) && isRgb(format) ? &rgb : &other,
                                            format);
            }
            const bool rgbFirst =
                gst_value_list_get_size(&rgb) > 0 &&
                (gst_value_list_get_size(&other) == 0 || isRgb(gst_value_list_get_value(formats, 0)));
            for (const bool rgbPart : {rgbFirst, !rgbFirst})
                if (gst_value_list_get_size(rgbPart ? &rgb : &other) > 0)
                    append(rgbPart ? &rgb : &other, rgbPart);
            g_value_unset(&rgb);
            g_value_unset(&other);
        } else {
            append(nullptr, false);
        }
    }
    return result;
}

// avdec_dvvideo decodes at full, half or quarter size by itself; DC size
// (88 wide) is a quarter-size picture scaled down once more. The output
// delivers any raw format, as the decoder's pin offers them all; with
// "rgb219" an RGB output keeps DV's studio range (16 to 235) instead of
// stretching it to 0 to 255, for pictures that go on to studio equipment.
class DvDecoder : public BinState {
public:
    enum Property : guint { PropResolution = 1, PropRgb219 };

    explicit DvDecoder(GstBin* Bin) : BinState(Bin)
    {
        decoder_ = add("avdec_dvvideo");
        GstElement* scale = add("videoscale");
        size_ = add("capsfilter");
        GstElement* convert = add("videoconvert");
        if (!decoder_ || !scale || !size_ || !convert)
            return;
        gst_element_link_many(decoder_, scale, size_, convert, nullptr);
        GstPad* in = gst_element_get_static_pad(decoder_, "sink");
        ghost("XForm In", in);
        gst_object_unref(in);
        GstPad* out = gst_element_get_static_pad(convert, "src");
        GstPad* output = ghost("XForm Out", out);
        gst_object_unref(out);
        HandOver(this);
        // The converter makes the RGB the next element takes, in the range
        // that element's caps name: the studio range is named for it on the
        // way back (the converter asks through the bin's output pad).
        gst_pad_add_probe(output, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, &DvDecoder::onQuery, this, nullptr);
        GstPad* decoded = gst_element_get_static_pad(decoder_, "src");
        gst_pad_add_probe(decoded, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &DvDecoder::onEvent, this, nullptr);
        gst_object_unref(decoded);
    }

    void setProperty(guint Id, const GValue* Value) override
    {
        if (Id == PropRgb219)
            rgb219_.store(g_value_get_boolean(Value));
        if (Id != PropResolution)
            return;
        int resolution = g_value_get_int(Value);
        if (resolution < DvFull || resolution > DvDc)
            resolution = DvHalf;
        resolution_.store(resolution);
        if (decoder_)
            g_object_set(decoder_, "lowres",
                         resolution == DvFull   ? 0
                         : resolution == DvHalf ? 1
                                                : 2,
                         nullptr);
    }
    void getProperty(guint Id, GValue* Value) override
    {
        if (Id == PropResolution)
            g_value_set_int(Value, resolution_.load());
        if (Id == PropRgb219)
            g_value_set_boolean(Value, rgb219_.load());
    }
    static void install(GObjectClass* Class)
    {
        g_object_class_install_property(
            Class, PropRgb219,
            g_param_spec_boolean("rgb219", "RGB 219",
                                 "RGB output in the studio range 16 to 235 rather than 0 to 255", FALSE,
                                 GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
        g_object_class_install_property(
            Class, PropResolution,
            g_param_spec_int("resolution", "Resolution",
                             "1000 full, 1001 half, 1002 quarter, 1003 DC (88 pixels wide)", DvFull, DvDc,
                             DvFull, GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    }

private:
    // What the next element answers to the converter's question of the
    // caps it takes, its RGB marked as studio range while "rgb219" is on.
    static GstPadProbeReturn onQuery(GstPad*, GstPadProbeInfo* Info, gpointer Self) noexcept
    {
        GstQuery* query = GST_PAD_PROBE_INFO_QUERY(Info);
        if (!(GST_PAD_PROBE_INFO_TYPE(Info) & GST_PAD_PROBE_TYPE_PULL) ||
            GST_QUERY_TYPE(query) != GST_QUERY_CAPS)
            return GST_PAD_PROBE_OK;
        auto* self = static_cast<DvDecoder*>(Self);
        TakeOver(self);
        GstCaps* caps = nullptr;
        gst_query_parse_caps_result(query, &caps);
        if (!self->rgb219_.load() || !caps)
            return GST_PAD_PROBE_OK;
        GstCaps* studio = StudioRangeRgb(caps);
        gst_query_set_caps_result(query, studio);
        gst_caps_unref(studio);
        return GST_PAD_PROBE_OK;
    }

    static GstPadProbeReturn onEvent(GstPad*, GstPadProbeInfo* Info, gpointer Self) noexcept
    {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(Info);
        if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
            return GST_PAD_PROBE_OK;
        auto* self = static_cast<DvDecoder*>(Self);
        TakeOver(self);
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        int height = 0;
        if (caps && gst_caps_get_size(caps) > 0)
            gst_structure_get_int(gst_caps_get_structure(caps, 0), "height", &height);
        // Below full size the decoder keeps one field of each frame: the
        // picture is progressive, whatever the stream says of its frames. At
        // full size both fields come woven into one picture, and that picture
        // is what the component records and shows, as it is: compressors
        // that refuse interlaced input (MJPEG among them) would otherwise
        // stop the recording at its first frame.
        if (caps && gst_caps_get_size(caps) > 0) {
            GstCaps* whole = gst_caps_copy(caps);
            GstStructure* structure = gst_caps_get_structure(whole, 0);
            gst_structure_set(structure, "interlace-mode", G_TYPE_STRING, "progressive", nullptr);
            gst_structure_remove_field(structure, "field-order");
            GstEvent* replaced = gst_event_new_caps(whole);
            gst_caps_unref(whole);
            gst_event_unref(event);
            GST_PAD_PROBE_INFO_DATA(Info) = replaced;
            gst_event_parse_caps(replaced, &caps);
        }
        GstCaps* size = self->resolution_.load() == DvDc && height > 1
                            ? gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, 88, "height",
                                                  G_TYPE_INT, height / 2, nullptr)
                            : gst_caps_new_any();
        g_object_set(self->size_, "caps", size, nullptr);
        gst_caps_unref(size);
        return GST_PAD_PROBE_OK;
    }

    GstElement* decoder_ = nullptr;
    GstElement* size_ = nullptr;
    std::atomic<int> resolution_{DvFull};
    std::atomic<bool> rgb219_{false};
};

// --- registration -------------------------------------------------------------------------

const char* kAnyVideo = "video/x-raw";

const std::vector<BinSpec>& Specs()
{
    static const std::vector<BinSpec> specs = {
        {"QuorvidSmartTee",
         kSmartTeeFactory,
         "Smart Tee",
         "Generic",
         "Splits a stream into a capture branch that gets every buffer and a preview branch that drops",
         {{"Input", GST_PAD_SINK, "ANY"}, {"Capture", GST_PAD_SRC, "ANY"}, {"Preview", GST_PAD_SRC, "ANY"}},
         nullptr,
         [](GstBin* bin) -> BinState* { return new SmartTee(bin); }},
        {"QuorvidStreamControl",
         kStreamControlFactory,
         "Stream Control",
         "Generic",
         "Lets a stream through or holds it, without splitting it",
         {{"Input", GST_PAD_SINK, "ANY"}, {"Capture", GST_PAD_SRC, "ANY"}},
         nullptr,
         [](GstBin* bin) -> BinState* { return new StreamControl(bin); }},
        {"QuorvidDvSplitter",
         kDvSplitterFactory,
         "DV Splitter",
         "Codec/Demuxer",
         "Splits interleaved DV into DV video and PCM sound",
         {{"Input", GST_PAD_SINK, "video/x-dv, systemstream=(boolean)true"},
          {"vids", GST_PAD_SRC, "video/x-dv, systemstream=(boolean)false"},
          {"auds", GST_PAD_SRC, "audio/x-raw, format=(string)S16LE, layout=(string)interleaved"}},
         &DvSplitter::install,
         [](GstBin* bin) -> BinState* { return new DvSplitter(bin); }},
        {"QuorvidDvDecoder",
         kDvDecoderFactory,
         "DV Video Decoder",
         "Codec/Decoder/Video",
         "Decodes DV video at full, half, quarter or DC size",
         {{"XForm In", GST_PAD_SINK, "video/x-dv, systemstream=(boolean)false"},
          {"XForm Out", GST_PAD_SRC, kAnyVideo}},
         &DvDecoder::install,
         [](GstBin* bin) -> BinState* { return new DvDecoder(bin); }},
        {"QuorvidMpeg2Demux",
         kMpeg2DemuxFactory,
         "MPEG-2 Demultiplexer",
         "Codec/Demuxer",
         "Splits an MPEG program stream into its first video and first audio stream",
         {{"MPEG-2 Stream", GST_PAD_SINK, "video/mpeg, systemstream=(boolean)true"},
          {"Video Out", GST_PAD_SRC, "video/mpeg, mpegversion=(int){ 2, 1 }, systemstream=(boolean)false"},
          {"Audio Out", GST_PAD_SRC,
           "audio/mpeg; audio/x-ac3; audio/x-private1-ac3; audio/x-lpcm; "
           "audio/x-private1-lpcm; audio/x-dts; audio/x-private1-dts"}},
         nullptr,
         [](GstBin* bin) -> BinState* { return new Mpeg2Demux(bin); }},
        {"QuorvidDecoder",
         kDecoderFactory,
         "Decoder",
         "Codec/Decoder",
         "Decodes any coded stream GStreamer can decode and offers its first video (or audio) stream",
         {{"Input", GST_PAD_SINK, "ANY"}, {"Output", GST_PAD_SRC, "video/x-raw; audio/x-raw"}},
         &Decoder::install,
         [](GstBin* bin) -> BinState* { return new Decoder(bin); }},
    };
    return specs;
}

bool RegisterBins()
{
    for (const auto& spec : Specs()) {
        if (!RegisterElement<QvBin, QvBinClass>(GST_TYPE_BIN, spec.typeName, spec.factory, QvBinClassInit,
                                                QvBinInstanceInit, &spec))
            return false;
    }
    return true;
}

} // namespace

bool RegisterMediaElements()
{
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        if (!InitialiseMedia())
            return;
        registered = RegisterBins() && RegisterAviWriterElement() && RegisterYuvConvertElement() &&
                     RegisterCodecEncoderElement();
        for (const auto& provider : CaptureDeviceProviders())
            registered = registered && provider->registerElements();
    });
    return registered;
}

} // namespace quorvid::platform::media
