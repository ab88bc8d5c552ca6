#include "platform/media/FilePlayer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include <gst/gst.h>

#include "platform/log/Log.h"
#include "platform/media/BinWalk.h"
#include "platform/media/H264Access.h"
#include "platform/media/HandOver.h"

namespace quorvid::platform::media {

namespace {

const LogCategory kLog("media.player");

// Demuxers that fetch the parts a playlist names: a "clip" that is really a
// playlist would make the player open connections on the file's say-so.
constexpr const char* kFetchingDemuxers[] = {"hlsdemux",   "hlsdemux2", "dashdemux",
                                             "dashdemux2", "mssdemux",  "mssdemux2"};

bool IsFetchingDemuxer(const char* Factory)
{
    return std::any_of(std::begin(kFetchingDemuxers), std::end(kFetchingDemuxers),
                       [&](const char* Name) { return g_strcmp0(Name, Factory) == 0; });
}

bool IsLocal(const std::string& Uri)
{
    const auto colon = Uri.find("://");
    if (colon == std::string::npos)
        return true;
    return g_ascii_strncasecmp(Uri.c_str(), "file", 4) == 0 && colon == 4;
}

// What decodebin would offer by itself: every decodable factory of at least
// marginal rank, best first. Built once; the registry does not change while
// the program runs.
GList* DecodableFactories()
{
    static std::once_flag once;
    static GList* factories = nullptr;
    std::call_once(once, [] {
        factories =
            gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODABLE, GST_RANK_MARGINAL);
        factories = g_list_sort(factories, gst_plugin_feature_rank_compare_func);
    });
    return factories;
}

struct DecodeState {
    PlayerDecodeRules rules;
    bool local = true;
};

bool FactoryTakes(GstElementFactory* Factory, GstCaps* Caps)
{
    GList* one = g_list_append(nullptr, Factory);
    GList* taking = gst_element_factory_list_filter(one, Caps, GST_PAD_SINK, gst_caps_is_fixed(Caps));
    const bool takes = taking != nullptr;
    gst_plugin_feature_list_free(taking);
    g_list_free(one);
    return takes;
}

void PrependFactory(GValueArray* List, const char* Name, GstCaps* Caps)
{
    GstElementFactory* factory = gst_element_factory_find(Name);
    if (!factory)
        return;
    if (FactoryTakes(factory, Caps)) {
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_TYPE_OBJECT);
        g_value_set_object(&value, factory);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        g_value_array_prepend(List, &value);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_value_unset(&value);
    }
    gst_object_unref(factory);
}

// The factories the decoder may try for a stream of Caps.
GValueArray* OnAutoplugFactories(GstElement*, GstPad*, GstCaps* Caps, gpointer Data) noexcept
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GValueArray* result = nullptr;
    try {
        TakeOver(Data);
        const auto& state = *static_cast<DecodeState*>(Data);
        GList* taking = gst_element_factory_list_filter(DecodableFactories(), Caps, GST_PAD_SINK,
                                                        gst_caps_is_fixed(Caps));
        result = g_value_array_new(g_list_length(taking) + 2);
        for (GList* item = taking; item; item = item->next) {
            GValue value = G_VALUE_INIT;
            g_value_init(&value, G_TYPE_OBJECT);
            g_value_set_object(&value, item->data);
            g_value_array_append(result, &value);
            g_value_unset(&value);
        }
        gst_plugin_feature_list_free(taking);
        // A whole BMP file: decodebin's own choice (avdec_bmp) refuses it,
        // gdkpixbufdec reads it but has no rank.
        const GstStructure* structure = gst_caps_get_size(Caps) ? gst_caps_get_structure(Caps, 0) : nullptr;
        if (structure && gst_structure_has_name(structure, "image/bmp"))
            PrependFactory(result, "gdkpixbufdec", Caps);
        // DV pictures at the player's size: only avdec_dvvideo decodes at a
        // reduced resolution.
        gboolean system = FALSE;
        if (structure && gst_structure_has_name(structure, "video/x-dv") &&
            (!gst_structure_get_boolean(structure, "systemstream", &system) || !system))
            PrependFactory(result, "avdec_dvvideo", Caps);
        if (!state.rules.forcedDecoder.empty())
            PrependFactory(result, state.rules.forcedDecoder.c_str(), Caps);
    } catch (...) {
        logError(kLog, "the player's decoder list could not be made");
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    return result;
}

