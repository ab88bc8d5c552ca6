// Inside libtorvex.so: the types of the transform, the push source, the
// reference clock element and the raw writer (the grabber has its own header).
// Each Type() is G_TYPE_INVALID when another copy of the library in the
// process owns the name; each IsUsable() is false only when memory ran out
// while the element was made.
#pragma once

#include <gst/gst.h>

namespace quorvid::torvex {

GType TransformType(); // "TOrvexTransform"
bool TransformIsUsable(GstElement* Element);

GType PushSourceType(); // "TOrvexPushSrc"
bool PushSourceIsUsable(GstElement* Element);

GType ClockElementType(); // "TOrvexCustClck"
bool ClockElementIsUsable(GstElement* Element);

GType RawWriterType(); // "TOrvexFrw"
bool RawWriterIsUsable(GstElement* Element);

} // namespace quorvid::torvex
