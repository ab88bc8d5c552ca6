/*
 * Wraps a GStreamer pipeline as a Graph. Filters come from a factory name, a class identifier, an
 * existing element or a capture device, and the graph moves between stopped, ready, paused and
 * running. Shared state lives in a Core reached through a shared pointer: the pipeline, the filter
 * list, the event queue and the device watch. The bus sync handler and pad probes feed the event
 * queue; takeEvents drains it, and endStreams waits on its condition variable. Times cross this
 * interface in 100 ns units, and positions are converted from nanoseconds by dividing by 100.
 */
#include "platform/media/PipelineInternal.h"

namespace quorvid::platform::media {

Graph::Graph(std::shared_ptr<Core> Body) : core_(std::move(Body)) {}

Graph::~Graph() = default;

std::unique_ptr<Graph> Graph::create(const std::string& Name, std::string* Error)
{
    // The reason stays empty when initialisation succeeded but RegisterMediaElements failed, which
    // is why a fallback message is used.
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
    // Sinks the floating reference so that the core holds a real reference to the pipeline.
    gst_object_ref_sink(core->pipeline);
    GstBus* bus = gst_element_get_bus(core->pipeline);
    // The handler gets its own heap copy of the shared pointer, so the event queue stays alive for
    // bus messages even after the Core is gone. The destroy notify below deletes that copy.
    auto* handlerData = new std::shared_ptr<EventQueue>(core->events);
    HandOver(handlerData);
    gst_bus_set_sync_handler(bus, OnBusMessage, handlerData, [](gpointer data) {
        auto* holder = static_cast<std::shared_ptr<EventQueue>*>(data);
        {
            // Locking and unlocking once waits for any handler call that still holds the queue's
            // mutex, and only then frees the holder.
            std::lock_guard<std::mutex> lock((*holder)->mutex); // after the last message
        }
        delete holder;
    });
    // gst_element_get_bus returns a new reference. Dropping it leaves the sync handler set on the
    // bus.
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
    // Every failure writes its reason to *Error (when given) and logs it with the graph's name.
    const auto fail = [&](const std::string& Why) -> std::shared_ptr<Filter> {
        if (Error)
            *Error = Why;
        logWarning(kLog, core_->name + ": " + Why);
        return nullptr;
    };
    std::string factory = Kind;
    Properties settings;
    // A Kind that starts with '{' is taken as a class identifier and must match a ClassTable
    // entry, which supplies the factory and preset settings. Text that does not parse as a GUID
    // gives nullopt, so no entry matches it.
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
    // The caller's settings come after the table's and are applied in order, so for the same
    // property the caller's value is set last and wins.
    settings.insert(settings.end(), Settings.begin(), Settings.end());
    if (factory.empty())
        return fail("no filter kind given");
    if (Name.empty())
        return fail("a filter needs a name");
    // Names must be unique in the graph; this is checked before any element is made.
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
    // Each value is parsed from text against the property's type, such as "true" for a boolean. An
    // unknown, read-only or unparsable property releases the element and fails the whole call.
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
    // The bin takes its own reference, and the local one is dropped once adopt has wrapped the
    // element.
    if (!gst_bin_add(GST_BIN(core_->pipeline), element)) {
        gst_object_unref(element);
        return fail("the graph refused " + Name);
    }
    auto filter = core_->adopt(element, factory);
    gst_object_unref(element);
    // A filter added to a graph that is already past NULL is brought to the pipeline's state;
    // otherwise it would sit in NULL next to streaming neighbours.
    if (core_->running() || GST_STATE(core_->pipeline) > GST_STATE_NULL)
        gst_element_sync_state_with_parent(filter->impl().element);
    return filter;
}

std::shared_ptr<Filter> Graph::addFilter(const Guid& ClassId, const std::string& Name, std::string* Error)
{
    // Turns the identifier into braced text so that the string overload takes the class-table
    // path.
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
    // The element arrives as void*, so its type is checked before the cast.
    if (!Element || !GST_IS_ELEMENT(Element))
        return fail("no element given for " + Name);
    if (Name.empty())
        return fail("a filter needs a name");
    if (core_->nameTaken(Name))
        return fail("a filter named \"" + Name + "\" is already in the graph");
    GstElement* element = GST_ELEMENT(Element);
    // An element that already has a parent cannot be added to another bin.
    if (GST_OBJECT_PARENT(element))
        return fail(Name + " is already in a graph");
    // A temporary reference keeps the element alive across renaming, adding and adopt; it is
    // dropped once the bin holds the element.
    gst_object_ref(element);
    if (!gst_object_set_name(GST_OBJECT(element), Name.c_str()) ||
        !gst_bin_add(GST_BIN(core_->pipeline), element)) {
        gst_object_unref(element);
        return fail("the graph refused " + Name);
    }
    GstElementFactory* made = gst_element_get_factory(element);
    // The factory name is empty for an element that no factory made.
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
    // The device filter is a bin named Name. It holds the source, any elements a provider adds,
    // and a capsfilter whose src pad becomes the bin's "Capture" ghost pin.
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
            // Ref-sinking and then unreffing frees the source, which is still floating and belongs
            // to no bin yet.
            gst_object_unref(gst_object_ref_sink(source));
            return fail(Device.sourceFactory + " takes no \"" + value + "\" for " + property);
        }
    }
    GstElement* config = gst_element_factory_make("capsfilter", nullptr);
    GstElement* bin = gst_bin_new(Name.c_str());
    gst_bin_add_many(GST_BIN(bin), source, config, nullptr);
    GstElement* head = source;
    // A provider can put elements between the source and the capsfilter and returns the last of
    // them to link. Without a provider, the source links straight to the capsfilter; a null return
    // fails the whole device.
    if (auto provider = ProviderOf(Device))
        head = static_cast<GstElement*>(provider->extendSource(bin, source, Device));
    if (!head) {
        gst_object_unref(gst_object_ref_sink(bin));
        return fail("the elements behind the source of " + Device.friendlyName + " cannot be built");
    }
    gst_element_link(head, config);
    Ref<GstPad> out(gst_element_get_static_pad(config, "src"));
    GstPad* capture = gst_ghost_pad_new("Capture", out.get());
    // The pin category is stored on the ghost pad, and the capture-device mark on the bin, as
    // plain object data.
    g_object_set_data(G_OBJECT(capture), kPinCategoryKey, GINT_TO_POINTER(kPinCategoryCapture));
    // The ghost pad is activated before it is added, because it may join a pipeline that is
    // already running.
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
    // One device watch serves every device filter of the graph and is made with the first of them.
    // Each entry holds its own reference to the bin.
    if (!core_->deviceWatch)
        core_->deviceWatch = std::make_shared<DeviceWatch>(core_->pipeline, core_->events);
    {
        std::lock_guard<std::mutex> lock(core_->deviceWatch->mutex);
        core_->deviceWatch->entries.push_back({Name, Device.deviceClass, Device.displayName,
                                               Device.friendlyName, GST_ELEMENT(gst_object_ref(bin))});
    }
    // The monitor's callback holds only a weak pointer, so a change notice that arrives after the
    // watch is gone does nothing.
    if (!core_->deviceMonitor)
        core_->deviceMonitor =
            std::make_unique<DeviceChangeMonitor>([watch = std::weak_ptr<DeviceWatch>(core_->deviceWatch)] {
                if (auto alive = watch.lock())
                    alive->check();
            });
    // The bin is brought to the pipeline's state when that state is past NULL.
    if (GST_STATE(core_->pipeline) > GST_STATE_NULL)
        gst_element_sync_state_with_parent(bin);
    return filter;
}