// 0: try the factory, 2: skip it (decodebin's "try" and "skip").
int OnAutoplugSelect(GstElement*, GstPad*, GstCaps*, GstElementFactory* Factory, gpointer Data) noexcept
{
    try {
        TakeOver(Data);
        const auto& state = *static_cast<DecodeState*>(Data);
        const char* name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(Factory));
        if (state.local && IsFetchingDemuxer(name)) {
            logWarning(kLog, std::string("a playlist inside a local file is not followed (") + name + ")");
            return 2;
        }
    } catch (...) {
        logError(kLog, "the player's decoder choice failed");
    }
    return 0;
}

// A demuxer may state a pixel aspect ratio that is no ratio (avidemux says
// -1/1 for some uncompressed AVI files), which nothing downstream accepts:
// such a stream has square pixels.
GstPadProbeReturn OnDemuxedCaps(GstPad*, GstPadProbeInfo* Info, gpointer) noexcept
{
    try {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(Info);
        if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
            return GST_PAD_PROBE_OK;
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        const GstStructure* structure =
            caps && gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
        gint numerator = 1, denominator = 1;
        if (!structure ||
            !gst_structure_get_fraction(structure, "pixel-aspect-ratio", &numerator, &denominator) ||
            (numerator > 0 && denominator > 0))
            return GST_PAD_PROBE_OK;
        GstCaps* fixed = gst_caps_copy(caps);
        gst_caps_set_simple(fixed, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
        GstEvent* replacement = gst_event_new_caps(fixed);
        gst_caps_unref(fixed);
        gst_event_unref(event);
        GST_PAD_PROBE_INFO_DATA(Info) = replacement;
    } catch (...) {
        logError(kLog, "a stream's pixel aspect ratio could not be mended");
    }
    return GST_PAD_PROBE_OK;
}

void OnDemuxedPad(GstElement*, GstPad* Pad, gpointer) noexcept
{
    try {
        gst_pad_add_probe(Pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnDemuxedCaps, nullptr, nullptr);
    } catch (...) {
        logError(kLog, "a demuxed stream could not be watched");
    }
}

// What the H.264 decoder has gathered of the current reverse segment: the
// access units since the last IDR picture, which it must hold (and then
// decode and hold decoded) before it can give back a single frame. A stream
// with no IDR picture for a long way (open groups of pictures, one IDR at the
// start) would make it gather and decode everything back to that one, so past
// the limit the segment is refused and nothing more reaches the decoder.
struct ReverseRun {
    // The frames the decoder holds undecodable, and whether the last key
    // frame the parser marked was an IDR picture (the demuxer sends each
    // group forwards, the groups backwards). Written by the streaming thread
    // and, at a flush, by the thread that seeks.
    std::atomic<std::int64_t> sinceIdr{0};
    std::atomic<bool> lastKeyIdr{false};
    std::atomic<std::int64_t> limit{0}; // 0: no limit
    std::atomic<bool> refused{false};
    // From the stream's own events, on its streaming thread: whether the
    // segment plays backwards, and how its units are framed (AVC with the
    // length size its configuration gives, 0 when unusable; else a byte
    // stream with start codes).
    std::atomic<bool> reverse{false};
    std::atomic<bool> avc{false};
    std::atomic<int> lengthSize{0};
};

// How the caps frame the stream's units, read once per caps event.
void ReadFraming(GstCaps* Caps, ReverseRun& Run)
{
    const GstStructure* structure = gst_caps_get_size(Caps) ? gst_caps_get_structure(Caps, 0) : nullptr;
    const char* format = structure ? gst_structure_get_string(structure, "stream-format") : nullptr;
    const GValue* codecData = structure ? gst_structure_get_value(structure, "codec_data") : nullptr;
    const bool avc = format && g_str_has_prefix(format, "avc");
    int lengthSize = 0;
    if (avc && codecData && GST_VALUE_HOLDS_BUFFER(codecData)) {
        GstMapInfo config;
        GstBuffer* data = gst_value_get_buffer(codecData);
        if (gst_buffer_map(data, &config, GST_MAP_READ)) {
            lengthSize = AvcLengthSize(config.data, config.size);
            gst_buffer_unmap(data, &config);
        }
    }
    Run.avc = avc;
    Run.lengthSize = lengthSize;
}

constexpr const char* kReverseRunKey = "quorvid-reverse-run";

using ReverseRunRef = std::shared_ptr<ReverseRun>;

ReverseRun* ReverseRunOf(GstElement* Element)
{
    auto* ref = static_cast<ReverseRunRef*>(g_object_get_data(G_OBJECT(Element), kReverseRunKey));
    return ref ? ref->get() : nullptr;
}

// Every H.264 decoder's gathered run in the graph, for Visit.
template <typename Visit> void ForEachReverseRun(Graph& Target, Visit&& Each)
{
    auto* pipeline = static_cast<GstElement*>(Target.nativePipeline());
    if (!pipeline || !GST_IS_BIN(pipeline))
        return;
    WalkBinElements(GST_BIN(pipeline), [&](GstElement* element) {
        if (ReverseRun* run = ReverseRunOf(element))
            Each(*run);
        return true;
    });
}

// A new segment or a flush starts a new gathering.
GstPadProbeReturn OnH264Event(GstPad*, GstPadProbeInfo* Info, gpointer Data) noexcept
{
    try {
        TakeOver(Data);
        ReverseRun& run = **static_cast<ReverseRunRef*>(Data);
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(Info);
        if (event &&
            (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT || GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP)) {
            run.sinceIdr = 0;
            run.lastKeyIdr = false;
            run.refused = false;
        }
        if (event && GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
            const GstSegment* segment = nullptr;
            gst_event_parse_segment(event, &segment);
            run.reverse = segment && segment->rate < 0;
        }
        if (event && GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            if (caps)
                ReadFraming(caps, run);
        }
        // A refused segment ends in the seek that leaves it: the decoder,
        // which was given nothing it could decode, would call its end an error.
        if (event && GST_EVENT_TYPE(event) == GST_EVENT_EOS && run.refused.load())
            return GST_PAD_PROBE_DROP;
    } catch (...) {
        logError(kLog, "an H.264 stream's segment could not be followed");
    }
    return GST_PAD_PROBE_OK;
}

// Backwards, the decoder starts each run of frames at a frame the parser
// calls a key frame, and the parser calls every I picture one. After an I
// picture that is no IDR, later frames may still refer to frames before it
// (x264 puts such pictures at scene cuts inside a group of pictures): decoded
// from there, they came out grey. Inside a reverse segment only IDR pictures
// start a run, so each run is decoded from where decoding can start.
GstPadProbeReturn OnH264Access(GstPad*, GstPadProbeInfo* Info, gpointer Data) noexcept
{
    try {
        TakeOver(Data);
        ReverseRun& run = **static_cast<ReverseRunRef*>(Data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(Info);
        if (!buffer)
            return GST_PAD_PROBE_OK;
        if (!run.reverse.load())
            return GST_PAD_PROBE_OK;
        if (run.refused.load())
            return GST_PAD_PROBE_DROP;
        const bool key = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        // A group after one that began with an IDR picture starts a new run:
        // everything gathered so far could be decoded from that picture.
        if (key && run.lastKeyIdr)
            run.sinceIdr = 0;
        const std::int64_t limit = run.limit.load();
        if (limit > 0 && ++run.sinceIdr > limit) {
            logWarning(kLog, "no IDR picture within " + std::to_string(limit) +
                                 " frames backwards: the reverse segment is refused");
            run.refused = true;
            return GST_PAD_PROBE_DROP;
        }
        if (!key)
            return GST_PAD_PROBE_OK;
        run.lastKeyIdr = false;
        const int lengthSize = run.lengthSize.load();
        // Length-prefixed units read as a byte stream would find start codes
        // in their lengths: without a usable configuration the parser's
        // verdict stands.
        if (run.avc.load() && lengthSize == 0)
            return GST_PAD_PROBE_OK;
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
            return GST_PAD_PROBE_OK;
        const bool idr = HasIdrPicture(map.data, map.size, lengthSize);
        gst_buffer_unmap(buffer, &map);
        if (idr) {
            run.lastKeyIdr = true;
            return GST_PAD_PROBE_OK;
        }
        buffer = gst_buffer_make_writable(buffer);
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        GST_PAD_PROBE_INFO_DATA(Info) = buffer;
    } catch (...) {
        logError(kLog, "an H.264 frame could not be judged for backward play");
    }
    return GST_PAD_PROBE_OK;
}

void OnDeepElementAdded(GstBin*, GstBin*, GstElement* Element, gpointer Data) noexcept
{
    try {
        TakeOver(Data);
        const auto& state = *static_cast<DecodeState*>(Data);
        GstElementFactory* factory = gst_element_get_factory(Element);
        if (factory && gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_DEMUXER))
            g_signal_connect(Element, "pad-added", G_CALLBACK(OnDemuxedPad), nullptr);
        if (factory && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "avdec_h264") == 0)
            if (GstPad* sink = gst_element_get_static_pad(Element, "sink")) {
                // The run is shared by the element (found by StartReverseSegment)
                // and the two probes; whichever goes last frees it.
                const auto run = std::make_shared<ReverseRun>();
                const auto hold = [&] {
                    auto* ref = new ReverseRunRef(run);
                    HandOver(ref);
                    return ref;
                };
                const GDestroyNotify release = [](gpointer Ref) { delete static_cast<ReverseRunRef*>(Ref); };
                g_object_set_data_full(G_OBJECT(Element), kReverseRunKey, hold(), release);
                gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, OnH264Access, hold(), release);
                gst_pad_add_probe(
                    sink,
                    GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                    OnH264Event, hold(), release);
                gst_object_unref(sink);
            }
        if (factory &&
            g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "avdec_dvvideo") == 0 &&
            g_object_class_find_property(G_OBJECT_GET_CLASS(Element), "lowres"))
            gst_util_set_object_arg(G_OBJECT(Element), "lowres",
                                    std::to_string(std::clamp(state.rules.dvLowres, 0, 2)).c_str());
    } catch (...) {
        logError(kLog, "the DV decoder's size could not be set");
    }
}

