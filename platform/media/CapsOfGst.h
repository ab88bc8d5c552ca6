#pragma once
// Media types read straight from the fields of GStreamer caps, by the policy
// of Caps.h, for the media library's own code that holds caps already: the
// text form of Caps.h would write them out only to parse them again (for a
// pin's offered caps, large after a chain of converters). Not for use
// outside platform/media, which keeps GStreamer's types to itself.

#include <optional>
#include <vector>

#include <gst/gst.h>

#include "platform/media/MediaType.h"

namespace quorvid::platform::media {

// Every type the caps offer; empty for null, ANY and EMPTY caps and
// structures no media type expresses.
std::vector<MediaType> MediaTypesOfCaps(const GstCaps* Caps);
// The first of them.
std::optional<MediaType> MediaTypeOfCaps(const GstCaps* Caps);

} // namespace quorvid::platform::media
