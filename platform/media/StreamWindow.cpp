/*
 * Runs a per-buffer state machine that turns a scheduled window into pass or hold decisions, and
 * attaches it to a valve through a buffer probe on the valve's input pad. The probe reads each
 * buffer's running time from the pad's sticky segment and asks the gate. It writes the answer into
 * the valve's "drop" before the buffer goes on, then calls the owner's notifier outside the lock.
 * ScheduleStreamWindow creates the pad's holder and probe on first use and replaces the window on
 * later calls. SetValveRunning clears the window, so the probe stops touching "drop" and the
 * caller's setting stays.
 */
#include "platform/media/StreamWindow.h"

#include <memory>
#include <utility>

#include <gst/gst.h>

#include "platform/log/Log.h"
#include "platform/media/HandOver.h"

namespace quorvid::platform::media {

namespace {
const LogCategory kLog("media.streamwindow");
constexpr const char* kGateKey = "quorvid-stream-window";
} // namespace

// --- the decision --------------------------------------------------------------------------

void StreamWindowGate::schedule(const StreamWindow& Window)
{
    // Every schedule restarts from Waiting, even from Open or Closed, so a new window reports its
    // start and stop cookies again.
    window_ = Window;
    phase_ = Phase::Waiting;
}

void StreamWindowGate::clear()
{
    phase_ = Phase::None;
}

// Trace with start 100 and stop 200: a buffer at 50 is held; at 150 the window opens, reports the
// start cookie and passes; at 250 it closes, reports the stop cookie and passes only with
// sendExtra. A first buffer at 250 opens and closes the window in one call, reports both cookies
// and is held.
StreamWindowGate::Step StreamWindowGate::onBuffer(std::optional<std::int64_t> RunningTime)
{
    Step step;
    switch (phase_) {
    case Phase::None:
        return step;
    case Phase::Closed:
        step.pass = false;
        return step;
    case Phase::Waiting:
        // A buffer with no time is held while the window has not opened, since the start cannot be
        // checked against it.
        if (!RunningTime || *RunningTime < window_.start) {
            step.pass = false;
            return step;
        }
        phase_ = Phase::Open;
        step.started = window_.startCookie;
        [[fallthrough]];
    case Phase::Open:
        // A buffer with no time inside the window passes, as it cannot show that the stop has
        // come.
        if (RunningTime && *RunningTime >= window_.stop) {
            phase_ = Phase::Closed;
            step.stopped = window_.stopCookie;
            // A window passed over between two buffers lets none through.
            step.pass = window_.sendExtra && !step.started;
            return step;
        }
        step.pass = true;
        return step;
    }
    return step;
}

// --- in front of a valve ----------------------------------------------------------------------

namespace {

// Lives as data of the valve's input pad, so it goes with the pad and the
// probe that uses it.
struct GateHolder {
    std::mutex mutex;
    StreamWindowGate gate;
    StreamWindowNotify notify;
    GstElement* valve = nullptr; // the pad's parent; outlives the pad's data
};

std::optional<std::int64_t> RunningTimeOf(GstPad* Pad, GstBuffer* Buffer)
{
    if (!Buffer)
        return std::nullopt;
    TakeOver(Buffer); // its stamps may have been set in our code on another thread
    if (!GST_BUFFER_PTS_IS_VALID(Buffer))
        return std::nullopt;
    GstEvent* segmentEvent = gst_pad_get_sticky_event(Pad, GST_EVENT_SEGMENT, 0);
    if (!segmentEvent)
        return std::nullopt;
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(segmentEvent, &segment);
    std::optional<std::int64_t> time;
    if (segment && segment->format == GST_FORMAT_TIME) {
        const guint64 running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(Buffer));
        // A PTS outside the segment gives GST_CLOCK_TIME_NONE and so no time; otherwise
        // nanoseconds become 100 ns units, so 1,000,000 ns gives 10,000.
        if (running != GST_CLOCK_TIME_NONE)
            time = std::int64_t(running / 100);
    }
    gst_event_unref(segmentEvent);
    return time;
}

GstPadProbeReturn OnBufferAtValve(GstPad* Pad, GstPadProbeInfo* Info, gpointer Data) noexcept
{
    try {
        TakeOver(Data);
        auto& holder = *static_cast<GateHolder*>(Data);
        GstBuffer* buffer = nullptr;
        // For a buffer list, the first buffer's time decides for the whole list.
        if (GST_PAD_PROBE_INFO_TYPE(Info) & GST_PAD_PROBE_TYPE_BUFFER)
            buffer = GST_PAD_PROBE_INFO_BUFFER(Info);
        else if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(Info);
                 list && gst_buffer_list_length(list))
            buffer = gst_buffer_list_get(list, 0);
        const auto time = RunningTimeOf(Pad, buffer);
        StreamWindowGate::Step step;
        StreamWindowNotify notify;
        {
            std::lock_guard<std::mutex> lock(holder.mutex);
            // With no window, the probe leaves "drop" as the last caller set it.
            if (!holder.gate.scheduled())
                return GST_PAD_PROBE_OK;
            step = holder.gate.onBuffer(time);
            // Set before the buffer reaches the valve, under the lock a hand
            // hold takes too, so the two never cross.
            g_object_set(holder.valve, "drop", gboolean(!step.pass), nullptr);
            // The notifier is copied under the lock so a concurrent ScheduleStreamWindow cannot
            // replace it mid-call, and it is called after the lock is released, so it may schedule
            // or set the valve again without deadlocking on the non-recursive mutex.
            if (step.started || step.stopped)
                notify = holder.notify;
        }
        if (notify && step.started)
            notify(true, *step.started);
        if (notify && step.stopped)
            notify(false, *step.stopped);
    } catch (...) {
        logError(kLog, "a stream window could not decide on a buffer");
    }
    // The probe itself never drops a buffer: holding is left to the valve's "drop".
    return GST_PAD_PROBE_OK;
}