// The first pad upstream of Pad (itself included) whose format is settled.
GstCaps* SettledCapsUpstream(GstPad* Pad)
{
    GstPad* pad = GST_PAD(gst_object_ref(Pad));
    for (int hop = 0; pad && hop < 16; ++hop) {
        if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
            gst_object_unref(pad);
            return caps;
        }
        GstPad* next = nullptr;
        if (GST_IS_GHOST_PAD(pad)) {
            next = gst_ghost_pad_get_target(GST_GHOST_PAD(pad));
        } else if (GST_PAD_IS_SRC(pad)) {
            GstElement* owner = gst_pad_get_parent_element(pad);
            if (owner) {
                GstIterator* sinks = gst_element_iterate_sink_pads(owner);
                GValue item = G_VALUE_INIT;
                if (gst_iterator_next(sinks, &item) == GST_ITERATOR_OK) {
                    next = gst_pad_get_peer(GST_PAD(g_value_get_object(&item)));
                    g_value_unset(&item);
                }
                gst_iterator_free(sinks);
                gst_object_unref(owner);
            }
        } else {
            next = gst_pad_get_peer(pad);
        }
        gst_object_unref(pad);
        pad = next;
    }
    if (pad)
        gst_object_unref(pad);
    return nullptr;
}

} // namespace

