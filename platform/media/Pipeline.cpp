#include "platform/media/Pipeline.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video-event.h>

#include "platform/log/Log.h"
#include "platform/media/BinWalk.h"
#include "platform/media/CapsOfGst.h"
#include "platform/media/CaptureDevices.h"
#include "platform/media/CaptureMixer.h"
#include "platform/media/Crossbar.h"
#include "platform/media/GraphElements.h"
#include "platform/media/HandOver.h"
#include "platform/media/MediaSystem.h"
#include "platform/media/Mixer.h"
#include "platform/media/StreamConfig.h"
#include "platform/media/StreamWindow.h"
#include "platform/media/VideoDeviceControls.h"

namespace quorvid::platform::media {

namespace {

const platform::LogCategory kLog{"media"};

// Marks the bin of a capture device, so errors from inside it count as the
// device's (GraphEvents.h).
constexpr const char* kCaptureDeviceKey = "quorvid-capture-device";

std::string Owned(gchar* Text)
{
    std::string result = Text ? Text : "";
    g_free(Text);
    return result;
}

std::string CapsToText(GstCaps* Caps)
{
    return Caps ? Owned(gst_caps_to_string(Caps)) : std::string();
}

std::string PadName(GstPad* Pad)
{
    return Owned(gst_pad_get_name(Pad));
}

std::string ElementName(GstElement* Element)
{
    return Owned(gst_element_get_name(Element));
}

struct UnrefObject {
    void operator()(gpointer Object) const
    {
        if (Object)
            gst_object_unref(Object);
    }
};
template <class T> using Ref = std::unique_ptr<T, UnrefObject>;

struct UnrefCaps {
    void operator()(GstCaps* Caps) const
    {
        if (Caps)
            gst_caps_unref(Caps);
    }
};
using CapsRef = std::unique_ptr<GstCaps, UnrefCaps>;

std::shared_ptr<GstElement> ShareElement(GstElement* Element)
{
    gst_object_ref(Element);
    return std::shared_ptr<GstElement>(Element, [](GstElement* e) { gst_object_unref(e); });
}

const char* StateName(GstState State)
{
    return gst_element_state_get_name(State);
}

std::int64_t To100ns(GstClockTime Time)
{
    return GST_CLOCK_TIME_IS_VALID(Time) ? std::int64_t(Time / 100) : -1;
}

// --- class identifiers ---------------------------------------------------------------------

struct ClassEntry {
    Guid classId;
    const char* factory;
    Properties settings;
};

const std::vector<ClassEntry>& ClassTable()
{
    static const std::vector<ClassEntry> table = {
        {CLSID_InfTee, "tee", {{"allow-not-linked", "true"}}},
        {CLSID_SmartTee, kSmartTeeFactory, {}},
        {CLSID_DVSplitter, kDvSplitterFactory, {}},
        {CLSID_DVVideoCodec, kDvDecoderFactory, {}},
        {CLSID_MPEG2Demultiplexer, kMpeg2DemuxFactory, {}},
        {CLSID_TransportDecoderA, kDecoderFactory, {{"media", "video"}}},
        {CLSID_TransportDecoderB, kDecoderFactory, {{"media", "video"}}},
        {CLSID_TransportDecoderC, kDecoderFactory, {{"media", "video"}}},
        {CLSID_NullRenderer, "fakesink", {{"sync", "false"}}},
        {CLSID_AudioRender, "autoaudiosink", {}},
        {CLSID_Colour, "videoconvert", {}},
    };
    return table;
}

// --- events ----------------------------------------------------------------------------------

struct EventQueue {
    std::mutex mutex;
    std::condition_variable errorArrived;
    std::set<std::string> lostDevices; // told once per device until the graph stops
    std::deque<std::pair<std::uint64_t, GraphEvent>> events;
    std::uint64_t sequence = 0;
    std::weak_ptr<GraphEventListener> listener;
    std::string lastError;
    bool lastErrorGeneric = false; // "internal data stream error": a reason is often still to come
    bool buffering = false;
    bool ended = false; // the graph's end-of-stream came (every sink has it)
};

GraphEvent EventOf(GraphEventCode Code, const std::string& Source)
{
    GraphEvent event;
    event.code = Code;
    event.source = Source;
    return event;
}

std::string ShortDomain(GQuark Domain)
{
    if (Domain == GST_RESOURCE_ERROR)
        return "resource";
    if (Domain == GST_STREAM_ERROR)
        return "stream";
    if (Domain == GST_CORE_ERROR)
        return "core";
    if (Domain == GST_LIBRARY_ERROR)
        return "library";
    const char* name = g_quark_to_string(Domain);
    return name ? name : "";
}

// The bin of the capture device Source belongs to (a reference), or null.
GstElement* CaptureDeviceOf(GstObject* Source)
{
    for (auto* object = Source ? GST_OBJECT(gst_object_ref(Source)) : nullptr; object;) {
        if (g_object_get_data(G_OBJECT(object), kCaptureDeviceKey) != nullptr)
            return GST_ELEMENT(object);
        GstObject* parent = gst_object_get_parent(object);
        gst_object_unref(object);
        object = parent;
    }
    return nullptr;
}

// Runs on GStreamer's thread pool: the stream behind a lost device ends, so
// writers below it close their files as at any other end of stream.
void EndDeviceBranch(GstElement* Bin, gpointer) noexcept
{
    try {
        GstPad* out = gst_element_get_static_pad(Bin, "Capture");
        if (!out)
            return;
        if (GstPad* peer = gst_pad_get_peer(out)) {
            gst_pad_send_event(peer, gst_event_new_eos());
            gst_object_unref(peer);
        }
        gst_object_unref(out);
    } catch (...) {
        logError(kLog, "the stream of a lost device could not be ended");
    }
}

// Queues Event and tells the listener. A device already reported lost is
// not reported again; its branch is ended the first time.
void QueueEvent(EventQueue& Queue, GraphEvent Event, GstElement* DeviceBin = nullptr)
{
    std::shared_ptr<GraphEventListener> listener;
    {
        std::lock_guard<std::mutex> lock(Queue.mutex);
        if (Event.code == GraphEventCode::DeviceLost && !Event.device.empty() &&
            !Queue.lostDevices.insert(Event.device).second)
            return;
        Queue.events.emplace_back(++Queue.sequence, std::move(Event));
        listener = Queue.listener.lock();
    }
    if (DeviceBin)
        gst_element_call_async(DeviceBin, EndDeviceBranch, nullptr, nullptr);
    if (listener)
        listener->graphEventsPending();
}

GstBusSyncReply OnBusMessage(GstBus*, GstMessage* Message, gpointer Data) noexcept
{
    try {
        TakeOver(Data);
        auto& queue = **static_cast<std::shared_ptr<EventQueue>*>(Data);
        std::optional<GraphEvent> event;
        GstElement* deviceBin = nullptr; // a reference while set
        const std::string source = GST_MESSAGE_SRC_NAME(Message) ? GST_MESSAGE_SRC_NAME(Message) : "";
        switch (GST_MESSAGE_TYPE(Message)) {
        case GST_MESSAGE_EOS:
            event = EventOf(GraphEventCode::Complete, source);
            {
                std::lock_guard<std::mutex> lock(queue.mutex);
                queue.ended = true;
            }
            queue.errorArrived.notify_all();
            break;
        case GST_MESSAGE_ERROR: {
            GError* error = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(Message, &error, &debug);
            GraphEvent e;
            e.source = source;
            e.domain = error ? ShortDomain(error->domain) : "";
            e.errorCode = error ? error->code : 0;
            const std::string detail = debug ? debug : "";
            e.systemError = SystemErrorInText(detail);
            const std::string message = error && error->message ? error->message : "unknown error";
            e.text = message;
            if (!detail.empty())
                e.text += " (" + detail + ")";
            e.diskFull = IsDiskFullError(e.domain, e.errorCode, e.systemError);
            deviceBin = CaptureDeviceOf(GST_MESSAGE_SRC(Message));
            e.code = ClassifyGraphError(e.domain, e.errorCode, e.systemError, deviceBin != nullptr);
            if (deviceBin && e.code != GraphEventCode::DeviceInUse) {
                // What a lost device's elements say afterwards (the source's
                // "internal data stream error") is part of the same loss.
                const std::string device = ElementName(deviceBin);
                std::lock_guard<std::mutex> lock(queue.mutex);
                if (e.code == GraphEventCode::DeviceLost || queue.lostDevices.count(device)) {
                    e.code = GraphEventCode::DeviceLost;
                    e.device = device;
                }
            }
            if (error)
                g_error_free(error);
            g_free(debug);
            logError(kLog, source + ": " + e.text);
            {
                std::lock_guard<std::mutex> lock(queue.mutex);
                const bool generic = e.domain == "stream" && e.errorCode == GST_STREAM_ERROR_FAILED;
                if (queue.lastError.empty() || (queue.lastErrorGeneric && !generic)) {
                    queue.lastError = source + ": " + message;
                    queue.lastErrorGeneric = generic;
                }
            }
            queue.errorArrived.notify_all();
            event = std::move(e);
            break;
        }
        case GST_MESSAGE_WARNING: {
            GError* error = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_warning(Message, &error, &debug);
            logWarning(kLog, source + ": " + (error && error->message ? error->message : "warning") +
                                 (debug ? std::string(" (") + debug + ")" : std::string()));
            if (error)
                g_error_free(error);
            g_free(debug);
            break;
        }
        case GST_MESSAGE_BUFFERING: {
            gint percent = 100;
            gst_message_parse_buffering(Message, &percent);
            std::lock_guard<std::mutex> lock(queue.mutex);
            if (percent < 100 && !queue.buffering) {
                queue.buffering = true;
                event = EventOf(GraphEventCode::BufferingStarted, source);
            } else if (percent >= 100 && queue.buffering) {
                queue.buffering = false;
                event = EventOf(GraphEventCode::BufferingEnded, source);
            }
            if (event)
                event->percent = percent;
            break;
        }
        default:
            break;
        }
        if (event) {
            const bool lost = event->code == GraphEventCode::DeviceLost && deviceBin;
            QueueEvent(queue, std::move(*event), lost ? deviceBin : nullptr);
        } else {
            // Taken for every message, so that whoever frees the queue after
            // the streaming threads have ended is seen to come after them.
            std::lock_guard<std::mutex> lock(queue.mutex);
        }
        if (deviceBin)
            gst_object_unref(deviceBin);
    } catch (...) {
        // An event that cannot be queued is lost; the graph goes on.
    }
    // Nothing reads the bus itself: dropping keeps messages from piling up.
    // A dropped message is the handler's to free, and each holds its source
    // element: one kept would keep the whole stopped graph alive.
    gst_message_unref(Message);
    return GST_BUS_DROP;
}

// --- waiting for a pad to be idle -------------------------------------------------------------

struct IdleUnlink {
    std::mutex mutex;
    std::condition_variable done;
    bool unlinked = false;
};

GstPadProbeReturn OnIdle(GstPad* Pad, GstPadProbeInfo*, gpointer Data) noexcept
{
    TakeOver(Data);
    auto& state = **static_cast<std::shared_ptr<IdleUnlink>*>(Data);
    if (GstPad* peer = gst_pad_get_peer(Pad)) {
        if (GST_PAD_IS_SRC(Pad))
            gst_pad_unlink(Pad, peer);
        else
            gst_pad_unlink(peer, Pad);
        gst_object_unref(peer);
    }
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.unlinked = true;
    }
    state.done.notify_all();
    return GST_PAD_PROBE_REMOVE;
}

void DeleteIdleUnlink(gpointer Data)
{
    auto* holder = static_cast<std::shared_ptr<IdleUnlink>*>(Data);
    {
        std::lock_guard<std::mutex> lock((*holder)->mutex); // after the probe ran
    }
    delete holder;
}

// Unlinks Source from its peer between two buffers. In a stopped graph the
// link goes at once; a running one waits at most TimeoutMs for a gap.
bool UnlinkBetweenBuffers(GstPad* Source, bool Running, int TimeoutMs)
{
    if (!Running) {
        if (GstPad* peer = gst_pad_get_peer(Source)) {
            gst_pad_unlink(Source, peer);
            gst_object_unref(peer);
        }
        return true;
    }
    auto state = std::make_shared<IdleUnlink>();
    auto* holder = new std::shared_ptr<IdleUnlink>(state);
    HandOver(holder);
    const gulong id = gst_pad_add_probe(Source, GST_PAD_PROBE_TYPE_IDLE, OnIdle, holder, DeleteIdleUnlink);
    std::unique_lock<std::mutex> lock(state->mutex);
    if (state->done.wait_for(lock, std::chrono::milliseconds(std::max(0, TimeoutMs)),
                             [&] { return state->unlinked; }))
        return true;
    lock.unlock();
    if (id)
        gst_pad_remove_probe(Source, id);
    lock.lock();
    return state->unlinked;
}

// --- frames -------------------------------------------------------------------------------------

// What a tap or sink keeps between buffers: the type of the stream since its
// last caps, and the callback, called under the lock so that removing the
// tap waits for a running call.
struct FrameState {
    std::mutex mutex;
    bool active = true;
    FrameCallback callback;
    CapsRef caps; // the stream's caps, for telling a change from a repeat
    std::optional<MediaType> type;
    std::optional<GstSegment> segment; // the stream's time segment, streaming thread only
    std::atomic<std::uint64_t> frames{0};