GateHolder* HolderOf(GstPad* Pad)
{
    return static_cast<GateHolder*>(g_object_get_data(G_OBJECT(Pad), kGateKey));
}

} // namespace

bool ScheduleStreamWindow(GstElement* Valve, const StreamWindow& Window, StreamWindowNotify Notify)
{
    // False when Valve is null or has no static "sink" pad.
    GstPad* input = Valve ? gst_element_get_static_pad(Valve, "sink") : nullptr;
    if (!input)
        return false;
    GateHolder* holder = HolderOf(input);
    // One holder and one probe per pad: the holder is freed with the pad through the destroy
    // notify, and later calls only replace the window and the notifier.
    if (!holder) {
        holder = new GateHolder;
        holder->valve = Valve;
        g_object_set_data_full(G_OBJECT(input), kGateKey, holder,
                               [](gpointer Data) { delete static_cast<GateHolder*>(Data); });
        HandOver(holder);
        gst_pad_add_probe(input, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          OnBufferAtValve, holder, nullptr);
    }
    {
        std::lock_guard<std::mutex> lock(holder->mutex);
        holder->gate.schedule(Window);
        holder->notify = std::move(Notify);
        // Held at once, so no buffer slips through between scheduling and the probe's first
        // decision.
        g_object_set(Valve, "drop", TRUE, nullptr);
    }
    gst_object_unref(input);
    return true;
}

void SetValveRunning(GstElement* Valve, bool Run)
{
    if (!Valve)
        return;
    GstPad* input = gst_element_get_static_pad(Valve, "sink");
    GateHolder* holder = input ? HolderOf(input) : nullptr;
    if (holder) {
        std::lock_guard<std::mutex> lock(holder->mutex);
        // Clearing under the lock means a probe mid-decision cannot overwrite the "drop" set next.
        holder->gate.clear();
        g_object_set(Valve, "drop", gboolean(!Run), nullptr);
    } else {
        g_object_set(Valve, "drop", gboolean(!Run), nullptr);
    }
    if (input)
        gst_object_unref(input);
}

} // namespace quorvid::platform::media