bool IsDecoderFactory(const std::string& Name)
{
    if (Name.empty())
        return false;
    GstElementFactory* factory = gst_element_factory_find(Name.c_str());
    if (!factory)
        return false;
    const bool decoder = gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_DECODER);
    gst_object_unref(factory);
    return decoder;
}

std::shared_ptr<Filter> RenderPlayerClip(Graph& Target, const std::string& Uri, const std::string& Name,
                                         const PlayerDecodeRules& Rules, std::string* Error, int TimeoutMs)
{
    const bool local = IsLocal(Uri);
    return Target.renderFile(Uri, Name, Error, TimeoutMs, [&](void* Decoder) {
        auto* element = static_cast<GstElement*>(Decoder);
        const auto connect = [&](const char* Signal, GCallback Handler) {
            auto* state = new DecodeState{Rules, local};
            HandOver(state);
            g_signal_connect_data(
                element, Signal, Handler, state,
                [](gpointer Data, GClosure*) { delete static_cast<DecodeState*>(Data); }, GConnectFlags(0));
        };
        connect("autoplug-factories", G_CALLBACK(OnAutoplugFactories));
        connect("autoplug-select", G_CALLBACK(OnAutoplugSelect));
        connect("deep-element-added", G_CALLBACK(OnDeepElementAdded));
    });
}