    void setSegment(const GstSegment* Segment)
    {
        if (Segment && Segment->format == GST_FORMAT_TIME)
            segment = *Segment;
    }

    void setCaps(GstCaps* Caps)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (Caps == caps.get() || (Caps && caps && gst_caps_is_equal(Caps, caps.get())))
            return;
        caps.reset(Caps ? gst_caps_ref(Caps) : nullptr);
        type = MediaTypeOfCaps(Caps);
    }

    void deliver(GstBuffer* Buffer)
    {
        // The buffer and its memory may have been filled on another streaming
        // thread, and are used again for later buffers once this one is done.
        TakeOver(Buffer);
        GstMapInfo map;
        if (!gst_buffer_map(Buffer, &map, GST_MAP_READ))
            return;
        TakeOver(map.data);
        TappedFrame frame;
        frame.data = map.data;
        frame.size = map.size;
        frame.startTime = To100ns(GST_BUFFER_PTS(Buffer));
        if (frame.startTime >= 0 && GST_BUFFER_DURATION_IS_VALID(Buffer))
            frame.stopTime = frame.startTime + To100ns(GST_BUFFER_DURATION(Buffer));
        if (GST_BUFFER_OFFSET_IS_VALID(Buffer))
            frame.mediaStart = std::int64_t(GST_BUFFER_OFFSET(Buffer));
        if (GST_BUFFER_OFFSET_END_IS_VALID(Buffer))
            frame.mediaStop = std::int64_t(GST_BUFFER_OFFSET_END(Buffer));
        frame.discontinuity = GST_BUFFER_IS_DISCONT(Buffer);
        if (segment && GST_BUFFER_PTS_IS_VALID(Buffer))
            frame.runningTime =
                To100ns(gst_segment_to_running_time(&*segment, GST_FORMAT_TIME, GST_BUFFER_PTS(Buffer)));
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (active && callback) {
                frame.type = type ? &*type : nullptr;
                frames.fetch_add(1);
                try {
                    callback(frame);
                } catch (const std::exception& error) {
                    logError(kLog, std::string("a frame callback failed: ") + error.what());
                } catch (...) {
                    logError(kLog, "a frame callback failed");
                }
            }
        }
        HandOver(map.data);
        gst_buffer_unmap(Buffer, &map);
        HandOver(Buffer);
    }
};

using FrameStateHolder = std::shared_ptr<FrameState>;

void DeleteFrameState(gpointer Data)
{
    auto* holder = static_cast<FrameStateHolder*>(Data);
    {
        std::lock_guard<std::mutex> lock((*holder)->mutex); // after the last callback
    }
    delete holder;
}

GstPadProbeReturn OnTappedData(GstPad*, GstPadProbeInfo* Info, gpointer Data) noexcept
{
    try {
        TakeOver(Data);
        auto& state = **static_cast<FrameStateHolder*>(Data);
        if (GST_PAD_PROBE_INFO_TYPE(Info) & GST_PAD_PROBE_TYPE_BUFFER) {
            state.deliver(GST_PAD_PROBE_INFO_BUFFER(Info));
        } else if (GST_PAD_PROBE_INFO_TYPE(Info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
            GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(Info);
            for (guint i = 0; i < gst_buffer_list_length(list); ++i)
                state.deliver(gst_buffer_list_get(list, i));
        } else if (GST_PAD_PROBE_INFO_TYPE(Info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(Info);
            if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
                GstCaps* caps = nullptr;
                gst_event_parse_caps(event, &caps);
                state.setCaps(caps);
            } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
                const GstSegment* segment = nullptr;
                gst_event_parse_segment(event, &segment);
                state.setSegment(segment);
            }
        }
    } catch (...) {
        logError(kLog, "a frame tap failed");
    }
    return GST_PAD_PROBE_OK;
}

GstFlowReturn OnSinkSample(GstAppSink* Sink, gpointer Data) noexcept
{
    try {
        TakeOver(Data);
        auto& state = **static_cast<FrameStateHolder*>(Data);
        GstSample* sample = gst_app_sink_pull_sample(Sink);
        if (!sample)
            return GST_FLOW_EOS;
        state.setCaps(gst_sample_get_caps(sample));
        state.setSegment(gst_sample_get_segment(sample));
        if (GstBuffer* buffer = gst_sample_get_buffer(sample))
            state.deliver(buffer);
        gst_sample_unref(sample);
    } catch (...) {
        logError(kLog, "a frame sink failed");
    }
    return GST_FLOW_OK;
}

// --- files and URLs -------------------------------------------------------------------------------

std::string SchemeOf(const std::string& Text)
{
    if (Text.empty() || !g_ascii_isalpha(Text[0]))
        return {};
    for (std::size_t i = 1; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == ':')
            return Owned(g_ascii_strdown(Text.c_str(), gssize(i)));
        if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.')
            return {};
    }
    return {};
}

// The URI to open for a path or URL; nullopt, with Error, for anything but
// an existing local file or an http, https or rtsp URL.
std::optional<std::string> MediaUri(const std::string& Text, std::string& Error)
{
    if (Text.empty()) {
        Error = "no file or URL given";
        return std::nullopt;
    }
    const std::string scheme = SchemeOf(Text);
    if (scheme == "http" || scheme == "https" || scheme == "rtsp") {
        if (Text.find("://") == std::string::npos || Text.size() <= scheme.size() + 3) {
            Error = "malformed URL: " + Text;
            return std::nullopt;
        }
        return Text;
    }
    std::string path;
    if (scheme == "file") {
        GError* error = nullptr;
        gchar* local = g_filename_from_uri(Text.c_str(), nullptr, &error);
        if (!local) {
            Error =
                "malformed file URL " + Text + (error ? std::string(": ") + error->message : std::string());
            if (error)
                g_error_free(error);
            return std::nullopt;
        }
        path = Owned(local);
    } else if (scheme.empty()) {
        std::error_code ignored;
        path = std::filesystem::absolute(Text, ignored).lexically_normal().string();
    } else {
        Error =
            "unsupported URL scheme \"" + scheme + "\": only local files, http, https and rtsp are played";
        return std::nullopt;
    }
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) {
        Error = "file not found: " + path;
        return std::nullopt;
    }
    if (!std::filesystem::is_regular_file(status)) {
        Error = "not a file: " + path;
        return std::nullopt;
    }
    GError* uriError = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &uriError);
    if (!uri) {
        Error = "cannot make a URL of " + path;
        if (uriError)
            g_error_free(uriError);
        return std::nullopt;
    }
    return Owned(uri);
}

// The decoding bin of renderFile: uridecodebin whose decoded streams become
// the bin's pads "Video" and "Audio". Until the graph first pauses or runs
// the streams wait at those pads, so that the graph can be built behind a
// prerolled decoder; then pads nobody connected end in a sink inside.
struct RenderState {
    GstElement* bin = nullptr; // not owned: the filter holds it
    std::mutex mutex;
    std::vector<std::pair<Ref<GstPad>, gulong>> blocks;
    // Where a raw stream enters the converters behind its pin, by pin name.
    std::vector<std::pair<std::string, Ref<GstPad>>> entries;
    bool released = false;

    // A decoded raw stream leaves through converters: the decoder settled its
    // format while prerolling, before anything was linked to the pin, and a
    // converter negotiates afresh with whatever is linked later.
    GstPad* convertersBehind(GstPad* Pad, const std::string& Media, const char* Name)
    {
        const bool video = Media == "video/x-raw";
        const bool audio = Media == "audio/x-raw";
        if (!video && !audio)
            return Pad;
        GstElement* first = gst_element_factory_make(video ? "videoconvert" : "audioconvert", nullptr);
        GstElement* second = gst_element_factory_make(video ? "videoscale" : "audioresample", nullptr);
        if (!first || !second) {
            if (first)
                gst_object_unref(first);
            if (second)
                gst_object_unref(second);
            return Pad;
        }
        gst_bin_add_many(GST_BIN(bin), first, second, nullptr);
        gst_element_link(first, second);
        Ref<GstPad> entry(gst_element_get_static_pad(first, "sink"));
        gst_pad_link(Pad, entry.get());
        gst_element_sync_state_with_parent(first);
        gst_element_sync_state_with_parent(second);
        entries.emplace_back(Name, Ref<GstPad>(GST_PAD(gst_object_ref(entry.get()))));
        GstPad* out = gst_element_get_static_pad(second, "src");
        gst_object_unref(out); // the element keeps it
        return out;
    }
    GstPad* entryOf(const char* Name)
    {
        for (auto& [name, pad] : entries)
            if (name == Name)
                return pad.get();
        return nullptr;
    }

    void sinkInside(GstPad* Pad)
    {
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        if (!sink)
            return;
        g_object_set(sink, "sync", TRUE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(bin), sink);
        GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(Pad, sinkPad);
        gst_object_unref(sinkPad);
        gst_element_sync_state_with_parent(sink);
    }

    void padAdded(GstPad* Pad)
    {
        CapsRef caps(gst_pad_get_current_caps(Pad));
        if (!caps)
            caps.reset(gst_pad_query_caps(Pad, nullptr));
        std::string media;
        if (caps && gst_caps_get_size(caps.get()) > 0)
            media = gst_structure_get_name(gst_caps_get_structure(caps.get(), 0));
        const char* name = media.rfind("video/", 0) == 0   ? "Video"
                           : media.rfind("audio/", 0) == 0 ? "Audio"
                                                           : nullptr;
        std::lock_guard<std::mutex> lock(mutex);
        Ref<GstPad> ghost(name ? gst_element_get_static_pad(bin, name) : nullptr);
        if (name && !ghost) {
            GstPad* pad = gst_ghost_pad_new(name, convertersBehind(Pad, media, name));
            gst_pad_set_active(pad, TRUE);
            gst_element_add_pad(bin, pad);
            if (!released)
                blocks.emplace_back(
                    Ref<GstPad>(GST_PAD(gst_object_ref(Pad))),
                    gst_pad_add_probe(Pad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, nullptr, nullptr, nullptr));
            return;
        }
        if (ghost) {
            // Running again after a stop: the same converters, a new stream.
            if (GstPad* entry = entryOf(name); entry && !gst_pad_is_linked(entry)) {
                gst_pad_link(Pad, entry);
                return;
            }
            Ref<GstPad> target(gst_ghost_pad_get_target(GST_GHOST_PAD(ghost.get())));
            if (!target) {
                // Running again after a stop: the same pins, new streams.
                if (gst_pad_is_linked(ghost.get()))
                    gst_ghost_pad_set_target(GST_GHOST_PAD(ghost.get()), Pad);
                else
                    sinkInside(Pad);
                return;
            }
        }
        sinkInside(Pad); // a second stream of a kind, subtitles, data
    }

    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (released)
            return;
        released = true;
        for (const char* name : {"Video", "Audio"}) {
            Ref<GstPad> ghost(gst_element_get_static_pad(bin, name));
            if (!ghost || gst_pad_is_linked(ghost.get()))
                continue;
            Ref<GstPad> target(gst_ghost_pad_get_target(GST_GHOST_PAD(ghost.get())));
            gst_ghost_pad_set_target(GST_GHOST_PAD(ghost.get()), nullptr);
            gst_element_remove_pad(bin, ghost.get());
            if (target)
                sinkInside(target.get());
        }
        for (auto& [pad, id] : blocks)
            if (id)
                gst_pad_remove_probe(pad.get(), id);
        blocks.clear();
    }
};

void OnDecodedPad(GstElement*, GstPad* Pad, gpointer Data) noexcept
{
    try {
        TakeOver(Data);
        (*static_cast<std::shared_ptr<RenderState>*>(Data))->padAdded(Pad);
    } catch (...) {
        logError(kLog, "a decoded stream could not be joined to its pin");
    }
}

// --- intelligent connection -----------------------------------------------------------------------

struct ChainStep {
    const char* factory;
    const char* name;
    Properties settings;
};

std::vector<ChainStep> ConvertersFor(const std::string& Media)
{
    const ChainStep colour{"videoconvert", "Color Space Converter", {}};
    const ChainStep scale{"videoscale", "Video Scaler", {}};
    const ChainStep audio{"audioconvert", "Audio Converter", {}};
    const ChainStep resample{"audioresample", "Audio Resampler", {}};
    if (Media == "video/x-raw")
        return {colour, scale};
    if (Media == "image/jpeg")
        return {{"jpegdec", "MJPEG Decompressor", {}}, colour, scale};
    if (Media == "video/x-dv")
        return {{kDvDecoderFactory, "DV Video Decoder", {}}, colour, scale};
    if (Media == "audio/x-raw")
        return {audio, resample};
    if (Media.rfind("video/", 0) == 0 || Media.rfind("image/", 0) == 0)
        return {{kDecoderFactory, "Decoder", {{"media", "video"}}}, colour, scale};
    if (Media.rfind("audio/", 0) == 0)
        return {{kDecoderFactory, "Audio Decoder", {{"media", "audio"}}}, audio, resample};
    return {};
}

// The simulated sound devices are test tones; their sound follows the
// simulated mixer as a card's would: the recording input's levels scale it,
// the weaker side by the balance, and no recording input means silence. The
// louder side's level is the tone's own volume, and only an uneven balance
// touches the samples, so a device at an even balance costs no element (a
// volume and a panorama element cost a tenth of a recording's sound chain).
struct SimulatedSoundLevels {
    std::string key;
    GstElement* source; // owned by the device's bin
    double tone;        // the source's own volume: what full level gives
    double left = -1.0; // what is applied, -1 before the first buffer
    double right = -1.0;
};

