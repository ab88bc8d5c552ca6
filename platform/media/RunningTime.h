#pragma once
// The running time of an element at this moment: its clock's time less its
// base time, while it plays. A live source stamps what it captures with the
// running time of the capture, so this is the stamp of a frame captured now,
// however long frames take to reach the element. Internal to platform/media.

#include <gst/gst.h>

namespace quorvid::platform::media {

// GST_CLOCK_TIME_NONE unless the element plays (a paused graph's time stands
// still, and without a clock there is none).
inline GstClockTime RunningTimeNow(GstElement* Element)
{
    GstState state = GST_STATE_NULL;
    if (gst_element_get_state(Element, &state, nullptr, 0) == GST_STATE_CHANGE_FAILURE ||
        state != GST_STATE_PLAYING)
        return GST_CLOCK_TIME_NONE;
    GstClock* clock = gst_element_get_clock(Element);
    if (!clock)
        return GST_CLOCK_TIME_NONE;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(Element);
    return now > base ? now - base : 0;
}

} // namespace quorvid::platform::media
