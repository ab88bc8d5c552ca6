#include "platform/media/PipelineInternal.h"

namespace quorvid::platform::media {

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

} // namespace

BufferMoves::BufferMoves(GstElement* Pipeline)
    : moved_(std::make_shared<std::atomic<std::uint64_t>>(0)), started_(std::chrono::steady_clock::now()),
      lastMove_(started_)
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
        id = gst_pad_add_probe(pad.get(),
                               GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                               OnBufferMoved, counter, DropMoveCounter);
    }
}

BufferMoves::~BufferMoves()
{
    for (auto& [pad, id] : probes_)
        if (id)
            gst_pad_remove_probe(pad.get(), id);
}

bool BufferMoves::givenUp(int QuietMs)
{
    const auto now = std::chrono::steady_clock::now();
    if (const std::uint64_t count = moved_->load(std::memory_order_relaxed); count != seen_) {
        seen_ = count;
        lastMove_ = now;
    }
    return now - lastMove_ >= std::chrono::milliseconds(std::max(0, QuietMs)) ||
           now - started_ >= std::chrono::milliseconds(kLongestBusyWaitMs);
}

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

} // namespace quorvid::platform::media
