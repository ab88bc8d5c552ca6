#include "platform/media/PipelineInternal.h"

namespace quorvid::platform::media {

namespace {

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

} // namespace quorvid::platform::media