PlayerVideoInfo ReadPlayerVideoInfo(const std::shared_ptr<Pin>& VideoPin)
{
    PlayerVideoInfo info;
    auto* pad = VideoPin ? static_cast<GstPad*>(VideoPin->nativePad()) : nullptr;
    if (!pad)
        return info;
    gint64 frames = 0;
    // The video branch counts frames; the whole graph would count the
    // chunks of every stream.
    if (gst_pad_query_duration(pad, GST_FORMAT_DEFAULT, &frames) && frames > 0)
        info.frameCount = frames;
    if (GstCaps* caps = SettledCapsUpstream(pad)) {
        if (gst_caps_get_size(caps) > 0) {
            const GstStructure* structure = gst_caps_get_structure(caps, 0);
            gst_structure_get_int(structure, "width", &info.width);
            gst_structure_get_int(structure, "height", &info.height);
            gint numerator = 0, denominator = 1;
            if (gst_structure_get_fraction(structure, "framerate", &numerator, &denominator) &&
                numerator > 0 && denominator > 0) {
                info.rateNumerator = numerator;
                info.rateDenominator = denominator;
            } else {
                info.stillPicture = true;
            }
        }
        gst_caps_unref(caps);
    }
    return info;
}

struct FirstFrameWatch::State {
    std::atomic<std::int64_t> time{-1};
};

namespace {

GstPadProbeReturn OnFirstFrame(GstPad* Pad, GstPadProbeInfo* Info, gpointer Data) noexcept
{
    try {
        TakeOver(Data);
        auto& state = **static_cast<std::shared_ptr<FirstFrameWatch::State>*>(Data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(Info);
        if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
            return GST_PAD_PROBE_OK;
        GstClockTime time = GST_BUFFER_PTS(buffer);
        if (GstEvent* event = gst_pad_get_sticky_event(Pad, GST_EVENT_SEGMENT, 0)) {
            const GstSegment* segment = nullptr;
            gst_event_parse_segment(event, &segment);
            if (segment && segment->format == GST_FORMAT_TIME) {
                const GstClockTime stream = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, time);
                if (GST_CLOCK_TIME_IS_VALID(stream))
                    time = stream;
            }
            gst_event_unref(event);
        }
        state.time = std::int64_t(time / 100);
    } catch (...) {
        logError(kLog, "the first frame's time could not be read");
    }
    return GST_PAD_PROBE_REMOVE;
}

} // namespace