// Scales every Side-th sample of interleaved 16-bit stereo by Gain.
void ScaleStereoSide(GstBuffer* Buffer, int Side, double Gain)
{
    GstMapInfo map;
    if (!gst_buffer_map(Buffer, &map, GST_MAP_READWRITE))
        return;
    const std::size_t frames = map.size / 4;
    for (std::size_t i = 0; i < frames; ++i) {
        std::int16_t sample = 0;
        std::memcpy(&sample, map.data + i * 4 + std::size_t(Side) * 2, 2);
        sample = std::int16_t(std::lround(double(sample) * Gain));
        std::memcpy(map.data + i * 4 + std::size_t(Side) * 2, &sample, 2);
    }
    gst_buffer_unmap(Buffer, &map);
}

GstPadProbeReturn FollowSimulatedMixer(GstPad*, GstPadProbeInfo* Info, gpointer Data) noexcept
{
    try {
        auto* levels = static_cast<SimulatedSoundLevels*>(Data);
        double left = 0.0;
        double right = 0.0;
        if (SimulatedCaptureGains(levels->key, left, right) &&
            (left != levels->left || right != levels->right)) {
            // Taken from the source's next buffer on.
            g_object_set(levels->source, "volume", levels->tone * std::max(left, right), nullptr);
            levels->left = left;
            levels->right = right;
        }
        if (Info == nullptr || levels->left == levels->right || levels->left < 0.0)
            return GST_PAD_PROBE_OK;
        const double loudest = std::max(levels->left, levels->right);
        const int weaker = levels->left < levels->right ? 0 : 1;
        const double gain = loudest > 0.0 ? std::min(levels->left, levels->right) / loudest : 0.0;
        GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(Info));
        GST_PAD_PROBE_INFO_DATA(Info) = buffer;
        ScaleStereoSide(buffer, weaker, gain);
    } catch (...) {
        logError(kLog, "a simulated sound device could not follow its mixer");
    }
    return GST_PAD_PROBE_OK;
}

void DeleteSimulatedSoundLevels(gpointer Data) noexcept
{
    delete static_cast<SimulatedSoundLevels*>(Data);
}

// Adds "S16LE stereo ! audioconvert" after Source in Bin for a simulated
// sound device with a mixer, its levels applied between the two; returns the
// element to link on (Source itself for other devices), nullptr when an
// element is missing.
GstElement* AddSimulatedSoundFollower(GstBin* Bin, GstElement* Source, const CaptureDeviceDescriptor& Device)
{
    double left = 0.0;
    double right = 0.0;
    if (!Device.simulated || Device.deviceClass != DeviceClass::AudioCapture ||
        !SimulatedCaptureGains(Device.stableKey, left, right) ||
        !g_object_class_find_property(G_OBJECT_GET_CLASS(Source), "volume"))
        return Source;
    GstElement* samples = gst_element_factory_make("capsfilter", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    if (!samples || !convert) {
        for (GstElement* element : {samples, convert})
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        return nullptr;
    }
    // The tone stays in 16-bit samples, as a card records, in two channels
    // the balance can tell apart; the converter gives the format asked for
    // (and stands aside when that is the same).
    CapsRef integer(gst_caps_from_string("audio/x-raw, format=(string)S16LE, channels=(int)2, "
                                         "layout=(string)interleaved"));
    g_object_set(samples, "caps", integer.get(), nullptr);
    gst_bin_add_many(Bin, samples, convert, nullptr);
    if (!gst_element_link_many(Source, samples, convert, nullptr))
        return nullptr;
    gdouble tone = 1.0;
    g_object_get(Source, "volume", &tone, nullptr);
    auto* levels = new SimulatedSoundLevels{Device.stableKey, Source, tone};
    FollowSimulatedMixer(nullptr, nullptr, levels);
    Ref<GstPad> out(gst_element_get_static_pad(samples, "src"));
    gst_pad_add_probe(out.get(), GST_PAD_PROBE_TYPE_BUFFER, &FollowSimulatedMixer, levels,
                      &DeleteSimulatedSoundLevels);
    return convert;
}

} // namespace

// --- the shared state of a graph ------------------------------------------------------------------

// The capture devices feeding a graph, looked for again at every device
// change: one that left the machine while the graph runs is lost, even when
// its source just waits instead of failing (an ALSA device may).
struct DeviceWatch {
    struct Entry {
        std::string name; // the graph's filter
        DeviceClass deviceClass = DeviceClass::VideoCapture;
        std::string displayName;
        std::string friendlyName;
        GstElement* bin = nullptr; // a reference
    };
    std::mutex mutex;
    std::vector<Entry> entries;
    GstElement* pipeline = nullptr; // a reference
    std::shared_ptr<EventQueue> events;

    DeviceWatch(GstElement* Pipeline, std::shared_ptr<EventQueue> Events)
        : pipeline(GST_ELEMENT(gst_object_ref(Pipeline))), events(std::move(Events))
    {
    }
    ~DeviceWatch()
    {
        for (auto& entry : entries)
            gst_object_unref(entry.bin);
        gst_object_unref(pipeline);
    }
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    void check() noexcept
    {
        try {
            GstState current = GST_STATE_NULL;
            gst_element_get_state(pipeline, &current, nullptr, 0);
            if (current < GST_STATE_PAUSED)
                return;
            std::vector<Entry> feeding;
            {
                std::lock_guard<std::mutex> lock(mutex);
                for (const auto& entry : entries) {
                    GstObject* parent = gst_object_get_parent(GST_OBJECT(entry.bin));
                    if (parent == GST_OBJECT(pipeline))
                        feeding.push_back(entry);
                    if (parent)
                        gst_object_unref(parent);
                }
            }
            std::map<DeviceClass, std::set<std::string>> present;
            for (const auto& entry : feeding) {
                if (!present.count(entry.deviceClass)) {
                    auto& names = present[entry.deviceClass];
                    for (const auto& device : EnumerateCaptureDevices(entry.deviceClass))
                        names.insert(device.displayName);
                }
                if (present[entry.deviceClass].count(entry.displayName))
                    continue;
                GraphEvent event = EventOf(GraphEventCode::DeviceLost, entry.name);
                event.device = entry.name;
                // Told as a vanished V4L2 or ALSA device tells it.
                event.domain = "resource";
                event.errorCode = GST_RESOURCE_ERROR_NOT_FOUND;
                event.systemError = ENODEV;
                event.text = entry.friendlyName + " was removed";
                QueueEvent(*events, std::move(event), entry.bin);
            }
        } catch (...) {
            logError(kLog, "the devices of a graph could not be looked for");
        }
    }
};

struct Graph::Core : std::enable_shared_from_this<Graph::Core> {
    std::string name;
    GstElement* pipeline = nullptr;
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>();
    mutable std::recursive_mutex mutex;
    std::vector<std::shared_ptr<Filter>> filters;
    // Elements that belong to a link rather than to the graph: the caps
    // filter of a typed link, the queue that gives a tee's branch a thread.
    std::set<GstElement*> linkElements;
    std::shared_ptr<DeviceWatch> deviceWatch;
    std::unique_ptr<DeviceChangeMonitor> deviceMonitor; // goes first: it calls deviceWatch

    ~Core();
    std::shared_ptr<Filter> filterOf(GstElement* Element) const;
    std::shared_ptr<Filter> adopt(GstElement* Element, const std::string& Factory);
    bool nameTaken(const std::string& Name) const;
    bool running() const;
    StateResult setState(GstState Target, int TimeoutMs);
    GstStateChangeReturn awaitChange(int QuietMs);
    void releasePrerolls();
    void settleIdleSinks();
    bool isLinkElement(GstElement* Element) const;
    void dropLinkElement(GstElement* Element);
    Ref<GstPad> followLink(GstPad* Pad, std::vector<GstElement*>* Chain = nullptr) const;
    bool unlink(GstPad* Pad, int TimeoutMs);
    bool removeNow(const std::shared_ptr<Filter>& Victim, const std::set<Filter*>& AlsoGoing, int TimeoutMs);
};

struct Pin::Impl {
    std::weak_ptr<Filter> filter;
    GstPad* pad = nullptr; // a reference; null for free pins and mixer inputs
    std::string templateName;
    std::string mixerName;
    PinDirection direction = PinDirection::Output;

    ~Impl()
    {
        if (pad)
            gst_object_unref(pad);
    }
};

struct Filter::Impl {
    enum class Role { Plain, Device, FrameSink, Render };

    std::weak_ptr<Graph::Core> graph;
    std::weak_ptr<Filter> self;
    GstElement* element = nullptr; // a reference
    std::string name;
    std::string factory;
    Role role = Role::Plain;
    bool removed = false;

    // Capture devices.
    std::optional<CaptureDeviceDescriptor> device;
    GstElement* deviceSource = nullptr; // inside the bin
    GstElement* configFilter = nullptr; // inside the bin
    mutable std::shared_ptr<StreamConfig> streamConfig;
    mutable std::shared_ptr<VideoDeviceControls> controls;
    mutable std::shared_ptr<Crossbar> crossbar;
    mutable std::shared_ptr<AlsaMixer> mixer;
    mutable bool controlsOpened = false, crossbarMade = false, mixerOpened = false, mixerPinsMade = false;

    std::shared_ptr<RenderState> render;

    mutable std::mutex mutex;
    mutable std::vector<std::shared_ptr<Pin>> pins;            // one per pad, in the element's order
    mutable std::map<std::string, std::shared_ptr<Pin>> slots; // free pin per request template
    mutable std::vector<std::shared_ptr<Pin>> mixerPins;

    ~Impl()
    {
        if (element)
            gst_object_unref(element);
    }

    std::shared_ptr<Pin> makePin(GstPad* Pad) const
    {
        auto body = std::make_unique<Pin::Impl>();
        body->filter = self;
        body->pad = GST_PAD(gst_object_ref(Pad));
        body->direction = GST_PAD_IS_SRC(Pad) ? PinDirection::Output : PinDirection::Input;
        return std::make_shared<Pin>(std::move(body));
    }

    std::shared_ptr<Pin> makeSlot(GstPadTemplate* Template) const
    {
        auto body = std::make_unique<Pin::Impl>();
        body->filter = self;
        body->templateName = GST_PAD_TEMPLATE_NAME_TEMPLATE(Template);
        body->direction =
            GST_PAD_TEMPLATE_DIRECTION(Template) == GST_PAD_SRC ? PinDirection::Output : PinDirection::Input;
        return std::make_shared<Pin>(std::move(body));
    }

    // Brings the wrappers in line with the element's pads (called with mutex held).
    void refresh() const
    {
        std::vector<std::shared_ptr<Pin>> current;
        GstIterator* iterator = gst_element_iterate_pads(element);
        GValue item = G_VALUE_INIT;
        bool done = false;
        while (!done) {
            switch (gst_iterator_next(iterator, &item)) {
            case GST_ITERATOR_OK: {
                auto* pad = GST_PAD(g_value_get_object(&item));
                auto found = std::find_if(pins.begin(), pins.end(),
                                          [&](const auto& pin) { return pin->impl().pad == pad; });
                current.push_back(found != pins.end() ? *found : makePin(pad));
                g_value_reset(&item);
                break;
            }
            case GST_ITERATOR_RESYNC:
                current.clear();
                gst_iterator_resync(iterator);
                break;
            default:
                done = true;
            }
        }
        g_value_unset(&item);
        gst_iterator_free(iterator);
        pins = std::move(current);
        for (GList* item = gst_element_class_get_pad_template_list(GST_ELEMENT_GET_CLASS(element)); item;
             item = item->next) {
            auto* templ = GST_PAD_TEMPLATE(item->data);
            const char* name = GST_PAD_TEMPLATE_NAME_TEMPLATE(templ);
            if (GST_PAD_TEMPLATE_PRESENCE(templ) != GST_PAD_REQUEST)
                continue;
            if (fixedPadTaken(name))
                slots.erase(name);
            else if (!slots.count(name))
                slots[name] = makeSlot(templ);
        }
    }

    // A request template without a conversion ("auds", not "sink_%u") names
    // one pad: once it is made, the template has no free pin left.
    static bool repeatable(const std::string& TemplateName)
    {
        return TemplateName.find('%') != std::string::npos;
    }
    bool fixedPadTaken(const std::string& TemplateName) const
    {
        if (repeatable(TemplateName))
            return false;
        return std::any_of(pins.begin(), pins.end(), [&](const auto& pin) {
            return pin->impl().pad && GST_PAD_NAME(pin->impl().pad) == TemplateName;
        });
    }

