/*
 * Carries buffers, caps and segments from a GStreamer streaming thread into a user callback as
 * TappedFrame values through a shared FrameState. Data reaches it two ways: an appsink's
 * new-sample callback (`addFrameSink`) or a pad probe on a pin (`tapFrames`). Each path gives
 * GStreamer a heap FrameStateHolder that `DeleteFrameState` frees when the callback or probe is
 * dropped. FrameTap owns the probe: destroying it removes the probe and clears `active` under the
 * state's mutex, so no callback runs afterwards. TakeOver and HandOver mark the points where data
 * passes between threads.
 */
#include "platform/media/PipelineInternal.h"

#include <gst/app/gstappsink.h>

namespace quorvid::platform::media {

// Times are converted with To100ns. `stopTime` is set only when `startTime` is non-negative and
// the duration is valid, media offsets only when valid, and `runningTime` only when both a segment
// and a valid PTS exist. A buffer that cannot be mapped is dropped without a callback or count.
void FrameState::deliver(GstBuffer* Buffer)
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
        // The callback runs under `mutex`, and only while the state is active and has a callback;
        // `frames` counts each call, including one that throws. `frame.data` is valid only during
        // the call, because the buffer is unmapped right after.
        if (active && callback) {
            // Points at the caps kept in the state, or is null before any caps have arrived.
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
    // The HandOver calls go in reverse order of the TakeOver calls above.
    HandOver(map.data);
    gst_buffer_unmap(Buffer, &map);
    HandOver(Buffer);
}

// Taking and dropping the lock waits for a callback still running in `deliver`. Deleting the
// holder drops only this copy of the shared pointer, so FrameState lives on while a FrameTap still
// holds it.
void DeleteFrameState(gpointer Data)
{
    auto* holder = static_cast<FrameStateHolder*>(Data);
    {
        std::lock_guard<std::mutex> lock((*holder)->mutex); // after the last callback
    }
    delete holder;
}

// Buffers and each buffer of a list, in order, are delivered; caps and segment events update the
// state, and other events are ignored. It always returns OK, so data passes on unchanged, and
// exceptions are only logged.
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

// Caps and segment are taken from every sample before its buffer is delivered. A null sample ends
// the stream with EOS; exceptions are logged, and OK is returned.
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

struct FrameTap::Impl {
    GstPad* pad = nullptr;
    gulong probe = 0;
    FrameStateHolder state;
    // Removes the probe first, then marks the state inactive so a delivery already past the probe
    // makes no callback, and last drops the pad reference.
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
    // Counts callback calls, not buffers dropped for a failed map.
    return impl_->state->frames.load();
}

// Each accepted type becomes a caps string, and all are joined with "; " into one `caps` property.
// An empty list leaves caps unset, and the first type with no caps fails before any element is
// made.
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
    // With `sync` false, samples are handed on as they arrive, not held to the clock. Signals are
    // off because the callbacks below are used instead.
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
    // The appsink owns the holder from here and frees it through `DeleteFrameState`.
    gst_app_sink_set_callbacks(GST_APP_SINK(filter->impl().element), &callbacks, holder, DeleteFrameState);
    filter->impl().role = Filter::Impl::Role::FrameSink;
    return filter;
}

std::unique_ptr<FrameTap> Graph::tapFrames(const std::shared_ptr<Pin>& Out, FrameCallback Callback,
                                           std::string* Error)
{
    // Only a pin with a pad can be tapped; slots and mixer pins are refused.
    if (!Out || !Out->impl().pad) {
        if (Error)
            *Error = "frames are tapped on a pin with a pad";
        return nullptr;
    }
    auto body = std::make_unique<FrameTap::Impl>();
    body->state = std::make_shared<FrameState>();
    body->state->callback = std::move(Callback);
    body->pad = GST_PAD(gst_object_ref(Out->impl().pad));
    // The caps and sticky segment already on the pad are copied in, so the first buffers after the
    // probe is added have them.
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
    // Frames arrive only while the returned FrameTap lives.
    return std::make_unique<FrameTap>(std::move(body));
}

} // namespace quorvid::platform::media
