/*
 * Wraps one GStreamer element as a Filter whose Impl keeps two sets of pins under its mutex. The
 * `pins` list holds one Pin per pad now on the element, and `slots` holds one unbound Pin per
 * request-pad template, keyed by template name. `refresh` rebuilds both from the element.
 * `requestPin` and `bindSlot` turn a slot into a bound pin in place, and `releaseRequestPad` turns
 * it back. Device filters also expose pad-less mixer pins and lazily built, cached helpers: the
 * ALSA mixer, the stream config, the video controls and the crossbar. Property access goes through
 * the element's GObject param specs as text.
 */
#include "platform/media/PipelineInternal.h"

#include <gst/video/video-event.h>

namespace quorvid::platform::media {

// Wraps an existing pad in a new Pin that holds its own reference on the pad; a source pad becomes
// an Output pin, any other an Input pin.
std::shared_ptr<Pin> Filter::Impl::makePin(GstPad* Pad) const
{
    auto body = std::make_unique<Pin::Impl>();
    body->filter = self;
    body->pad = GST_PAD(gst_object_ref(Pad));
    body->direction = GST_PAD_IS_SRC(Pad) ? PinDirection::Output : PinDirection::Input;
    return std::make_shared<Pin>(std::move(body));
}

// Builds an unbound Pin for a request-pad template: it has no pad, only the template name, and it
// is what `requestPin` looks up in `slots`.
std::shared_ptr<Pin> Filter::Impl::makeSlot(GstPadTemplate* Template) const
{
    auto body = std::make_unique<Pin::Impl>();
    body->filter = self;
    body->templateName = GST_PAD_TEMPLATE_NAME_TEMPLATE(Template);
    body->direction =
        GST_PAD_TEMPLATE_DIRECTION(Template) == GST_PAD_SRC ? PinDirection::Output : PinDirection::Input;
    return std::make_shared<Pin>(std::move(body));
}

// Rebuilds `pins` from the element's current pads, reusing the Pin already held for a known pad so
// that shared pointers callers keep stay valid; pads gone from the element drop out. Every caller
// shown here holds `mutex` around this call.
void Filter::Impl::refresh() const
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
            // Drops the pad reference the iterator put into `item` before the next pad is fetched.
            g_value_reset(&item);
            break;
        }
        // The element's pads changed during iteration, so everything gathered is discarded and
        // iteration restarts from the first pad.
        case GST_ITERATOR_RESYNC:
            current.clear();
            gst_iterator_resync(iterator);
            break;
        // DONE and ERROR both end the loop; on ERROR the pins gathered so far still replace the
        // old list.
        default:
            done = true;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(iterator);
    pins = std::move(current);
    // Only request templates get slots. An existing slot is kept rather than rebuilt, so its Pin
    // object stays the same; when `fixedPadTaken` holds for the template name, the slot is removed
    // instead.
    for (GList* entry = gst_element_class_get_pad_template_list(GST_ELEMENT_GET_CLASS(element)); entry;
         entry = entry->next) {
        auto* templ = GST_PAD_TEMPLATE(entry->data);
        const char* padName = GST_PAD_TEMPLATE_NAME_TEMPLATE(templ);
        if (GST_PAD_TEMPLATE_PRESENCE(templ) != GST_PAD_REQUEST)
            continue;
        if (fixedPadTaken(padName))
            slots.erase(padName);
        else if (!slots.count(padName))
            slots[padName] = makeSlot(templ);
    }
}

// Binds the pad to the same Pin object and moves it from `slots` into `pins`. The template name is
// copied first because it is cleared on the pin. A repeatable template that still exists gets a
// fresh slot; otherwise the slot is erased. This takes `mutex` itself, so callers must not hold
// it.
void Filter::Impl::bindSlot(const std::shared_ptr<Pin>& Slot, GstPad* Pad) const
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

// Searches the known pins first and refreshes only on a miss. It returns nullptr when the pad is
// not on the element even after the refresh.
std::shared_ptr<Pin> Filter::Impl::pinOf(GstPad* Pad) const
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

// Acts only on pads made from a request template; other pads are left alone. The template
// reference is dropped as soon as its name is copied.
void Filter::Impl::releaseRequestPad(GstPad* Pad) const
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
    // Called while `mutex` is not held. The pad is released even when no Pin wraps it, but then no
    // slot is restored.
    gst_element_release_request_pad(element, Pad);
    if (!pin)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    auto& body = pin->impl();
    // The Pin goes back into `slots` under its template name without its pad, so a later
    // `requestPin` hands out this same object again; any slot already there for that name is
    // replaced.
    gst_object_unref(body.pad);
    body.pad = nullptr;
    body.templateName = templateName;
    slots[templateName] = pin;
}

