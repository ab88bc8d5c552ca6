#pragma once
// The first picture of a video file (for a thumbnail), decoded by whatever
// GStreamer reads the file with. No GStreamer type leaves this header.

#include <string>

#include "platform/frame/Frame.h"

namespace quorvid::platform::media {

// Top-down 24-bit BGR at the video's own size; a null frame, with the reason
// in *Error, for a file with no picture that decodes within TimeoutMs.
Frame FirstVideoPicture(const std::string& File, std::string* Error = nullptr, int TimeoutMs = 10000);

} // namespace quorvid::platform::media