std::shared_ptr<Filter> Graph::findFilter(const std::string& Name) const
{
    // The recursive mutex guards the filter list; filters() returns a copy taken under the lock.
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
    // Only a filter of this graph that has not already been removed is passed on to removeNow.
    if (!Victim || Victim->impl().graph.lock() != core_ || Victim->impl().removed)
        return false;
    return core_->removeNow(Victim, {}, 5000);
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
    // The state change runs with a timeout of 0. Clearing the lost devices and the ended flag
    // means a restarted graph carries no stale end of stream or lost device.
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
        // The last error is cleared so that only errors after this end of stream count against it.
        core_->events->lastError.clear();
        core_->events->lastErrorGeneric = false;
    }
    // Every source element, inside bins too: a bin whose source child came
    // after the bin was added is not flagged as a source, so sending to the
    // pipeline would miss it.
    int sent = 0;
    WalkBinElements(GST_BIN(core_->pipeline), [&](GstElement* element) {
        // Only leaf elements that are flagged as sources and have no sink pads get the EOS; sent
        // counts those that accepted it.
        if (!GST_IS_BIN(element) && GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SOURCE) &&
            element->numsinkpads == 0)
            sent += gst_element_send_event(element, gst_event_new_eos()) ? 1 : 0;
        return true;
    });
    // When no source took the event nothing can end, so the call fails at once.
    if (sent == 0) {
        result.error = "the sources refused the end of stream";
        return result;
    }
    // Encoders hand over what they still hold only now, and on a busy
    // machine that can take long: what reaches the writers is the end of the
    // recording, so the wait goes on while buffers still move.
    BufferMoves moves(core_->pipeline);
    std::unique_lock<std::mutex> lock(core_->events->mutex);
    // The wait stops on end of stream or on any error. Each round waits at most 50 ms between
    // checks of givenUp, which by its message gives up after QuietMs ms with nothing moving.
    const auto over = [&] { return core_->events->ended || !core_->events->lastError.empty(); };
    bool done = over();
    while (!done && !moves.givenUp(QuietMs))
        done = core_->events->errorArrived.wait_for(lock, std::chrono::milliseconds(50), over);
    if (core_->events->ended) {
        result.ok = true;
        return result;
    }
    // timedOut is set only when neither end nor error arrived. An error that arrived is reported
    // with timedOut false.
    result.timedOut = !done;
    result.error = done ? core_->events->lastError
                        : "the streams did not end, nothing moving for " + std::to_string(QuietMs) + " ms";
    return result;
}