// Tries only once: `mixerOpened` is set before any check, so a non-device filter, a provider
// device or a failed open yields the same cached result, possibly null, on every later call.
std::shared_ptr<AlsaMixer> Filter::Impl::openMixer() const
{
    if (mixerOpened)
        return mixer;
    mixerOpened = true;
    // A provider's sound device has no ALSA card behind it.
    if (!device || device->deviceClass != DeviceClass::AudioCapture || ProviderOf(*device))
        return nullptr;
    // "hw:CARD=X,DEV=n" -> the card's mixer "hw:CARD=X".
    std::string card = device->devicePath;
    // A path without a comma is used whole as the card name.
    if (const auto comma = card.find(','); comma != std::string::npos)
        card.resize(comma);
    mixer = std::shared_ptr<AlsaMixer>(AlsaMixer::open(card));
    return mixer;
}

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
    // Returns false when there is no element; otherwise it returns whether the element handled the
    // event.
    return impl_->element && gst_element_send_event(impl_->element, event);
}

bool Filter::inGraph() const
{
    // A filter counts as in a graph only while it has not been removed and its graph's Core still
    // exists.
    return !impl_->removed && !impl_->graph.expired();
}

std::vector<std::shared_ptr<Pin>> Filter::pins() const
{
    auto& body = *impl_;
    // Mixer pins are made once, on the first call for a Device filter, outside the lock. There is
    // one Input pin per mixer element with a capture switch or capture volume, and it carries only
    // a mixer name, never a pad.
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
    // The result holds pad pins first, then request slots, then mixer pins.
    std::vector<std::shared_ptr<Pin>> all = body.pins;
    for (const auto& [name, slot] : body.slots)
        all.push_back(slot);
    all.insert(all.end(), body.mixerPins.begin(), body.mixerPins.end());
    return all;
}

std::shared_ptr<Pin> Filter::findPin(const std::string& Name) const
{
    // Goes through `pins()`, so each lookup refreshes the pad list; the first pin with the name
    // wins.
    for (auto& pin : pins())
        if (pin->name() == Name)
            return pin;
    return nullptr;
}

// Fails, with the reason in `Error` when that is given, if the filter is not in a graph, has no
// slot for the template after a refresh, or the element refuses the pad.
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
    // `bindSlot` took its own reference, so the one returned by the request is dropped.
    gst_object_unref(pad);
    return slot;
}

bool Filter::supportsStreamControl() const
{
    const auto all = pins();
    // Slots and mixer pins count too, not only pins with pads.
    return std::any_of(all.begin(), all.end(), [](const auto& pin) { return pin->supportsStreamControl(); });
}

// Parses the text against the property's param spec, for example an enum nick or a number. When
// the property is missing or not writable, or the text does not parse, it logs a warning, sets
// nothing and returns false.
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
    // String values are returned as they are, with a null string as empty; other types are
    // serialized. When serialization fails, the result stays empty.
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

// Reads the element's pointer property "control-interface", takes the block's first word as a
// query function and calls it with the block and `Iid`. It yields nullptr when `Iid` is null, the
// property is missing, unreadable or not a pointer, or the block or its function is null.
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
    // Only Device filters have a stream config; it is built once under the lock and cached.
    if (body.role != Impl::Role::Device)
        return nullptr;
    std::lock_guard<std::mutex> lock(body.mutex);
    if (body.streamConfig)
        return body.streamConfig;
    const auto source = ShareElement(body.deviceSource);
    const auto config = ShareElement(body.configFilter);
    StreamConfig::Hooks hooks;
    // If the source is in the NULL state, it is set to READY for the query and back to NULL
    // afterwards; a source already past NULL is left as it is. Failing to reach READY gives empty
    // text.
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
    // Reports the caps negotiated now on the config element's source pad.
    hooks.currentCaps = [config]() -> std::string {
        Ref<GstPad> pad(gst_element_get_static_pad(config.get(), "src"));
        CapsRef caps(pad ? gst_pad_get_current_caps(pad.get()) : nullptr);
        return CapsToText(caps.get());
    };
    // Returns false when the text does not parse as caps; otherwise it sets the caps as the config
    // element's `caps` property.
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
    // Controls are opened once, only for a VideoCapture device; for any other filter this returns
    // null without marking anything as opened.
    if (!body.controlsOpened && body.device && body.device->deviceClass == DeviceClass::VideoCapture) {
        body.controlsOpened = true;
        body.controls = std::shared_ptr<VideoDeviceControls>(OpenVideoDeviceControls(*body.device));
    }
    return body.controls;
}

std::shared_ptr<Crossbar> Filter::crossbar() const
{
    // Called before this method takes `mutex`, because `videoControls` locks the same
    // non-recursive mutex.
    auto controls = videoControls();
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // The crossbar is made only once controls exist; while they are null, a later call can still
    // make it.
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

} // namespace quorvid::platform::media