FirstFrameWatch::FirstFrameWatch(const std::shared_ptr<Pin>& VideoPin) : state_(std::make_shared<State>())
{
    auto* pad = VideoPin ? static_cast<GstPad*>(VideoPin->nativePad()) : nullptr;
    if (!pad)
        return;
    auto* data = new std::shared_ptr<State>(state_);
    HandOver(data);
    // The probe goes with its first frame or with the pad; it holds the state
    // it writes, never this object.
    probe_ = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnFirstFrame, data,
                               [](gpointer Data) { delete static_cast<std::shared_ptr<State>*>(Data); });
}

FirstFrameWatch::~FirstFrameWatch() = default;

std::optional<std::int64_t> FirstFrameWatch::firstFrameTime() const
{
    const std::int64_t time = state_->time.load();
    if (time < 0)
        return std::nullopt;
    return time;
}

bool SetPlaybackRate(Graph& Target, double Rate, std::int64_t Position, std::string* Error)
{
    const auto fail = [&](const std::string& Why) {
        if (Error)
            *Error = Why;
        return false;
    };
    if (!(Rate > 0) || !std::isfinite(Rate))
        return fail("a playback rate is a finite number above 0");
    auto* pipeline = static_cast<GstElement*>(Target.nativePipeline());
    if (Target.state() < GraphState::Paused)
        return fail("a graph changes its speed while it is paused or running");
    if (!gst_element_seek(pipeline, Rate, GST_FORMAT_TIME,
                          GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), GST_SEEK_TYPE_SET,
                          GstClockTime(std::max<std::int64_t>(Position, 0)) * 100, GST_SEEK_TYPE_NONE,
                          GST_CLOCK_TIME_NONE))
        return fail("the clip refused the speed");
    if (gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND) == GST_STATE_CHANGE_FAILURE)
        return fail("the graph failed after the speed change: " + Target.lastError());
    return true;
}

bool PlaysInReverse(const std::shared_ptr<Filter>& Source)
{
    auto* bin = Source ? static_cast<GstElement*>(Source->nativeElement()) : nullptr;
    if (!bin || !GST_IS_BIN(bin))
        return false;
    // Video whose frames the decoder gives back whole inside a reverse
    // segment: those whose every frame stands alone, and H.264, whose runs
    // backwards start at IDR pictures only (OnH264Access). (Raw video in AVI
    // showed the frame after the one asked for first.) MPEG-4 part 2 and the
    // other inter-frame codecs have not been shown correct backwards; they
    // step back by seeking.
    static constexpr const char* kReverseDecoders[] = {"jpegdec",       "avdec_mjpeg",   "avdec_huffyuv",
                                                       "avdec_dvvideo", "avdec_ffvhuff", "avdec_h264"};
    bool reverse = false;
    bool otherVideo = false;
    bool reverseVideo = false;
    WalkBinElements(
        GST_BIN(bin),
        [&](GstElement* element) {
            GstElementFactory* factory = gst_element_get_factory(element);
            const char* name = factory ? GST_OBJECT_NAME(factory) : nullptr;
            // Measured on GStreamer 1.22: these two push a reverse segment's
            // frames key frame by key frame; asfdemux does not.
            if (g_strcmp0(name, "avidemux") == 0 || g_strcmp0(name, "qtdemux") == 0)
                reverse = true;
            const char* klass =
                factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
            if (factory && gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_DECODER) &&
                klass && (std::strstr(klass, "Video") || std::strstr(klass, "Image")))
                (std::any_of(std::begin(kReverseDecoders), std::end(kReverseDecoders),
                             [&](const char* Known) { return g_strcmp0(name, Known) == 0; })
                     ? reverseVideo
                     : otherVideo) = true;
            return true;
        },
        [&] {
            reverse = false;
            otherVideo = false;
            reverseVideo = false;
        });
    return reverse && reverseVideo && !otherVideo;
}

bool ReverseSegmentRefused(Graph& Target)
{
    bool refused = false;
    ForEachReverseRun(Target, [&](ReverseRun& Run) { refused = refused || Run.refused.load(); });
    return refused;
}