    // A free pin now stands for a new request pad; a new free pin takes its place.
    void bindSlot(const std::shared_ptr<Pin>& Slot, GstPad* Pad) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto& body = Slot->impl();
        const std::string templateName = body.templateName;
        body.pad = GST_PAD(gst_object_ref(Pad));
        body.templateName.clear();
        pins.push_back(Slot);
        GstPadTemplate* templ =
            gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(element), templateName.c_str());
        if (templ && repeatable(templateName))
            slots[templateName] = makeSlot(templ);
        else
            slots.erase(templateName);
    }

    std::shared_ptr<Pin> pinOf(GstPad* Pad) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& pin : pins)
            if (pin->impl().pad == Pad)
                return pin;
        refresh();
        for (const auto& pin : pins)
            if (pin->impl().pad == Pad)
                return pin;
        return nullptr;
    }

    // Gives a request pad back to its element; its pin becomes the free pin
    // of its template again, so a caller's handle stays usable.
    void releaseRequestPad(GstPad* Pad) const
    {
        GstPadTemplate* templ = gst_pad_get_pad_template(Pad);
        const bool requested = templ && GST_PAD_TEMPLATE_PRESENCE(templ) == GST_PAD_REQUEST;
        const std::string templateName = requested ? GST_PAD_TEMPLATE_NAME_TEMPLATE(templ) : "";
        if (templ)
            gst_object_unref(templ);
        if (!requested)
            return;
        std::shared_ptr<Pin> pin;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto it = pins.begin(); it != pins.end(); ++it)
                if ((*it)->impl().pad == Pad) {
                    pin = *it;
                    pins.erase(it);
                    break;
                }
        }
        gst_element_release_request_pad(element, Pad);
        if (!pin)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        auto& body = pin->impl();
        gst_object_unref(body.pad);
        body.pad = nullptr;
        body.templateName = templateName;
        slots[templateName] = pin;
    }

    std::shared_ptr<AlsaMixer> openMixer() const
    {
        if (mixerOpened)
            return mixer;
        mixerOpened = true;
        if (!device || device->deviceClass != DeviceClass::AudioCapture || device->simulated)
            return nullptr;
        // "hw:CARD=X,DEV=n" -> the card's mixer "hw:CARD=X".
        std::string card = device->devicePath;
        if (const auto comma = card.find(','); comma != std::string::npos)
            card.resize(comma);
        mixer = std::shared_ptr<AlsaMixer>(AlsaMixer::open(card));
        return mixer;
    }
};

Graph::Core::~Core()
{
    deviceMonitor.reset();
    deviceWatch.reset();
    if (!pipeline)
        return;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    for (const auto& filter : filters)
        filter->impl().removed = true;
    filters.clear();
    gst_object_unref(pipeline);
}

std::shared_ptr<Filter> Graph::Core::filterOf(GstElement* Element) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (const auto& filter : filters)
        if (filter->impl().element == Element)
            return filter;
    return nullptr;
}

bool Graph::Core::nameTaken(const std::string& Name) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (std::any_of(filters.begin(), filters.end(), [&](const auto& f) { return f->impl().name == Name; }))
        return true;
    GstElement* other = gst_bin_get_by_name(GST_BIN(pipeline), Name.c_str());
    if (other)
        gst_object_unref(other);
    return other != nullptr;
}

std::shared_ptr<Filter> Graph::Core::adopt(GstElement* Element, const std::string& Factory)
{
    auto body = std::make_unique<Filter::Impl>();
    body->graph = weak_from_this();
    body->element = GST_ELEMENT(gst_object_ref(Element));
    body->name = ElementName(Element);
    body->factory = Factory;
    auto filter = std::make_shared<Filter>(std::move(body));
    filter->impl().self = filter;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    filters.push_back(filter);
    return filter;
}

bool Graph::Core::running() const
{
    GstState current = GST_STATE_NULL, pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline, &current, &pending, 0);
    return current >= GST_STATE_PAUSED || pending >= GST_STATE_PAUSED;
}

StateResult Graph::Core::setState(GstState Target, int TimeoutMs)
{
    {
        std::lock_guard<std::mutex> lock(events->mutex);
        events->lastError.clear();
        events->lastErrorGeneric = false;
    }
    const auto failure = [&](bool TimedOut, const std::string& Why) {
        StateResult result;
        result.timedOut = TimedOut;
        std::lock_guard<std::mutex> lock(events->mutex);
        result.error = events->lastError.empty() ? Why : events->lastError;
        logWarning(kLog, name + ": " + result.error);
        return result;
    };
    const auto started = std::chrono::steady_clock::now();
    GstStateChangeReturn change = gst_element_set_state(pipeline, Target);
    if (change == GST_STATE_CHANGE_ASYNC)
        change = awaitChange(TimeoutMs);
    if (change == GST_STATE_CHANGE_FAILURE) {
        // The element that failed may post its reason just after the failure.
        std::unique_lock<std::mutex> lock(events->mutex);
        events->errorArrived.wait_for(lock, std::chrono::milliseconds(500), [&] {
            return !events->lastError.empty() && !events->lastErrorGeneric;
        });
        lock.unlock();
        return failure(false, std::string("the graph could not change to ") + StateName(Target));
    }
    if (change == GST_STATE_CHANGE_ASYNC)
        return failure(true, std::string("the graph was still changing to ") + StateName(Target) + " after " +
                                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - started)
                                                    .count()) +
                                 " ms");
    StateResult result;
    result.ok = true;
    return result;
}

namespace {

// The longest a state change or the end of the streams is waited for while
// buffers still move.
constexpr int kLongestBusyWaitMs = 60000;

using MoveCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

void DropMoveCounter(gpointer Counter) noexcept
{
    TakeOver(Counter);
    delete static_cast<MoveCounter*>(Counter);
}

GstPadProbeReturn OnBufferMoved(GstPad*, GstPadProbeInfo*, gpointer Counter) noexcept
{
    TakeOver(Counter);
    (*static_cast<MoveCounter*>(Counter))->fetch_add(1, std::memory_order_relaxed);
    HandOver(Counter); // back to whichever thread frees it
    return GST_PAD_PROBE_OK;
}

// Counts the buffers that leave any element of a pipeline while it lives:
// a wait on a busy machine goes on while they still move.
class BufferMoves {
public:
    explicit BufferMoves(GstElement* Pipeline)
    {
        WalkBinElements(
            GST_BIN(Pipeline),
            [&](GstElement* Element) {
                if (GST_IS_BIN(Element))
                    return true;
                GST_OBJECT_LOCK(Element);
                for (GList* item = Element->srcpads; item; item = item->next)
                    probes_.emplace_back(Ref<GstPad>(GST_PAD(gst_object_ref(item->data))), 0);
                GST_OBJECT_UNLOCK(Element);
                return true;
            },
            [&] { probes_.clear(); });
        for (auto& [pad, id] : probes_) {
            auto* counter = new MoveCounter(moved_);
            HandOver(counter); // to the pad's streaming thread, behind the pad's lock
            id = gst_pad_add_probe(
                pad.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                OnBufferMoved, counter, DropMoveCounter);
        }
        lastMove_ = started_;
    }
    ~BufferMoves()
    {
        for (auto& [pad, id] : probes_)
            if (id)
                gst_pad_remove_probe(pad.get(), id);
    }
    BufferMoves(const BufferMoves&) = delete;
    BufferMoves& operator=(const BufferMoves&) = delete;

    // True once nothing has moved for QuietMs, or the wait has lasted the
    // longest any is allowed.
    bool givenUp(int QuietMs)
    {
        const auto now = std::chrono::steady_clock::now();
        if (const std::uint64_t count = moved_->load(std::memory_order_relaxed); count != seen_) {
            seen_ = count;
            lastMove_ = now;
        }
        return now - lastMove_ >= std::chrono::milliseconds(std::max(0, QuietMs)) ||
               now - started_ >= std::chrono::milliseconds(kLongestBusyWaitMs);
    }

private:
    std::shared_ptr<std::atomic<std::uint64_t>> moved_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::vector<std::pair<Ref<GstPad>, gulong>> probes_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastMove_;
    std::uint64_t seen_ = 0;
};

} // namespace

// A graph on a busy machine may need long for its first buffers to reach
// every sink (an encoder may take in many frames before its first output);
// that is no failure while buffers still move in it. The wait gives up only
// when no buffer has left any element for QuietMs (a device that delivers
// nothing), or after a minute (buffers that move but never reach a sink).
GstStateChangeReturn Graph::Core::awaitChange(int QuietMs)
{
    BufferMoves moves(pipeline);
    GstStateChangeReturn change = GST_STATE_CHANGE_ASYNC;
    do
        change = gst_element_get_state(pipeline, nullptr, nullptr, 50 * GST_MSECOND);
    while (change == GST_STATE_CHANGE_ASYNC && !moves.givenUp(QuietMs));
    return change;
}

void Graph::Core::releasePrerolls()
{
    std::vector<std::shared_ptr<RenderState>> renders;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        for (const auto& filter : filters)
            if (filter->impl().render)
                renders.push_back(filter->impl().render);
    }
    for (const auto& render : renders)
        render->release();
}

// A renderer nothing is connected to would wait for its first buffer for
// ever and hold the whole graph in its state change; it stops waiting.
void Graph::Core::settleIdleSinks()
{
    std::vector<std::shared_ptr<Filter>> all;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        all = filters;
    }
    for (const auto& filter : all) {
        GstElement* element = filter->impl().element;
        if (!GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SINK) ||
            !g_object_class_find_property(G_OBJECT_GET_CLASS(element), "async"))
            continue;
        bool linked = false;
        for (const auto& pin : filter->pins())
            linked |= pin->direction() == PinDirection::Input && pin->impl().pad &&
                      gst_pad_is_linked(pin->impl().pad);
        if (!linked) {
            g_object_set(element, "async", FALSE, nullptr);
            logInfo(kLog, name + ": " + filter->name() + " has no input and does not hold the graph");
        }
    }
}

bool Graph::Core::isLinkElement(GstElement* Element) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return linkElements.count(Element) > 0;
}

void Graph::Core::dropLinkElement(GstElement* Element)
{
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        linkElements.erase(Element);
    }
    gst_element_set_state(Element, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline), Element);
}

// The pad at the far end of Pad's link, over the link's own elements (which
// go into Chain, nearest first).
Ref<GstPad> Graph::Core::followLink(GstPad* Pad, std::vector<GstElement*>* Chain) const
{
    Ref<GstPad> peer(gst_pad_get_peer(Pad));
    while (peer) {
        Ref<GstElement> owner(gst_pad_get_parent_element(peer.get()));
        if (!owner || !isLinkElement(owner.get()))
            break;
        if (Chain)
            Chain->push_back(owner.get());
        Ref<GstPad> through(
            gst_element_get_static_pad(owner.get(), GST_PAD_IS_SINK(peer.get()) ? "src" : "sink"));
        peer.reset(through ? gst_pad_get_peer(through.get()) : nullptr);
    }
    return peer;
}

// Unlinks Pad from the pin at the other end, with the link's own elements,
// and gives request pads back on both ends.
bool Graph::Core::unlink(GstPad* Pad, int TimeoutMs)
{
    std::vector<GstElement*> chain;
    Ref<GstPad> far = followLink(Pad, &chain);
    if (!far && chain.empty())
        return false;
    // Data crosses the link from its output pin first: cut there.
    GstPad* upstream = GST_PAD_IS_SRC(Pad) ? Pad : far.get();
    if (upstream && !UnlinkBetweenBuffers(upstream, running(), TimeoutMs))
        return false;
    for (GstElement* element : chain)
        dropLinkElement(element);
    for (GstPad* end : {Pad, far.get()}) {
        if (!end)
            continue;
        Ref<GstElement> owner(gst_pad_get_parent_element(end));
        if (auto filter = owner ? filterOf(owner.get()) : nullptr)
            filter->impl().releaseRequestPad(end);
    }
    return true;
}

bool Graph::Core::removeNow(const std::shared_ptr<Filter>& Victim, const std::set<Filter*>& AlsoGoing,
                            int TimeoutMs)
{
    auto& body = Victim->impl();
    const bool active = running();
    // Inputs fed from filters that stay are cut between buffers first, so
    // nothing upstream meets a stopping element.
    for (const auto& pin : Victim->pins()) {
        if (pin->direction() != PinDirection::Input || !pin->impl().pad)
            continue;
        auto upstream = pin->connectedTo();
        if (!upstream)
            continue;
        auto upstreamFilter = upstream->filter();
        if (active && upstreamFilter && AlsoGoing.count(upstreamFilter.get()))
            continue; // stops with it
        if (!unlink(pin->impl().pad, TimeoutMs))
            return false;
    }
    gst_element_set_state(body.element, GST_STATE_NULL);
    for (const auto& pin : Victim->pins())
        if (pin->impl().pad && gst_pad_is_linked(pin->impl().pad))
            unlink(pin->impl().pad, TimeoutMs);
    gst_bin_remove(GST_BIN(pipeline), body.element);
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        filters.erase(std::remove(filters.begin(), filters.end(), Victim), filters.end());
    }
    body.removed = true;
    return true;
}

// --- FrameTap ---------------------------------------------------------------------------------------

struct FrameTap::Impl {
    GstPad* pad = nullptr;
    gulong probe = 0;
    FrameStateHolder state;
    ~Impl()
    {
        if (pad && probe)
            gst_pad_remove_probe(pad, probe);
        if (state) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->active = false;
        }
        if (pad)
            gst_object_unref(pad);
    }
};

FrameTap::FrameTap(std::unique_ptr<Impl> Body) : impl_(std::move(Body)) {}
FrameTap::~FrameTap() = default;

std::uint64_t FrameTap::frames() const
{
    return impl_->state->frames.load();
}

// --- Pin ----------------------------------------------------------------------------------------------

Pin::Pin(std::unique_ptr<Impl> Body) : impl_(std::move(Body)) {}
Pin::~Pin() = default;

std::string Pin::name() const
{
    if (impl_->pad)
        return PadName(impl_->pad);
    return impl_->mixerName.empty() ? impl_->templateName : impl_->mixerName;
}

PinDirection Pin::direction() const
{
    return impl_->direction;
}

