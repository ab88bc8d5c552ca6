// Inside libtorvex.so: the frame grabber element's types and the MPEG-2
// demultiplexer builder it hands out.
#pragma once

#include <gst/gst.h>

#include "orvex/filters/Torvex.h"

namespace quorvid::torvex {

// The grabber that may change frames ("torvexgrabber") and its twin that
// never asks for writable frames ("torvexgrabbernm"). Either is
// G_TYPE_INVALID when a type of the same name belongs to another copy of the
// library already loaded in this process (GStreamer types cannot be
// registered twice).
GType GrabberType();
GType GrabberNoModifyType();

// True when the element's private state could be made (false only when memory
// ran out while it was created).
bool GrabberIsUsable(GstElement* Element);

std::int32_t BuildMpeg2Demultiplexer(void* Graph, void* UpstreamPad, void** VideoPad,
                                     void** AudioPad) noexcept;

} // namespace quorvid::torvex