GraphState Graph::state() const
{
    GstState current = GST_STATE_NULL;
    // A zero timeout reads the current state without waiting for a pending change; any state not
    // listed counts as Stopped.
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
    // Returns nullopt when the pipeline has no clock.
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
    // Running time is the clock minus the base time, and a clock behind the base gives 0. With a
    // clock of 2,000,000,000 ns and a base of 500,000,000 ns, 1,500,000,000 ns goes to To100ns.
    return now >= base ? To100ns(now - base) : 0;
}

void Graph::setEventListener(std::weak_ptr<GraphEventListener> Listener)
{
    std::lock_guard<std::mutex> lock(core_->events->mutex);
    core_->events->listener = std::move(Listener);
}

// Moves every queued event out and empties the queue, so each event is taken once.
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

// One size probe's state: the queue to report to, the source's name, and the last size seen, where
// width 0 means no size yet.
struct SizeWatch {
    std::shared_ptr<EventQueue> events;
    std::string source;
    int width = 0; // streaming thread only
    int height = 0;
};

// noexcept with a catch-all because this runs as a C callback on the streaming thread, where an
// exception must not escape.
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
        // The first size is only recorded; a later caps event with a different size queues
        // VideoSizeChanged. For example, 640x480 then 1280x720 reports 1280x720, while 640x480
        // again reports nothing.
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
    // The source is named after the pin's filter, or after the pin when it has none. Caps already
    // negotiated seed the size, so the first later change is reported.
    auto* watch = new SizeWatch{core_->events, In->filter() ? In->filter()->name() : In->name()};
    if (CapsRef current(gst_pad_get_current_caps(In->impl().pad)); current) {
        if (const GstStructure* structure = gst_caps_get_structure(current.get(), 0)) {
            gst_structure_get_int(structure, "width", &watch->width);
            gst_structure_get_int(structure, "height", &watch->height);
        }
    }
    HandOver(watch);
    // The probe owns the watch, and the destroy notify deletes it when the probe goes.
    gst_pad_add_probe(In->impl().pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnDisplayCaps, watch,
                      [](gpointer Data) { delete static_cast<SizeWatch*>(Data); });
    return true;
}

std::optional<std::int64_t> Graph::position() const
{
    gint64 now = 0;
    if (!gst_element_query_position(core_->pipeline, GST_FORMAT_TIME, &now) || now < 0)
        return std::nullopt;
    // Nanoseconds become 100 ns units: 1 s, which is 1,000,000,000 ns, gives 10,000,000.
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
    // Reports FALSE when no element answered the seeking query.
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
    // Position is in 100 ns units, so multiplying by 100 gives nanoseconds. The seek flushes and
    // asks for an exact position.
    if (!gst_element_seek_simple(core_->pipeline, GST_FORMAT_TIME,
                                 GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                 GstClockTime(Position) * 100))
        return fail("the graph cannot be positioned");
    // A flushing seek prerolls again; the position holds once that is done.
    GstState current = GST_STATE_NULL;
    // Waits up to TimeoutMs (a negative value counts as 0) for the preroll. Only an outright
    // failure fails; a change still in progress returns true.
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
    // Asks for Frames buffers at rate 1.0 with a flush. Success means only that a sink accepted
    // the step, not that the step has finished.
    if (!gst_element_send_event(core_->pipeline,
                                gst_event_new_step(GST_FORMAT_BUFFERS, guint64(Frames), 1.0, TRUE, FALSE)))
        return fail("no sink of the graph takes a step");
    return true;
}

} // namespace quorvid::platform::media
