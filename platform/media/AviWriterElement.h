#pragma once
// The recording writer element: the system's AVI writer (platform/avi) as a
// GStreamer element with request pins "vids" (raw RGB, MJPEG, DV) and
// "auds" (PCM), and a "location" property naming the file. Registered in
// this process by RegisterMediaElements.

namespace quorvid::platform::media {

inline constexpr const char* kAviWriterFactory = "quorvidaviwriter";

bool RegisterAviWriterElement();

} // namespace quorvid::platform::media
