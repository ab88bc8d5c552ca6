#pragma once
// Inside platform/media: what the files of the graph, filter and pin classes
// (Pipeline.h) share: the bodies behind the public classes, a graph's event
// queue, the state of frame taps and rendered files, and the small GStreamer
// helpers they all use.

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

#include <gst/gst.h>

#include "platform/log/Log.h"
#include "platform/media/BinWalk.h"
#include "platform/media/CapsOfGst.h"
#include "platform/media/GraphElements.h"
#include "platform/media/HandOver.h"
#include "platform/media/MediaSystem.h"
#include "platform/media/StreamConfig.h"
#include "platform/media/StreamWindow.h"
#include "platform/media/devices/CaptureDeviceProviders.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/CaptureMixer.h"
#include "platform/media/devices/Crossbar.h"
#include "platform/media/devices/Mixer.h"
#include "platform/media/devices/VideoDeviceControls.h"

namespace quorvid::platform::media {

const platform::LogCategory kLog{"media"};

// Marks the bin of a capture device, so errors from inside it count as the
// device's (GraphEvents.h).
constexpr const char* kCaptureDeviceKey = "quorvid-capture-device";

inline std::string Owned(gchar* Text)
{
    std::string result = Text ? Text : "";
    g_free(Text);
    return result;
}

inline std::string CapsToText(GstCaps* Caps)
{
    return Caps ? Owned(gst_caps_to_string(Caps)) : std::string();
}

inline std::string PadName(GstPad* Pad)
{
    return Owned(gst_pad_get_name(Pad));
}

inline std::string ElementName(GstElement* Element)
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

inline std::shared_ptr<GstElement> ShareElement(GstElement* Element)
{
    gst_object_ref(Element);
    return std::shared_ptr<GstElement>(Element, [](GstElement* e) { gst_object_unref(e); });
}

inline const char* StateName(GstState State)
{
    return gst_element_state_get_name(State);
}

inline std::int64_t To100ns(GstClockTime Time)
{
    return GST_CLOCK_TIME_IS_VALID(Time) ? std::int64_t(Time / 100) : -1;
}

// Graph::addFilter's class identifiers and the filters they stand for.
struct ClassEntry {
    Guid classId;
    const char* factory;
    Properties settings;
};
const std::vector<ClassEntry>& ClassTable();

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

GraphEvent EventOf(GraphEventCode Code, const std::string& Source);

// Queues Event and tells the listener. A device already reported lost is
// not reported again; its branch is ended the first time.
void QueueEvent(EventQueue& Queue, GraphEvent Event, GstElement* DeviceBin = nullptr);

// The graph's bus handler: every message is read on the thread that posts
// it, turned into events of the queue Data holds, and dropped.
GstBusSyncReply OnBusMessage(GstBus*, GstMessage* Message, gpointer Data) noexcept;

// Unlinks Source from its peer between two buffers. In a stopped graph the
// link goes at once; a running one waits at most TimeoutMs for a gap.
bool UnlinkBetweenBuffers(GstPad* Source, bool Running, int TimeoutMs);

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

    void deliver(GstBuffer* Buffer);
};

using FrameStateHolder = std::shared_ptr<FrameState>;

void DeleteFrameState(gpointer Data);
GstPadProbeReturn OnTappedData(GstPad*, GstPadProbeInfo* Info, gpointer Data) noexcept;

// The URI to open for a path or URL; nullopt, with Error, for anything but
// an existing local file or an http, https or rtsp URL.
std::optional<std::string> MediaUri(const std::string& Text, std::string& Error);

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
    GstPad* convertersBehind(GstPad* Pad, const std::string& Media, const char* Name);
    GstPad* entryOf(const char* Name);

    void sinkInside(GstPad* Pad);

    void padAdded(GstPad* Pad);

    void release();
};

// What a pin can carry: its pad's caps query, or a free pin's template.
CapsRef OfferedCapsOf(const Pin::Impl& Body);

// Hands a stream uridecodebin decoded to its RenderState.
void OnDecodedPad(GstElement*, GstPad* Pad, gpointer Data) noexcept;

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

    void check() noexcept;
};

// Counts the buffers that leave any element of a pipeline while it lives:
// a wait on a busy machine goes on while they still move.
class BufferMoves {
public:
    explicit BufferMoves(GstElement* Pipeline);
    ~BufferMoves();
    BufferMoves(const BufferMoves&) = delete;
    BufferMoves& operator=(const BufferMoves&) = delete;

    // True once nothing has moved for QuietMs, or the wait has lasted the
    // longest any is allowed (a minute).
    bool givenUp(int QuietMs);

private:
    std::shared_ptr<std::atomic<std::uint64_t>> moved_;
    std::vector<std::pair<Ref<GstPad>, gulong>> probes_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point lastMove_;
    std::uint64_t seen_ = 0;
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

    std::shared_ptr<Pin> makePin(GstPad* Pad) const;

    std::shared_ptr<Pin> makeSlot(GstPadTemplate* Template) const;

    // Brings the wrappers in line with the element's pads (called with mutex held).
    void refresh() const;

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
    void bindSlot(const std::shared_ptr<Pin>& Slot, GstPad* Pad) const;

    std::shared_ptr<Pin> pinOf(GstPad* Pad) const;

    // Gives a request pad back to its element; its pin becomes the free pin
    // of its template again, so a caller's handle stays usable.
    void releaseRequestPad(GstPad* Pad) const;

    std::shared_ptr<AlsaMixer> openMixer() const;
};

} // namespace quorvid::platform::media