bool StartReverseSegment(Graph& Target, std::int64_t Stop, std::string* Error, int TimeoutMs,
                         std::int64_t MaxRunFrames)
{
    const auto fail = [&](const std::string& Why) {
        if (Error)
            *Error = Why;
        return false;
    };
    if (Stop <= 0)
        return fail("a reverse segment ends after the clip's start");
    if (Target.state() != GraphState::Paused)
        return fail("a graph turns backwards while it is paused");
    auto* pipeline = static_cast<GstElement*>(Target.nativePipeline());
    ForEachReverseRun(Target, [&](ReverseRun& Run) { Run.limit = std::max<std::int64_t>(MaxRunFrames, 0); });
    if (!gst_element_seek(pipeline, -1.0, GST_FORMAT_TIME,
                          GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), GST_SEEK_TYPE_SET, 0,
                          GST_SEEK_TYPE_SET, GstClockTime(Stop) * 100))
        return fail("the clip refused to play backwards");
    // Waited for in short slices: a decoder that would have to go back too
    // far for its first frame says so long before the time-out.
    const std::int64_t until = g_get_monotonic_time() + std::int64_t(std::max(TimeoutMs, 0)) * 1000;
    for (;;) {
        const std::int64_t left = until - g_get_monotonic_time();
        switch (gst_element_get_state(pipeline, nullptr, nullptr,
                                      GstClockTime(std::clamp<std::int64_t>(left, 0, 10000)) * GST_USECOND)) {
        case GST_STATE_CHANGE_SUCCESS:
        case GST_STATE_CHANGE_NO_PREROLL:
            return true;
        case GST_STATE_CHANGE_ASYNC:
            if (ReverseSegmentRefused(Target))
                return fail("no IDR picture close enough before the frame asked for");
            if (left <= 0)
                return fail("no frame arrived backwards in time");
            break;
        default:
            return fail("the graph failed going backwards: " + Target.lastError());
        }
    }
}

void SpreadColourConversion(Graph& Target, unsigned Threads)
{
    auto* pipeline = static_cast<GstElement*>(Target.nativePipeline());
    if (!pipeline || !GST_IS_BIN(pipeline))
        return;
    // g_get_num_processors counts the cores the process is allowed on.
    const unsigned threads = std::clamp(g_get_num_processors(), 1u, std::max(Threads, 1u));
    WalkBinElements(GST_BIN(pipeline), [&](GstElement* element) {
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "videoconvert") == 0 &&
            g_object_class_find_property(G_OBJECT_GET_CLASS(element), "n-threads"))
            g_object_set(element, "n-threads", guint(threads), nullptr);
        return true;
    });
}

bool UsesDecoder(const std::shared_ptr<Filter>& Source, const std::string& Factory)
{
    auto* bin = Source ? static_cast<GstElement*>(Source->nativeElement()) : nullptr;
    if (!bin || !GST_IS_BIN(bin))
        return false;
    bool found = false;
    WalkBinElements(GST_BIN(bin), [&](GstElement* element) {
        GstElementFactory* factory = gst_element_get_factory(element);
        found = factory && Factory == GST_OBJECT_NAME(factory);
        return !found;
    });
    return found;
}

PlayerCodecNames IdentifyDecoders(const std::shared_ptr<Filter>& Source)
{
    PlayerCodecNames names;
    auto* bin = Source ? static_cast<GstElement*>(Source->nativeElement()) : nullptr;
    if (!bin || !GST_IS_BIN(bin))
        return names;
    WalkBinElements(
        GST_BIN(bin),
        [&](GstElement* element) {
            GstElementFactory* factory = gst_element_get_factory(element);
            if (factory && !GST_IS_BIN(element) &&
                gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_DECODER)) {
                const char* longName =
                    gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME);
                const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
                const bool audio = klass && std::strstr(klass, "Audio");
                if (longName)
                    (audio ? names.audio : names.video) = longName;
            }
            return true;
        },
        [&] { names = PlayerCodecNames{}; });
    return names;
}

} // namespace quorvid::platform::media
