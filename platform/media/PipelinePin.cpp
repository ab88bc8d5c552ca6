/*
 * Implements Pin's public methods. Most answers come from the wrapped pad. A free request pin or a
 * mixer input has no pad, so it answers from its template or mixer name instead. Anything that
 * needs the graph reaches it through weak pointers from the pin to its filter and from the filter
 * to its graph. That covers following a link, unlinking and sending stream-window events. Such
 * calls return empty or false once either owner is gone. Stream control works on a valve element
 * stored on the pad as object data.
 */
#include "platform/media/PipelineInternal.h"

namespace quorvid::platform::media {

Pin::Pin(std::unique_ptr<Impl> Body) : impl_(std::move(Body)) {}
Pin::~Pin() = default;

std::string Pin::name() const
{
    if (impl_->pad)
        return PadName(impl_->pad);
    // A mixer input's name takes precedence over the template name. A pin with neither has an
    // empty name.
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
    // The category is kept on the pad as an integer. Values other than the two known categories
    // give None.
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
    // followLink passes over link elements such as a typed link's caps filter or a branch queue.
    // The far pad therefore belongs to another filter of the graph.
    Ref<GstPad> far = graph->followLink(impl_->pad);
    if (!far)
        return nullptr;
    Ref<GstElement> farOwner(gst_pad_get_parent_element(far.get()));
    // A far pad whose element the graph does not wrap gives no pin.
    auto filter = farOwner ? graph->filterOf(farOwner.get()) : nullptr;
    return filter ? filter->impl().pinOf(far.get()) : nullptr;
}

// What a pin can carry: its pad's caps query, or a free pin's template.
CapsRef OfferedCapsOf(const Pin::Impl& Body)
{
    // A real pad is asked for its caps, which take its peer and current state into account. A free
    // pin only has its template's caps.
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
    // Negotiated caps win. Without them, an unlinked pad has no connection type.
    if (CapsRef current(gst_pad_get_current_caps(impl_->pad)); current)
        return MediaTypeOfCaps(current.get());
    if (!gst_pad_is_linked(impl_->pad))
        return std::nullopt;
    CapsRef own(gst_pad_query_caps(impl_->pad, nullptr));
    // The peer is asked for caps filtered by this pad's own, giving what both sides could agree
    // on.
    CapsRef both(gst_pad_peer_query_caps(impl_->pad, own.get()));
    if (!both || gst_caps_is_empty(both.get()) || gst_caps_is_any(both.get()))
        return std::nullopt;
    // A picture size neither side has settled yet (a decoder's, before it
    // decodes) is unknown, not the smallest one fixating would pick.
    const GstStructure* first = gst_caps_get_structure(both.get(), 0);
    // A width or height given as a range or list counts as open. For example, width [1, 4096]
    // would fixate to 1.
    const bool sizeOpen = gst_structure_has_field(first, "width") &&
                          (!gst_structure_has_field_typed(first, "width", G_TYPE_INT) ||
                           !gst_structure_has_field_typed(first, "height", G_TYPE_INT));
    // gst_caps_fixate takes ownership of the caps, hence release.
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
    // Waits up to 5000 ms for a gap between buffers in a running graph.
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
    // Held weakly so that a window finishing after the graph is gone does nothing instead of
    // keeping the queue alive.
    std::weak_ptr<EventQueue> events = graph->events;
    const std::string source = owner->name();
    StreamWindow window;
    window.start = Start;
    window.stop = Stop;
    window.startCookie = StartCookie;
    window.stopCookie = StopCookie;
    window.sendExtra = SendExtra;
    // Each start or stop of the window becomes a StreamControlStarted or StreamControlStopped
    // event. The event carries the filter's name and the cookie given for that edge.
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

} // namespace quorvid::platform::media