PinCategory Pin::category() const
{
    if (!impl_->pad)
        return PinCategory::None;
    const int category = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(impl_->pad), kPinCategoryKey));
    if (category == kPinCategoryCapture)
        return PinCategory::Capture;
    if (category == kPinCategoryPreview)
        return PinCategory::Preview;
    return PinCategory::None;
}

std::shared_ptr<Filter> Pin::filter() const
{
    return impl_->filter.lock();
}

std::shared_ptr<Pin> Pin::connectedTo() const
{
    auto owner = impl_->filter.lock();
    auto graph = owner ? owner->impl().graph.lock() : nullptr;
    if (!impl_->pad || !graph)
        return nullptr;
    Ref<GstPad> far = graph->followLink(impl_->pad);
    if (!far)
        return nullptr;
    Ref<GstElement> farOwner(gst_pad_get_parent_element(far.get()));
    auto filter = farOwner ? graph->filterOf(farOwner.get()) : nullptr;
    return filter ? filter->impl().pinOf(far.get()) : nullptr;
}

namespace {

// What a pin can carry: its pad's caps query, or a free pin's template.
CapsRef OfferedCapsOf(const Pin::Impl& Body)
{
    if (Body.pad)
        return CapsRef(gst_pad_query_caps(Body.pad, nullptr));
    if (Body.templateName.empty())
        return CapsRef();
    auto owner = Body.filter.lock();
    if (!owner)
        return CapsRef();
    GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(owner->impl().element),
                                                               Body.templateName.c_str());
    return CapsRef(templ ? gst_pad_template_get_caps(templ) : nullptr);
}

} // namespace

std::string Pin::offeredCaps() const
{
    CapsRef caps = OfferedCapsOf(*impl_);
    return caps ? CapsToText(caps.get()) : std::string();
}

std::vector<MediaType> Pin::offeredTypes() const
{
    CapsRef caps = OfferedCapsOf(*impl_);
    return MediaTypesOfCaps(caps.get());
}

std::optional<MediaType> Pin::connectionType() const
{
    if (!impl_->pad)
        return std::nullopt;
    if (CapsRef current(gst_pad_get_current_caps(impl_->pad)); current)
        return MediaTypeOfCaps(current.get());
    if (!gst_pad_is_linked(impl_->pad))
        return std::nullopt;
    CapsRef own(gst_pad_query_caps(impl_->pad, nullptr));
    CapsRef both(gst_pad_peer_query_caps(impl_->pad, own.get()));
    if (!both || gst_caps_is_empty(both.get()) || gst_caps_is_any(both.get()))
        return std::nullopt;
    // A picture size neither side has settled yet (a decoder's, before it
    // decodes) is unknown, not the smallest one fixating would pick.
    const GstStructure* first = gst_caps_get_structure(both.get(), 0);
    const bool sizeOpen = gst_structure_has_field(first, "width") &&
                          (!gst_structure_has_field_typed(first, "width", G_TYPE_INT) ||
                           !gst_structure_has_field_typed(first, "height", G_TYPE_INT));
    CapsRef fixed(gst_caps_fixate(both.release()));
    std::optional<MediaType> type = MediaTypeOfCaps(fixed.get());
    if (type && sizeOpen) {
        type->bitmap.biWidth = 0;
        type->bitmap.biHeight = 0;
        type->bitmap.biSizeImage = 0;
    }
    return type;
}

bool Pin::disconnect()
{
    auto owner = impl_->filter.lock();
    auto graph = owner ? owner->impl().graph.lock() : nullptr;
    if (!impl_->pad || !graph || !gst_pad_is_linked(impl_->pad))
        return false;
    return graph->unlink(impl_->pad, 5000);
}

bool Pin::isRequestSlot() const
{
    return !impl_->pad && !impl_->templateName.empty();
}

bool Pin::isMixerInput() const
{
    return !impl_->mixerName.empty();
}

bool Pin::supportsStreamControl() const
{
    return impl_->pad && g_object_get_data(G_OBJECT(impl_->pad), kStreamControlKey);
}

bool Pin::setStreamRunning(bool Run)
{
    if (!supportsStreamControl())
        return false;
    auto* valve = static_cast<GstElement*>(g_object_get_data(G_OBJECT(impl_->pad), kStreamControlKey));
    SetValveRunning(valve, Run);
    return true;
}

bool Pin::setStreamWindow(std::int64_t Start, std::int64_t Stop, int StartCookie, int StopCookie,
                          bool SendExtra)
{
    if (!supportsStreamControl())
        return false;
    auto owner = impl_->filter.lock();
    auto graph = owner ? owner->impl().graph.lock() : nullptr;
    if (!graph)
        return false;
    auto* valve = static_cast<GstElement*>(g_object_get_data(G_OBJECT(impl_->pad), kStreamControlKey));
    std::weak_ptr<EventQueue> events = graph->events;
    const std::string source = owner->name();
    StreamWindow window;
    window.start = Start;
    window.stop = Stop;
    window.startCookie = StartCookie;
    window.stopCookie = StopCookie;
    window.sendExtra = SendExtra;
    return ScheduleStreamWindow(valve, window, [events, source](bool Started, int Cookie) {
        auto queue = events.lock();
        if (!queue)
            return;
        GraphEvent event = EventOf(
            Started ? GraphEventCode::StreamControlStarted : GraphEventCode::StreamControlStopped, source);
        event.cookie = Cookie;
        event.text = "cookie " + std::to_string(Cookie);
        QueueEvent(*queue, std::move(event));
    });
}

// --- Filter ---------------------------------------------------------------------------------------------

Filter::Filter(std::unique_ptr<Impl> Body) : impl_(std::move(Body)) {}
Filter::~Filter() = default;

std::string Filter::name() const
{
    return impl_->name;
}

std::string Filter::factoryName() const
{
    return impl_->factory;
}

bool Filter::requestKeyFrame()
{
    // A downstream request on the encoder's input: it is answered at the
    // next frame the encoder takes, whatever its running time.
    GstEvent* event = gst_video_event_new_downstream_force_key_unit(GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE,
                                                                    GST_CLOCK_TIME_NONE, TRUE, 0);
    return impl_->element && gst_element_send_event(impl_->element, event);
}

bool Filter::inGraph() const
{
    return !impl_->removed && !impl_->graph.expired();
}

std::vector<std::shared_ptr<Pin>> Filter::pins() const
{
    auto& body = *impl_;
    if (body.role == Impl::Role::Device && !body.mixerPinsMade) {
        body.mixerPinsMade = true;
        if (auto mixer = body.openMixer())
            for (const auto& element : mixer->elements())
                if (element.captureSwitch || element.captureVolume) {
                    auto pin = std::make_unique<Pin::Impl>();
                    pin->filter = body.self;
                    pin->mixerName = element.name;
                    pin->direction = PinDirection::Input;
                    body.mixerPins.push_back(std::make_shared<Pin>(std::move(pin)));
                }
    }
    std::lock_guard<std::mutex> lock(body.mutex);
    body.refresh();
    std::vector<std::shared_ptr<Pin>> all = body.pins;
    for (const auto& [name, slot] : body.slots)
        all.push_back(slot);
    all.insert(all.end(), body.mixerPins.begin(), body.mixerPins.end());
    return all;
}

std::shared_ptr<Pin> Filter::findPin(const std::string& Name) const
{
    for (auto& pin : pins())
        if (pin->name() == Name)
            return pin;
    return nullptr;
}

std::shared_ptr<Pin> Filter::requestPin(const std::string& TemplateName, std::string* Error)
{
    const auto fail = [&](const std::string& Why) -> std::shared_ptr<Pin> {
        if (Error)
            *Error = Why;
        return nullptr;
    };
    if (!inGraph())
        return fail(impl_->name + " is not in a graph");
    std::shared_ptr<Pin> slot;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->refresh();
        if (auto found = impl_->slots.find(TemplateName); found != impl_->slots.end())
            slot = found->second;
    }
    if (!slot)
        return fail(impl_->name + " has no request pin " + TemplateName);
    GstPad* pad = gst_element_request_pad_simple(impl_->element, TemplateName.c_str());
    if (!pad)
        return fail(impl_->name + " refused a new " + TemplateName + " pin");
    impl_->bindSlot(slot, pad);
    gst_object_unref(pad);
    return slot;
}

bool Filter::supportsStreamControl() const
{
    const auto all = pins();
    return std::any_of(all.begin(), all.end(), [](const auto& pin) { return pin->supportsStreamControl(); });
}

bool Filter::setProperty(const std::string& Name, const std::string& Value)
{
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(impl_->element), Name.c_str());
    if (!spec || !(spec->flags & G_PARAM_WRITABLE)) {
        logWarning(kLog, impl_->name + " has no settable property " + Name);
        return false;
    }
    GValue value = G_VALUE_INIT;
    g_value_init(&value, spec->value_type);
    const bool parsed = gst_value_deserialize_with_pspec(&value, Value.c_str(), spec);
    if (parsed)
        g_object_set_property(G_OBJECT(impl_->element), Name.c_str(), &value);
    else
        logWarning(kLog, impl_->name + ": \"" + Value + "\" is no value for " + Name);
    g_value_unset(&value);
    return parsed;
}

std::optional<std::string> Filter::property(const std::string& Name) const
{
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(impl_->element), Name.c_str());
    if (!spec || !(spec->flags & G_PARAM_READABLE))
        return std::nullopt;
    GValue value = G_VALUE_INIT;
    g_value_init(&value, spec->value_type);
    g_object_get_property(G_OBJECT(impl_->element), Name.c_str(), &value);
    std::optional<std::string> text;
    if (G_VALUE_HOLDS_STRING(&value))
        text = g_value_get_string(&value) ? g_value_get_string(&value) : "";
    else if (gchar* serialized = gst_value_serialize(&value))
        text = Owned(serialized);
    g_value_unset(&value);
    return text;
}

void* Pin::nativePad() const
{
    return impl_->pad;
}

void* Filter::nativeElement() const
{
    return impl_->element;
}

void* Filter::queryInterface(const char* Iid) const
{
    if (!Iid)
        return nullptr;
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(impl_->element), "control-interface");
    if (!spec || spec->value_type != G_TYPE_POINTER || !(spec->flags & G_PARAM_READABLE))
        return nullptr;
    gpointer block = nullptr;
    g_object_get(impl_->element, "control-interface", &block, nullptr);
    if (!block)
        return nullptr;
    using QueryInterface = void* (*)(void*, const char*);
    QueryInterface query = nullptr;
    std::memcpy(&query, block, sizeof query);
    return query ? query(block, Iid) : nullptr;
}

std::shared_ptr<StreamConfig> Filter::streamConfig() const
{
    auto& body = *impl_;
    if (body.role != Impl::Role::Device)
        return nullptr;
    std::lock_guard<std::mutex> lock(body.mutex);
    if (body.streamConfig)
        return body.streamConfig;
    const auto source = ShareElement(body.deviceSource);
    const auto config = ShareElement(body.configFilter);
    StreamConfig::Hooks hooks;
    hooks.deviceCaps = [source]() -> std::string {
        // A V4L2 source lists what the device offers only once it is open.
        GstState state = GST_STATE_NULL;
        gst_element_get_state(source.get(), &state, nullptr, 0);
        const bool opened = state == GST_STATE_NULL;
        if (opened && gst_element_set_state(source.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
            gst_element_set_state(source.get(), GST_STATE_NULL);
            return {};
        }
        Ref<GstPad> pad(gst_element_get_static_pad(source.get(), "src"));
        CapsRef caps(pad ? gst_pad_query_caps(pad.get(), nullptr) : nullptr);
        if (opened)
            gst_element_set_state(source.get(), GST_STATE_NULL);
        return CapsToText(caps.get());
    };
    hooks.currentCaps = [config]() -> std::string {
        Ref<GstPad> pad(gst_element_get_static_pad(config.get(), "src"));
        CapsRef caps(pad ? gst_pad_get_current_caps(pad.get()) : nullptr);
        return CapsToText(caps.get());
    };
    hooks.applyCaps = [config](const std::string& Text) {
        CapsRef caps(gst_caps_from_string(Text.c_str()));
        if (!caps)
            return false;
        g_object_set(config.get(), "caps", caps.get(), nullptr);
        return true;
    };
    body.streamConfig = std::make_shared<StreamConfig>(std::move(hooks));
    return body.streamConfig;
}

std::shared_ptr<VideoDeviceControls> Filter::videoControls() const
{
    auto& body = *impl_;
    std::lock_guard<std::mutex> lock(body.mutex);
    if (!body.controlsOpened && body.device && body.device->deviceClass == DeviceClass::VideoCapture) {
        body.controlsOpened = true;
        body.controls = std::shared_ptr<VideoDeviceControls>(OpenVideoDeviceControls(*body.device));
    }
    return body.controls;
}

std::shared_ptr<Crossbar> Filter::crossbar() const
{
    auto controls = videoControls();
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->crossbarMade && controls) {
        impl_->crossbarMade = true;
        impl_->crossbar = MakeDeviceCrossbar(controls);
    }
    return impl_->crossbar;
}

std::shared_ptr<AlsaMixer> Filter::mixer() const
{
    return impl_->openMixer();
}

// --- Graph ------------------------------------------------------------------------------------------------

Graph::Graph(std::shared_ptr<Core> Body) : core_(std::move(Body)) {}

Graph::~Graph() = default;

