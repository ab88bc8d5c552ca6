#pragma once
// A walk over every element inside a bin, children of inner bins too: the one
// loop over GStreamer's bin iterator, with its resync handled. Internal to
// platform/media.

#include <functional>

#include <gst/gst.h>

namespace quorvid::platform::media {

// visit returns false to end the walk early. A bin that changes while it is
// walked is walked again from the start, after restart() has dropped what the
// interrupted pass gathered.
inline void WalkBinElements(GstBin* bin, const std::function<bool(GstElement*)>& visit,
                            const std::function<void()>& restart = {})
{
    GstIterator* all = gst_bin_iterate_recurse(bin);
    GValue item = G_VALUE_INIT;
    bool more = true;
    while (more) {
        switch (gst_iterator_next(all, &item)) {
        case GST_ITERATOR_OK:
            more = visit(GST_ELEMENT(g_value_get_object(&item)));
            g_value_reset(&item);
            break;
        case GST_ITERATOR_RESYNC:
            if (restart)
                restart();
            gst_iterator_resync(all);
            break;
        default:
            more = false;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(all);
}

} // namespace quorvid::platform::media
