/*
 * Opens a local file or a network URL as a render filter. A uridecodebin sits inside a bin named
 * after the filter. The first raw video and audio streams are exposed as "Video" and "Audio" ghost
 * pads behind converters. Those streams stay blocked until release, and any other stream goes to a
 * fakesink. renderFile validates the input and adds the bin to the pipeline. It then pauses the
 * pipeline under a time-out and an error watch, and undoes everything on failure. setRenderedSpan
 * can seek the file only while its streams are still blocked, before release.
 */
#include "platform/media/PipelineInternal.h"

namespace quorvid::platform::media {

namespace {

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

} // namespace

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
        // A relative path is made absolute against the current directory. If that fails the path
        // is empty, and the status check below reports it as not found.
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

// Raw video gets videoconvert and videoscale, and raw audio gets audioconvert and audioresample.
// Pad feeds the first element, and the second element's src pad is returned as the ghost's target.
// Any other media, or a missing element factory, returns Pad itself, so the ghost targets the
// decoder directly.
GstPad* RenderState::convertersBehind(GstPad* Pad, const std::string& Media, const char* Name)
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
    // The first converter's sink pad is recorded under Name so that a later stream of the same
    // kind can be linked into the same chain.
    entries.emplace_back(Name, Ref<GstPad>(GST_PAD(gst_object_ref(entry.get()))));
    GstPad* out = gst_element_get_static_pad(second, "src");
    // The pointer stays usable after the unref because the element still holds its pad.
    gst_object_unref(out); // the element keeps it
    return out;
}

GstPad* RenderState::entryOf(const char* Name)
{
    for (auto& [name, pad] : entries)
        if (name == Name)
            return pad.get();
    return nullptr;
}

void RenderState::sinkInside(GstPad* Pad)
{
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (!sink)
        return;
    // With async off, this sink does not hold back the pipeline's pause.
    g_object_set(sink, "sync", TRUE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(bin), sink);
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(Pad, sinkPad);
    gst_object_unref(sinkPad);
    gst_element_sync_state_with_parent(sink);
}

// The media type comes from the current caps, or from a caps query when none are set yet. Only a
// "video/" or "audio/" prefix names a pin.
void RenderState::padAdded(GstPad* Pad)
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
    // The first stream of a kind gets its ghost pin. Until release, the decoder pad is blocked so
    // data waits there, and a later seek can start from it.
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

// Runs once and later calls do nothing. Each pin that nothing outside links to is removed, and its
// stream is redirected to a fakesink so it is not left waiting. All block probes are then removed,
// which lets the streams flow.
void RenderState::release()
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

void OnDecodedPad(GstElement*, GstPad* Pad, gpointer Data) noexcept
{
    try {
        // Data points to a heap-held shared_ptr, so the render state outlives the signal's
        // connection.
        TakeOver(Data);
        (*static_cast<std::shared_ptr<RenderState>*>(Data))->padAdded(Pad);
    } catch (...) {
        logError(kLog, "a decoded stream could not be joined to its pin");
    }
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
    // Checks run in order: URI, name, then uniqueness. A bad path is reported before a missing
    // name.
    if (Name.empty())
        return fail("a filter needs a name");
    if (core_->nameTaken(Name))
        return fail("a filter named \"" + Name + "\" is already in the graph");
    GstElement* decoder = gst_element_factory_make("uridecodebin", nullptr);
    if (!decoder)
        return fail("the element uridecodebin is missing from this GStreamer installation");
    g_object_set(decoder, "uri", uri->c_str(), nullptr);
    // Setup sees the decoder after its URI is set and before it joins the bin.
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
                // Taking the mutex briefly waits out any padAdded still holding it before the
                // holder is deleted.
                std::lock_guard<std::mutex> lock((*holder)->mutex);
            }
            delete holder;
        },
        GConnectFlags(0));
    // The floating reference is sunk so the bin stays valid through adopt. The unref below leaves
    // it held by the pipeline and the filter.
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
        // Every event with a sequence above mark was queued during this opening.
        mark = core_->events->sequence;
    }
    // Undo stops the bin, removes the filter, and returns the pipeline to its earlier state.
    // Events queued since mark are erased, so the opening's errors reach the caller only as Why.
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
        // The error is cleared first so that only this opening's errors end the wait.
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
        // Waits up to 500 ms for a specific error, which replaces a generic one such as "internal
        // data stream error".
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
    // A file that paused but exposed neither pin is also undone.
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
    // Times are in units of 100 ns: Start 10,000,000 becomes 1,000,000,000 ns, or 1 s. -1 means
    // the clip's start or end.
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
        // After release the streams have flowed past the blocks, so there is no waiting position
        // left to seek from.
        if (render->released)
            return fail("the file's streams have started");
        // The first pad that still has a probe is taken, and a reference is held outside the lock.
        for (const auto& [blocked, id] : render->blocks)
            if (id) {
                pad.reset(GST_PAD(gst_object_ref(blocked.get())));
                break;
            }
    }
    if (!pad)
        return fail("the file has no stream to position");
    gint64 length = -1;
    // The duration is compared in nanoseconds. An unknown duration skips the check.
    if (gst_pad_query_duration(pad.get(), GST_FORMAT_TIME, &length) && length >= 0 &&
        GstClockTime(Start) * 100 >= GstClockTime(length))
        return fail("the start time " + std::to_string(Start) + " is past the clip's end at " +
                    std::to_string(length / 100));
    // A flushing, accurate seek starts the stream at Start exactly. A Stop of -1 leaves the end
    // unset.
    GstEvent* seek = gst_event_new_seek(
        1.0, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), GST_SEEK_TYPE_SET,
        gint64(Start) * 100, Stop == -1 ? GST_SEEK_TYPE_NONE : GST_SEEK_TYPE_SET,
        Stop == -1 ? gint64(GST_CLOCK_TIME_NONE) : gint64(Stop) * 100);
    if (!gst_pad_send_event(pad.get(), seek))
        return fail("the clip cannot be positioned");
    return true;
}

} // namespace quorvid::platform::media