std::unique_ptr<Graph> Graph::create(const std::string& Name, std::string* Error)
{
    std::string why;
    if (!InitialiseMedia(&why) || !RegisterMediaElements()) {
        if (Error)
            *Error = why.empty() ? "the media elements could not be registered" : why;
        return nullptr;
    }
    auto core = std::make_shared<Core>();
    core->name = Name;
    core->pipeline = gst_pipeline_new(Name.empty() ? nullptr : Name.c_str());
    if (!core->pipeline) {
        if (Error)
            *Error = "GStreamer made no pipeline";
        return nullptr;
    }
    gst_object_ref_sink(core->pipeline);
    GstBus* bus = gst_element_get_bus(core->pipeline);
    auto* handlerData = new std::shared_ptr<EventQueue>(core->events);
    HandOver(handlerData);
    gst_bus_set_sync_handler(bus, OnBusMessage, handlerData, [](gpointer data) {
        auto* holder = static_cast<std::shared_ptr<EventQueue>*>(data);
        {
            std::lock_guard<std::mutex> lock((*holder)->mutex); // after the last message
        }
        delete holder;
    });
    gst_object_unref(bus);
    return std::unique_ptr<Graph>(new Graph(std::move(core)));
}

std::string Graph::name() const
{
    return core_->name;
}

std::shared_ptr<Filter> Graph::addFilter(const std::string& Kind, const std::string& Name,
                                         const Properties& Settings, std::string* Error)
{
    const auto fail = [&](const std::string& Why) -> std::shared_ptr<Filter> {
        if (Error)
            *Error = Why;
        logWarning(kLog, core_->name + ": " + Why);
        return nullptr;
    };
    std::string factory = Kind;
    Properties settings;
    if (!Kind.empty() && Kind.front() == '{') {
        const auto classId = GuidFromText(Kind);
        const auto& table = ClassTable();
        const auto entry = std::find_if(table.begin(), table.end(), [&](const ClassEntry& e) {
            return classId && e.classId == *classId;
        });
        if (entry == table.end())
            return fail("no filter stands for the class identifier " + Kind);
        factory = entry->factory;
        settings = entry->settings;
    }
    settings.insert(settings.end(), Settings.begin(), Settings.end());
    if (factory.empty())
        return fail("no filter kind given");
    if (Name.empty())
        return fail("a filter needs a name");
    if (core_->nameTaken(Name))
        return fail("a filter named \"" + Name + "\" is already in the graph");
    GstElementFactory* found = gst_element_factory_find(factory.c_str());
    if (!found)
        return fail("no GStreamer element is called \"" + factory + "\"");
    GstElement* element = gst_element_factory_create(found, Name.c_str());
    gst_object_unref(found);
    if (!element)
        return fail("the element " + factory + " could not be made");
    gst_object_ref_sink(element);
    for (const auto& [property, value] : settings) {
        GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), property.c_str());
        GValue parsed = G_VALUE_INIT;
        bool ok = spec && (spec->flags & G_PARAM_WRITABLE);
        if (ok) {
            g_value_init(&parsed, spec->value_type);
            ok = gst_value_deserialize_with_pspec(&parsed, value.c_str(), spec);
            if (ok)
                g_object_set_property(G_OBJECT(element), property.c_str(), &parsed);
            g_value_unset(&parsed);
        }
        if (!ok) {
            gst_object_unref(element);
            return fail(factory + " takes no \"" + value + "\" for " + property);
        }
    }
    if (!gst_bin_add(GST_BIN(core_->pipeline), element)) {
        gst_object_unref(element);
        return fail("the graph refused " + Name);
    }
    auto filter = core_->adopt(element, factory);
    gst_object_unref(element);
    if (core_->running() || GST_STATE(core_->pipeline) > GST_STATE_NULL)
        gst_element_sync_state_with_parent(filter->impl().element);
    return filter;
}

std::shared_ptr<Filter> Graph::addFilter(const Guid& ClassId, const std::string& Name, std::string* Error)
{
    return addFilter(GuidToText(ClassId), Name, {}, Error);
}

std::shared_ptr<Filter> Graph::addElement(void* Element, const std::string& Name, std::string* Error)
{
    const auto fail = [&](const std::string& Why) -> std::shared_ptr<Filter> {
        if (Error)
            *Error = Why;
        logWarning(kLog, core_->name + ": " + Why);
        return nullptr;
    };
    if (!Element || !GST_IS_ELEMENT(Element))
        return fail("no element given for " + Name);
    if (Name.empty())
        return fail("a filter needs a name");
    if (core_->nameTaken(Name))
        return fail("a filter named \"" + Name + "\" is already in the graph");
    GstElement* element = GST_ELEMENT(Element);
    if (GST_OBJECT_PARENT(element))
        return fail(Name + " is already in a graph");
    gst_object_ref(element);
    if (!gst_object_set_name(GST_OBJECT(element), Name.c_str()) ||
        !gst_bin_add(GST_BIN(core_->pipeline), element)) {
        gst_object_unref(element);
        return fail("the graph refused " + Name);
    }
    GstElementFactory* made = gst_element_get_factory(element);
    auto filter = core_->adopt(element, made ? GST_OBJECT_NAME(made) : "");
    gst_object_unref(element);
    if (core_->running() || GST_STATE(core_->pipeline) > GST_STATE_NULL)
        gst_element_sync_state_with_parent(filter->impl().element);
    return filter;
}

std::shared_ptr<Filter> Graph::addDeviceSource(const CaptureDeviceDescriptor& Device, const std::string& Name,
                                               std::string* Error)
{
    const auto fail = [&](const std::string& Why) -> std::shared_ptr<Filter> {
        if (Error)
            *Error = Why;
        logWarning(kLog, core_->name + ": " + Why);
        return nullptr;
    };
    if (Name.empty())
        return fail("a filter needs a name");
    if (core_->nameTaken(Name))
        return fail("a filter named \"" + Name + "\" is already in the graph");
    GstElement* source = gst_element_factory_make(Device.sourceFactory.c_str(), nullptr);
    if (!source)
        return fail("no GStreamer element is called \"" + Device.sourceFactory + "\"");
    for (const auto& [property, value] : Device.sourceProperties) {
        GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(source), property.c_str());
        GValue parsed = G_VALUE_INIT;
        bool ok = spec != nullptr;
        if (ok) {
            g_value_init(&parsed, spec->value_type);
            ok = gst_value_deserialize_with_pspec(&parsed, value.c_str(), spec);
            if (ok)
                g_object_set_property(G_OBJECT(source), property.c_str(), &parsed);
            g_value_unset(&parsed);
        }
        if (!ok) {
            gst_object_unref(gst_object_ref_sink(source));
            return fail(Device.sourceFactory + " takes no \"" + value + "\" for " + property);
        }
    }
    GstElement* config = gst_element_factory_make("capsfilter", nullptr);
    GstElement* bin = gst_bin_new(Name.c_str());
    gst_bin_add_many(GST_BIN(bin), source, config, nullptr);
    GstElement* head = AddSimulatedSoundFollower(GST_BIN(bin), source, Device);
    if (!head) {
        gst_object_unref(gst_object_ref_sink(bin));
        return fail("the simulated sound chain of " + Device.friendlyName + " cannot be built");
    }
    gst_element_link(head, config);
    Ref<GstPad> out(gst_element_get_static_pad(config, "src"));
    GstPad* capture = gst_ghost_pad_new("Capture", out.get());
    g_object_set_data(G_OBJECT(capture), kPinCategoryKey, GINT_TO_POINTER(kPinCategoryCapture));
    gst_pad_set_active(capture, TRUE);
    gst_element_add_pad(bin, capture);
    g_object_set_data(G_OBJECT(bin), kCaptureDeviceKey, GINT_TO_POINTER(1));
    gst_object_ref_sink(bin);
    if (!gst_bin_add(GST_BIN(core_->pipeline), bin)) {
        gst_object_unref(bin);
        return fail("the graph refused " + Name);
    }
    auto filter = core_->adopt(bin, Device.sourceFactory);
    gst_object_unref(bin);
    auto& body = filter->impl();
    body.role = Filter::Impl::Role::Device;
    body.device = Device;
    body.deviceSource = source;
    body.configFilter = config;
    if (!core_->deviceWatch)
        core_->deviceWatch = std::make_shared<DeviceWatch>(core_->pipeline, core_->events);
    {
        std::lock_guard<std::mutex> lock(core_->deviceWatch->mutex);
        core_->deviceWatch->entries.push_back({Name, Device.deviceClass, Device.displayName,
                                               Device.friendlyName, GST_ELEMENT(gst_object_ref(bin))});
    }
    if (!core_->deviceMonitor)
        core_->deviceMonitor =
            std::make_unique<DeviceChangeMonitor>([watch = std::weak_ptr<DeviceWatch>(core_->deviceWatch)] {
                if (auto alive = watch.lock())
                    alive->check();
            });
    if (GST_STATE(core_->pipeline) > GST_STATE_NULL)
        gst_element_sync_state_with_parent(bin);
    return filter;
}

std::shared_ptr<Filter> Graph::addFrameSink(const std::string& Name, FrameCallback Callback,
                                            const std::vector<MediaType>& Accepted, std::string* Error)
{
    std::string accepted;
    for (const auto& type : Accepted) {
        const auto caps = CapsFromMediaType(type);
        if (!caps) {
            if (Error)
                *Error = "the frame sink cannot take " + SubtypeText(type.subtype);
            return nullptr;
        }
        accepted += (accepted.empty() ? "" : "; ") + *caps;
    }
    Properties settings = {{"sync", "false"}, {"emit-signals", "false"}};
    if (!accepted.empty())
        settings.emplace_back("caps", accepted);
    auto filter = addFilter("appsink", Name, settings, Error);
    if (!filter)
        return nullptr;
    auto state = std::make_shared<FrameState>();
    state->callback = std::move(Callback);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = OnSinkSample;
    auto* holder = new FrameStateHolder(state);
    HandOver(holder);
    gst_app_sink_set_callbacks(GST_APP_SINK(filter->impl().element), &callbacks, holder, DeleteFrameState);
    filter->impl().role = Filter::Impl::Role::FrameSink;
    return filter;
}

std::shared_ptr<Filter> Graph::renderFile(const std::string& Uri, const std::string& Name, std::string* Error,
                                          int TimeoutMs, const DecoderSetup& Setup)
{
    std::string why;
    const auto fail = [&](const std::string& Why) -> std::shared_ptr<Filter> {
        if (Error)
            *Error = Why;
        logWarning(kLog, core_->name + ": " + Why);
        return nullptr;
    };
    const auto uri = MediaUri(Uri, why);
    if (!uri)
        return fail(why);
    if (Name.empty())
        return fail("a filter needs a name");
    if (core_->nameTaken(Name))
        return fail("a filter named \"" + Name + "\" is already in the graph");
    GstElement* decoder = gst_element_factory_make("uridecodebin", nullptr);
    if (!decoder)
        return fail("the element uridecodebin is missing from this GStreamer installation");
    g_object_set(decoder, "uri", uri->c_str(), nullptr);
    if (Setup)
        Setup(decoder);
    GstElement* bin = gst_bin_new(Name.c_str());
    gst_bin_add(GST_BIN(bin), decoder);
    auto render = std::make_shared<RenderState>();
    render->bin = bin;
    auto* renderData = new std::shared_ptr<RenderState>(render);
    HandOver(renderData);
    g_signal_connect_data(
        decoder, "pad-added", G_CALLBACK(OnDecodedPad), renderData,
        [](gpointer data, GClosure*) {
            auto* holder = static_cast<std::shared_ptr<RenderState>*>(data);
            {
                std::lock_guard<std::mutex> lock((*holder)->mutex);
            }
            delete holder;
        },
        GConnectFlags(0));
    gst_object_ref_sink(bin);
    gst_bin_add(GST_BIN(core_->pipeline), bin);
    auto filter = core_->adopt(bin, "uridecodebin");
    gst_object_unref(bin);
    filter->impl().role = Filter::Impl::Role::Render;
    filter->impl().render = render;

    GstState before = GST_STATE_NULL;
    gst_element_get_state(core_->pipeline, &before, nullptr, 0);
    std::uint64_t mark = 0;
    {
        std::lock_guard<std::mutex> lock(core_->events->mutex);
        mark = core_->events->sequence;
    }
    const auto undo = [&](const std::string& Why) {
        gst_element_set_state(bin, GST_STATE_NULL);
        core_->removeNow(filter, {}, 0);
        gst_element_set_state(core_->pipeline, before);
        // The failed opening's own errors are reported here, not as events.
        std::lock_guard<std::mutex> lock(core_->events->mutex);
        auto& events = core_->events->events;
        events.erase(
            std::remove_if(events.begin(), events.end(), [&](const auto& e) { return e.first > mark; }),
            events.end());
        return fail(Why);
    };
    // An error of the decoder ends the wait at once: a file it gave up on may
    // leave the state change pending until the time-out.
    StateResult paused;
    {
        std::lock_guard<std::mutex> lock(core_->events->mutex);
        core_->events->lastError.clear();
        core_->events->lastErrorGeneric = false;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, TimeoutMs));
    GstStateChangeReturn change = gst_element_set_state(core_->pipeline, GST_STATE_PAUSED);
    while (change == GST_STATE_CHANGE_ASYNC) {
        {
            std::lock_guard<std::mutex> lock(core_->events->mutex);
            if (!core_->events->lastError.empty()) {
                change = GST_STATE_CHANGE_FAILURE;
                break;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        change = gst_element_get_state(core_->pipeline, nullptr, nullptr, 20 * GST_MSECOND);
    }
    if (change == GST_STATE_CHANGE_FAILURE) {
        // The element that failed may post its reason just after the failure.
        std::unique_lock<std::mutex> lock(core_->events->mutex);
        core_->events->errorArrived.wait_for(lock, std::chrono::milliseconds(500), [&] {
            return !core_->events->lastError.empty() && !core_->events->lastErrorGeneric;
        });
        paused.error = core_->events->lastError.empty() ? "the decoder failed" : core_->events->lastError;
    } else if (change == GST_STATE_CHANGE_ASYNC) {
        paused.timedOut = true;
    } else {
        paused.ok = true;
    }
    if (!paused) {
        if (paused.timedOut)
            return undo("opening " + Uri + " took longer than " + std::to_string(TimeoutMs) + " ms");
        return undo("cannot play " + Uri + ": " + paused.error);
    }
    if (!filter->findPin("Video") && !filter->findPin("Audio"))
        return undo("no video or sound stream in " + Uri);
    return filter;
}

bool Graph::setRenderedSpan(const std::shared_ptr<Filter>& Rendered, std::int64_t Start, std::int64_t Stop,
                            std::string* Error)
{
    const auto fail = [&](const std::string& Why) {
        if (Error)
            *Error = Why;
        return false;
    };
    if (Start < -1 || Stop < -1)
        return fail("a time is not negative (-1 stands for the clip's beginning or end)");
    if (Start == -1)
        Start = 0;
    if (Stop != -1 && Stop <= Start)
        return fail("the stop time " + std::to_string(Stop) + " is not after the start time " +
                    std::to_string(Start));
    const std::shared_ptr<RenderState> render =
        Rendered && Rendered->impl().role == Filter::Impl::Role::Render ? Rendered->impl().render : nullptr;
    if (!render)
        return fail("not a rendered file");
    // A decoded stream's pad, where the streams wait until the graph first
    // pauses or runs: the seek goes upstream from there, and the stream
    // from the new position waits there in turn.
    Ref<GstPad> pad;
    {
        std::lock_guard<std::mutex> lock(render->mutex);
        if (render->released)
            return fail("the file's streams have started");
        for (const auto& [blocked, id] : render->blocks)
            if (id) {
                pad.reset(GST_PAD(gst_object_ref(blocked.get())));
                break;
            }
    }
    if (!pad)
        return fail("the file has no stream to position");
    gint64 length = -1;
    if (gst_pad_query_duration(pad.get(), GST_FORMAT_TIME, &length) && length >= 0 &&
        GstClockTime(Start) * 100 >= GstClockTime(length))
        return fail("the start time " + std::to_string(Start) + " is past the clip's end at " +
                    std::to_string(length / 100));
    GstEvent* seek = gst_event_new_seek(
        1.0, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), GST_SEEK_TYPE_SET,
        gint64(Start) * 100, Stop == -1 ? GST_SEEK_TYPE_NONE : GST_SEEK_TYPE_SET,
        Stop == -1 ? gint64(GST_CLOCK_TIME_NONE) : gint64(Stop) * 100);
    if (!gst_pad_send_event(pad.get(), seek))
        return fail("the clip cannot be positioned");
    return true;
}

