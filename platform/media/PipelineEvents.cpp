/*
 * Turns GStreamer bus messages into graph events and queues them for the graph's listener. The
 * queue's mutex guards the event list and sequence, the set of lost devices, the buffering flag,
 * the end flag and the last error. Waiters on errorArrived read that state. When a capture device
 * is lost, the stream out of its bin is ended asynchronously so that writers below it close.
 * DeviceWatch::check polls the capture devices that feed the running pipeline and reports the
 * missing ones through the same queue, where repeat losses of one device are dropped.
 */
#include "platform/media/PipelineInternal.h"

namespace quorvid::platform::media {

// Only code and source are set; every other field keeps its default.
GraphEvent EventOf(GraphEventCode Code, const std::string& Source)
{
    GraphEvent event;
    event.code = Code;
    event.source = Source;
    return event;
}

namespace {

// The four core GStreamer domains get short names, which later tests such as domain == "stream"
// rely on; any other domain keeps its quark string, or becomes empty when it has none.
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
    // Climbs from Source through its parents, holding one reference at a time: the parent's
    // reference is taken before the child's is dropped, so the bin returned still carries the
    // reference held when the key matched. Passing the top of the graph without a match ends with
    // null.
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
        // A bin without a "Capture" pad has nothing downstream to end.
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

} // namespace

// Only the first DeviceLost for a device name is queued. A later one, from the bus or from
// DeviceWatch::check, returns here before its branch would be ended a second time.
void QueueEvent(EventQueue& Queue, GraphEvent Event, GstElement* DeviceBin)
{
    std::shared_ptr<GraphEventListener> listener;
    {
        std::lock_guard<std::mutex> lock(Queue.mutex);
        if (Event.code == GraphEventCode::DeviceLost && !Event.device.empty() &&
            !Queue.lostDevices.insert(Event.device).second)
            return;
        // Sequence numbers only grow, so renderFile can drop everything queued after a mark it
        // took.
        Queue.events.emplace_back(++Queue.sequence, std::move(Event));
        listener = Queue.listener.lock();
    }
    // Ending the branch runs on GStreamer's thread pool rather than on the thread that posted the
    // message.
    if (DeviceBin)
        gst_element_call_async(DeviceBin, EndDeviceBranch, nullptr, nullptr);
    // The listener is called after the lock is released, so it can take the queue's non-recursive
    // mutex without deadlocking.
    if (listener)
        listener->graphEventsPending();
}

GstBusSyncReply OnBusMessage(GstBus*, GstMessage* Message, gpointer Data) noexcept
{
    try {
        TakeOver(Data);
        // Data points to a heap-held shared_ptr, which keeps the queue alive while this handler
        // runs.
        auto& queue = **static_cast<std::shared_ptr<EventQueue>*>(Data);
        std::optional<GraphEvent> event;
        GstElement* deviceBin = nullptr; // a reference while set
        const std::string source = GST_MESSAGE_SRC_NAME(Message) ? GST_MESSAGE_SRC_NAME(Message) : "";
        switch (GST_MESSAGE_TYPE(Message)) {
        case GST_MESSAGE_EOS:
            event = EventOf(GraphEventCode::Complete, source);
            {
                std::lock_guard<std::mutex> lock(queue.mutex);
                // Setting ended and waking the waiters also ends a wait on errorArrived when the
                // stream completes.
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
            // deviceBin is non-null only when the failing element sits inside a capture device's
            // bin.
            e.code = ClassifyGraphError(e.domain, e.errorCode, e.systemError, deviceBin != nullptr);
            // A busy device is reported as in use and is never marked lost.
            if (deviceBin && e.code != GraphEventCode::DeviceInUse) {
                // What a lost device's elements say afterwards (the source's
                // "internal data stream error") is part of the same loss.
                const std::string device = ElementName(deviceBin);
                std::lock_guard<std::mutex> lock(queue.mutex);
                // Once a device is lost, every later error from its bin is also told as DeviceLost
                // with the same name, so QueueEvent drops it as a duplicate.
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
                // The first error is kept, unless it was a generic stream failure and a specific
                // one follows. For example, "internal data stream error" first and a decoder error
                // second leaves the decoder's error, and a third error changes nothing.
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
            // Only transitions produce events: 40 % starts buffering, 60 % adds nothing, and 100 %
            // ends it.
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
            // Only a lost device hands its bin on, so only that case ends a branch.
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

void DeviceWatch::check() noexcept
{
    try {
        GstState current = GST_STATE_NULL;
        // A timeout of zero reads the current state without waiting; a graph below PAUSED is not
        // checked.
        gst_element_get_state(pipeline, &current, nullptr, 0);
        if (current < GST_STATE_PAUSED)
            return;
        // Entries are copied under the lock so that device enumeration runs without holding it.
        // Only bins whose direct parent is the pipeline count as feeding it.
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
            // Each device class is enumerated at most once per check.
            if (!present.count(entry.deviceClass)) {
                auto& names = present[entry.deviceClass];
                for (const auto& device : EnumerateCaptureDevices(entry.deviceClass))
                    names.insert(device.displayName);
            }
            // A device counts as present when its display name is still enumerated.
            if (present[entry.deviceClass].count(entry.displayName))
                continue;
            GraphEvent event = EventOf(GraphEventCode::DeviceLost, entry.name);
            event.device = entry.name;
            // Told as a vanished V4L2 or ALSA device tells it.
            event.domain = "resource";
            event.errorCode = GST_RESOURCE_ERROR_NOT_FOUND;
            event.systemError = ENODEV;
            event.text = entry.friendlyName + " was removed";
            // Because event.device is set, later checks of the same missing device are dropped by
            // QueueEvent.
            QueueEvent(*events, std::move(event), entry.bin);
        }
    } catch (...) {
        logError(kLog, "the devices of a graph could not be looked for");
    }
}

} // namespace quorvid::platform::media