std::shared_ptr<Filter> Graph::findFilter(const std::string& Name) const
{
    std::lock_guard<std::recursive_mutex> lock(core_->mutex);
    for (const auto& filter : core_->filters)
        if (filter->impl().name == Name)
            return filter;
    return nullptr;
}

std::vector<std::shared_ptr<Filter>> Graph::filters() const
{
    std::lock_guard<std::recursive_mutex> lock(core_->mutex);
    return core_->filters;
}

bool Graph::removeFilter(const std::shared_ptr<Filter>& Victim)
{
    if (!Victim || Victim->impl().graph.lock() != core_ || Victim->impl().removed)
        return false;
    return core_->removeNow(Victim, {}, 5000);
}

namespace {

// How much a link checks before it is made. Caps: both pins are asked what
// they carry and the answers must meet; the question travels through every
// element up- and downstream of the pins, which makes it the dear part of a
// graph build. Templates: only the pad templates are compared, for the links
// inside a converter chain, whose types are known to fit (the chain's last
// link, checked in full, proves the whole chain).
enum class LinkCheck { Caps, Templates };

bool LinkPins(const std::shared_ptr<Graph::Core>& Core, const std::shared_ptr<Pin>& Out,
              const std::shared_ptr<Pin>& In, const MediaType* Type, std::string* Error, LinkCheck Check)
{
    const auto fail = [&](const std::string& Why) {
        if (Error)
            *Error = Why;
        return false;
    };
    if (!Out || !In)
        return fail("a pin is missing");
    auto outFilter = Out->filter();
    auto inFilter = In->filter();
    if (!outFilter || !inFilter || !outFilter->inGraph() || !inFilter->inGraph() ||
        outFilter->impl().graph.lock() != Core || inFilter->impl().graph.lock() != Core)
        return fail("the pins do not belong to filters of this graph");
    if (Out->direction() != PinDirection::Output || In->direction() != PinDirection::Input)
        return fail("a link goes from an output pin to an input pin");
    if (Out->isMixerInput() || In->isMixerInput())
        return fail("no stream passes that pin");
    if (Out->connectedTo() || In->connectedTo() || (Out->impl().pad && gst_pad_is_linked(Out->impl().pad)) ||
        (In->impl().pad && gst_pad_is_linked(In->impl().pad)))
        return fail("a pin is already connected");
    const std::string link =
        outFilter->name() + "." + Out->name() + " -> " + inFilter->name() + "." + In->name();

    // Request pads are made now and given back if the link fails.
    struct Requested {
        std::shared_ptr<Filter> owner;
        std::shared_ptr<Pin> slot;
        GstPad* pad;
    };
    std::vector<Requested> requested;
    const auto padFor = [&](const std::shared_ptr<Pin>& Slot,
                            const std::shared_ptr<Filter>& Owner) -> GstPad* {
        if (Slot->impl().pad)
            return GST_PAD(gst_object_ref(Slot->impl().pad));
        GstPad* pad =
            gst_element_request_pad_simple(Owner->impl().element, Slot->impl().templateName.c_str());
        if (pad)
            requested.push_back({Owner, Slot, pad});
        return pad ? GST_PAD(gst_object_ref(pad)) : nullptr;
    };
    const auto giveBack = [&]() {
        for (auto& each : requested) {
            gst_element_release_request_pad(each.owner->impl().element, each.pad);
            gst_object_unref(each.pad);
        }
        requested.clear();
    };
    Ref<GstPad> outPad(padFor(Out, outFilter));
    Ref<GstPad> inPad(padFor(In, inFilter));
    if (!outPad || !inPad) {
        giveBack();
        return fail("no pad could be made for " + link);
    }
    CapsRef typeCaps;
    std::string typeText;
    if (Type) {
        const auto text = CapsFromMediaType(*Type);
        if (!text) {
            giveBack();
            return fail(SubtypeText(Type->subtype) + " has no GStreamer form");
        }
        typeText = *text;
        typeCaps.reset(gst_caps_from_string(typeText.c_str()));
    }
    if (Check == LinkCheck::Caps) {
        CapsRef outCaps(gst_pad_query_caps(outPad.get(), nullptr));
        CapsRef inCaps(gst_pad_query_caps(inPad.get(), nullptr));
        if (typeCaps) {
            // What the output can send within the type must still be taken
            // by the input: both sides meeting the type apart is not enough.
            CapsRef carried(gst_caps_intersect(outCaps.get(), typeCaps.get()));
            if (gst_caps_is_empty(carried.get()) || !gst_caps_can_intersect(carried.get(), inCaps.get())) {
                giveBack();
                return fail(link + " cannot carry " + typeText);
            }
        } else if (!gst_caps_can_intersect(outCaps.get(), inCaps.get())) {
            giveBack();
            return fail(link + ": the pins have no type in common");
        }
    }
    // The caps were compared just above (a link's queue and caps filter refuse
    // nothing), or the link is inside a chain whose last link is checked in
    // full: GStreamer's own check would ask the same questions through the
    // whole chain a second time.
    const auto flags = Check == LinkCheck::Templates
                           ? GstPadLinkCheck(GST_PAD_LINK_CHECK_HIERARCHY | GST_PAD_LINK_CHECK_TEMPLATE_CAPS)
                           : GST_PAD_LINK_CHECK_HIERARCHY;
    // The link's own elements: a queue gives each branch of a tee a thread of
    // its own (as the tee's outputs are served one after another), a caps
    // filter holds a typed link to its type.
    std::vector<GstElement*> chain;
    if (outFilter->impl().factory == "tee")
        chain.push_back(gst_element_factory_make("queue", nullptr));
    if (typeCaps) {
        GstElement* holder = gst_element_factory_make("capsfilter", nullptr);
        if (holder)
            g_object_set(holder, "caps", typeCaps.get(), nullptr);
        chain.push_back(holder);
    }
    bool linked = std::all_of(chain.begin(), chain.end(), [](GstElement* e) { return e != nullptr; });
    for (GstElement* element : chain) {
        if (!element)
            continue;
        gst_bin_add(GST_BIN(Core->pipeline), element);
        std::lock_guard<std::recursive_mutex> lock(Core->mutex);
        Core->linkElements.insert(element);
    }
    GstPad* from = GST_PAD(gst_object_ref(outPad.get()));
    for (GstElement* element : chain) {
        if (!linked)
            break;
        Ref<GstPad> elementIn(gst_element_get_static_pad(element, "sink"));
        linked = GST_PAD_LINK_SUCCESSFUL(gst_pad_link_full(from, elementIn.get(), flags));
        gst_object_unref(from);
        from = gst_element_get_static_pad(element, "src");
    }
    if (linked)
        linked = GST_PAD_LINK_SUCCESSFUL(gst_pad_link_full(from, inPad.get(), flags));
    gst_object_unref(from);
    if (linked && GST_STATE(Core->pipeline) > GST_STATE_NULL)
        for (GstElement* element : chain)
            gst_element_sync_state_with_parent(element);
    if (!linked) {
        if (GstPad* peer = gst_pad_get_peer(outPad.get())) {
            gst_pad_unlink(outPad.get(), peer);
            gst_object_unref(peer);
        }
        for (GstElement* element : chain)
            if (element)
                Core->dropLinkElement(element);
    }
    if (!linked) {
        giveBack();
        return fail(link + ": GStreamer refused the link");
    }
    for (auto& each : requested) {
        each.owner->impl().bindSlot(each.slot, each.pad);
        gst_object_unref(each.pad);
    }
    return true;
}

} // namespace

bool Graph::connectDirect(const std::shared_ptr<Pin>& Out, const std::shared_ptr<Pin>& In,
                          const MediaType* Type, std::string* Error)
{
    return LinkPins(core_, Out, In, Type, Error, LinkCheck::Caps);
}

bool Graph::connect(const std::shared_ptr<Pin>& Out, const std::shared_ptr<Pin>& In, std::string* Error)
{
    std::string direct;
    if (connectDirect(Out, In, nullptr, &direct))
        return true;
    return connectConverted(Out, In, direct, Error);
}

bool Graph::connectThroughConverters(const std::shared_ptr<Pin>& Out, const std::shared_ptr<Pin>& In,
                                     std::string* Error)
{
    return connectConverted(Out, In, {}, Error);
}

namespace {

// A sink: a renderer rescales the picture to its window through the scaler
// in front of it, and a frame sink takes the size its types name.
bool IsSink(GstElement* Element)
{
    GstElementFactory* factory = Element ? gst_element_get_factory(Element) : nullptr;
    const char* klass =
        factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    return !klass || std::strstr(klass, "Sink");
}

} // namespace

bool Graph::connectConverted(const std::shared_ptr<Pin>& Out, const std::shared_ptr<Pin>& In,
                             const std::string& Direct, std::string* Error)
{
    if (!Out || !In || Out->connectedTo() || In->connectedTo() || !Out->filter() || !In->filter()) {
        if (Error)
            *Error = !Direct.empty() ? Direct
                     : !Out || !In   ? "a pin is missing"
                     : Out->connectedTo() || In->connectedTo()
                         ? "a pin is already connected"
                         : "the pins do not belong to filters of this graph";
        return false;
    }
    std::vector<std::string> kinds;
    {
        // Straight from the query: the caps of a long chain are large, and
        // their text form would be written out only to be parsed again.
        CapsRef offered = OfferedCapsOf(Out->impl());
        if (offered && !gst_caps_is_any(offered.get()))
            for (guint i = 0; i < gst_caps_get_size(offered.get()); ++i) {
                const std::string kind = gst_structure_get_name(gst_caps_get_structure(offered.get(), i));
                if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
                    kinds.push_back(kind);
            }
    }
    std::string last = Direct;
    // Adds Steps between the pins; false (with nothing left behind) when they
    // do not join them.
    const auto joinThrough = [&](const std::vector<ChainStep>& Steps) {
        std::vector<std::shared_ptr<Filter>> added;
        std::shared_ptr<Pin> from = Out;
        bool ok = true;
        for (const auto& step : Steps) {
            std::string name = step.name;
            for (int n = 2; core_->nameTaken(name); ++n)
                name = std::string(step.name) + " " + std::to_string(n);
            auto converter = addFilter(step.factory, name, step.settings, &last);
            if (!converter) {
                ok = false;
                break;
            }
            added.push_back(converter);
            std::shared_ptr<Pin> input, output;
            for (const auto& pin : converter->pins()) {
                if (!input && pin->direction() == PinDirection::Input && !pin->isRequestSlot())
                    input = pin;
                if (!output && pin->direction() == PinDirection::Output && !pin->isRequestSlot())
                    output = pin;
            }
            if (!input || !output || !LinkPins(core_, from, input, nullptr, &last, LinkCheck::Templates)) {
                ok = false;
                break;
            }
            from = output;
        }
        if (ok && connectDirect(from, In, nullptr, &last)) {
            logInfo(kLog, core_->name + ": " + Out->filter()->name() + "." + Out->name() + " reaches " +
                              In->filter()->name() + "." + In->name() + " through " +
                              std::to_string(added.size()) + " converters");
            return true;
        }
        for (auto it = added.rbegin(); it != added.rend(); ++it)
            removeFilter(*it);
        return false;
    };
    for (const auto& kind : kinds) {
        const auto steps = ConvertersFor(kind);
        if (steps.empty())
            continue;
        // An element in the stream (an encoder, a grabber) takes the picture
        // at the size it comes in when it can: a scaler in front of it would
        // only pass frames through, yet it widens every caps query and
        // negotiation of the start to any size. It goes in only where the size
        // must change (the shorter chain's last link, checked in full, refuses
        // the size), and always in front of a sink.
        if (steps.back().factory == std::string_view("videoscale") && !IsSink(In->filter()->impl().element) &&
            joinThrough(std::vector<ChainStep>(steps.begin(), steps.end() - 1)))
            return true;
        if (joinThrough(steps))
            return true;
    }
    if (Error)
        *Error = "no converters join " + Out->filter()->name() + "." + Out->name() + " to " +
                 In->filter()->name() + "." + In->name() + (last.empty() ? "" : " (" + last + ")");
    return false;
}

bool Graph::removeBranch(const std::shared_ptr<Pin>& Out, int TimeoutMs, std::string* Error)
{
    const auto fail = [&](const std::string& Why) {
        if (Error)
            *Error = Why;
        logWarning(kLog, core_->name + ": " + Why);
        return false;
    };
    if (!Out || !Out->impl().pad || Out->direction() != PinDirection::Output)
        return fail("a branch starts at an output pin");
    auto start = Out->connectedTo();
    if (!start)
        return fail(Out->name() + " is not connected");
    // Everything downstream, each filter once, however the branch loops.
    std::vector<std::shared_ptr<Filter>> going;
    std::set<Filter*> seen;
    std::vector<std::shared_ptr<Filter>> todo = {start->filter()};
    while (!todo.empty()) {
        auto filter = todo.back();
        todo.pop_back();
        if (!filter || !seen.insert(filter.get()).second)
            continue;
        going.push_back(filter);
        for (const auto& pin : filter->pins())
            if (pin->direction() == PinDirection::Output)
                if (auto next = pin->connectedTo())
                    todo.push_back(next->filter());
    }
    if (!core_->unlink(Out->impl().pad, TimeoutMs))
        return fail("the branch after " + Out->name() + " did not come free within " +
                    std::to_string(TimeoutMs) + " ms");
    for (const auto& filter : going)
        if (!core_->removeNow(filter, seen, TimeoutMs))
            return fail(filter->name() + " could not be taken out");
    return true;
}

StateResult Graph::prepare(int TimeoutMs)
{
    return core_->setState(GST_STATE_READY, TimeoutMs);
}

StateResult Graph::pause(int TimeoutMs)
{
    core_->releasePrerolls();
    core_->settleIdleSinks();
    return core_->setState(GST_STATE_PAUSED, TimeoutMs);
}

StateResult Graph::run(int TimeoutMs)
{
    core_->releasePrerolls();
    core_->settleIdleSinks();
    return core_->setState(GST_STATE_PLAYING, TimeoutMs);
}

StateResult Graph::stop()
{
    auto result = core_->setState(GST_STATE_NULL, 0);
    std::lock_guard<std::mutex> lock(core_->events->mutex);
    core_->events->lostDevices.clear();
    core_->events->ended = false;
    return result;
}

StateResult Graph::endStreams(int QuietMs)
{
    StateResult result;
    if (!core_->running()) {
        result.error = "the graph does not run";
        return result;
    }
    {
        std::lock_guard<std::mutex> lock(core_->events->mutex);
        // Streams that already ended (at the end of their data) stay ended.
        if (core_->events->ended) {
            result.ok = true;
            return result;
        }
        core_->events->lastError.clear();
        core_->events->lastErrorGeneric = false;
    }
    // Every source element, inside bins too: a bin whose source child came
    // after the bin was added is not flagged as a source, so sending to the
    // pipeline would miss it.
    int sent = 0;
    WalkBinElements(GST_BIN(core_->pipeline), [&](GstElement* element) {
        if (!GST_IS_BIN(element) && GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SOURCE) &&
            element->numsinkpads == 0)
            sent += gst_element_send_event(element, gst_event_new_eos()) ? 1 : 0;
        return true;
    });
    if (sent == 0) {
        result.error = "the sources refused the end of stream";
        return result;
    }
    // Encoders hand over what they still hold only now, and on a busy
    // machine that can take long: what reaches the writers is the end of the
    // recording, so the wait goes on while buffers still move.
    BufferMoves moves(core_->pipeline);
    std::unique_lock<std::mutex> lock(core_->events->mutex);
    const auto over = [&] { return core_->events->ended || !core_->events->lastError.empty(); };
    bool done = over();
    while (!done && !moves.givenUp(QuietMs))
        done = core_->events->errorArrived.wait_for(lock, std::chrono::milliseconds(50), over);
    if (core_->events->ended) {
        result.ok = true;
        return result;
    }
    result.timedOut = !done;
    result.error = done ? core_->events->lastError
                        : "the streams did not end, nothing moving for " + std::to_string(QuietMs) + " ms";
    return result;
}

GraphState Graph::state() const
{
    GstState current = GST_STATE_NULL;
    gst_element_get_state(core_->pipeline, &current, nullptr, 0);
    switch (current) {
    case GST_STATE_READY:
        return GraphState::Ready;
    case GST_STATE_PAUSED:
        return GraphState::Paused;
    case GST_STATE_PLAYING:
        return GraphState::Running;
    default:
        return GraphState::Stopped;
    }
}

std::optional<std::int64_t> Graph::referenceTime() const
{
    Ref<GstClock> clock(gst_element_get_clock(core_->pipeline));
    if (!clock)
        return std::nullopt;
    return To100ns(gst_clock_get_time(clock.get()));
}

std::optional<std::int64_t> Graph::streamTime() const
{
    Ref<GstClock> clock(gst_element_get_clock(core_->pipeline));
    if (!clock)
        return std::nullopt;
    const GstClockTime now = gst_clock_get_time(clock.get());
    const GstClockTime base = gst_element_get_base_time(core_->pipeline);
    return now >= base ? To100ns(now - base) : 0;
}

std::unique_ptr<FrameTap> Graph::tapFrames(const std::shared_ptr<Pin>& Out, FrameCallback Callback,
                                           std::string* Error)
{
    if (!Out || !Out->impl().pad) {
        if (Error)
            *Error = "frames are tapped on a pin with a pad";
        return nullptr;
    }
    auto body = std::make_unique<FrameTap::Impl>();
    body->state = std::make_shared<FrameState>();
    body->state->callback = std::move(Callback);
    body->pad = GST_PAD(gst_object_ref(Out->impl().pad));
    if (CapsRef current(gst_pad_get_current_caps(body->pad)); current)
        body->state->setCaps(current.get());
    // Before the probe exists no streaming thread reads the segment.
    if (GstEvent* sticky = gst_pad_get_sticky_event(body->pad, GST_EVENT_SEGMENT, 0)) {
        const GstSegment* segment = nullptr;
        gst_event_parse_segment(sticky, &segment);
        body->state->setSegment(segment);
        gst_event_unref(sticky);
    }
    auto* tapData = new FrameStateHolder(body->state);
    HandOver(tapData);
    body->probe =
        gst_pad_add_probe(body->pad,
                          GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                          GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          OnTappedData, tapData, DeleteFrameState);
    return std::make_unique<FrameTap>(std::move(body));
}

void Graph::setEventListener(std::weak_ptr<GraphEventListener> Listener)
{
    std::lock_guard<std::mutex> lock(core_->events->mutex);
    core_->events->listener = std::move(Listener);
}

std::vector<GraphEvent> Graph::takeEvents()
{
    std::lock_guard<std::mutex> lock(core_->events->mutex);
    std::vector<GraphEvent> taken;
    for (auto& [sequence, event] : core_->events->events)
        taken.push_back(std::move(event));
    core_->events->events.clear();
    return taken;
}

std::string Graph::lastError() const
{
    std::lock_guard<std::mutex> lock(core_->events->mutex);
    return core_->events->lastError;
}

// --- ending, display sizes, seeking ---------------------------------------------------------

namespace {

struct SizeWatch {
    std::shared_ptr<EventQueue> events;
    std::string source;
    int width = 0; // streaming thread only
    int height = 0;
};

GstPadProbeReturn OnDisplayCaps(GstPad*, GstPadProbeInfo* Info, gpointer Data) noexcept
{
    try {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(Info);
        if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
            return GST_PAD_PROBE_OK;
        TakeOver(Data);
        auto& watch = *static_cast<SizeWatch*>(Data);
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        const GstStructure* structure =
            caps && gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
        gint width = 0, height = 0;
        if (!structure || !gst_structure_get_int(structure, "width", &width) ||
            !gst_structure_get_int(structure, "height", &height))
            return GST_PAD_PROBE_OK;
        const bool changed = watch.width != 0 && (watch.width != width || watch.height != height);
        watch.width = width;
        watch.height = height;
        if (changed) {
            GraphEvent size = EventOf(GraphEventCode::VideoSizeChanged, watch.source);
            size.width = width;
            size.height = height;
            QueueEvent(*watch.events, std::move(size));
        }
    } catch (...) {
        logError(kLog, "a display size change could not be told");
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

bool Graph::watchVideoSize(const std::shared_ptr<Pin>& In, std::string* Error)
{
    if (!In || !In->impl().pad) {
        if (Error)
            *Error = "a picture size is watched on a pin with a pad";
        return false;
    }
    auto* watch = new SizeWatch{core_->events, In->filter() ? In->filter()->name() : In->name()};
    if (CapsRef current(gst_pad_get_current_caps(In->impl().pad)); current) {
        if (const GstStructure* structure = gst_caps_get_structure(current.get(), 0)) {
            gst_structure_get_int(structure, "width", &watch->width);
            gst_structure_get_int(structure, "height", &watch->height);
        }
    }
    HandOver(watch);
    gst_pad_add_probe(In->impl().pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnDisplayCaps, watch,
                      [](gpointer Data) { delete static_cast<SizeWatch*>(Data); });
    return true;
}

std::optional<std::int64_t> Graph::position() const
{
    gint64 now = 0;
    if (!gst_element_query_position(core_->pipeline, GST_FORMAT_TIME, &now) || now < 0)
        return std::nullopt;
    return now / 100;
}

std::optional<std::int64_t> Graph::duration() const
{
    gint64 length = 0;
    if (!gst_element_query_duration(core_->pipeline, GST_FORMAT_TIME, &length) || length < 0)
        return std::nullopt;
    return length / 100;
}

void* Graph::nativePipeline() const
{
    return core_->pipeline;
}

bool Graph::canSeek() const
{
    GstQuery* query = gst_query_new_seeking(GST_FORMAT_TIME);
    gboolean seekable = FALSE;
    if (gst_element_query(core_->pipeline, query))
        gst_query_parse_seeking(query, nullptr, &seekable, nullptr, nullptr);
    gst_query_unref(query);
    return seekable;
}

bool Graph::setPosition(std::int64_t Position, std::string* Error, int TimeoutMs)
{
    const auto fail = [&](const std::string& Why) {
        if (Error)
            *Error = Why;
        return false;
    };
    if (state() < GraphState::Paused)
        return fail("a graph is positioned while it is paused or running");
    if (Position < 0)
        return fail("a position is not negative");
    if (!gst_element_seek_simple(core_->pipeline, GST_FORMAT_TIME,
                                 GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                 GstClockTime(Position) * 100))
        return fail("the graph cannot be positioned");
    // A flushing seek prerolls again; the position holds once that is done.
    GstState current = GST_STATE_NULL;
    const GstStateChangeReturn done = gst_element_get_state(
        core_->pipeline, &current, nullptr, GstClockTime(std::max(0, TimeoutMs)) * GST_MSECOND);
    if (done == GST_STATE_CHANGE_FAILURE)
        return fail("the graph failed after positioning: " + lastError());
    return true;
}

bool Graph::step(int Frames, std::string* Error)
{
    const auto fail = [&](const std::string& Why) {
        if (Error)
            *Error = Why;
        return false;
    };
    if (Frames <= 0)
        return fail("a step moves at least one frame");
    if (state() != GraphState::Paused)
        return fail("a graph steps while it is paused");
    if (!gst_element_send_event(core_->pipeline,
                                gst_event_new_step(GST_FORMAT_BUFFERS, guint64(Frames), 1.0, TRUE, FALSE)))
        return fail("no sink of the graph takes a step");
    return true;
}

} // namespace quorvid::platform::media
