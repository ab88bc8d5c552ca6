#pragma once
// A converter from the packed pictures files and cameras give (RGB in its
// byte orders, 16-bit RGB, YUY2, UYVY) to I420 over libyuv's SIMD routines,
// for encoders that take I420: GStreamer's videoconvert spends about fifteen
// times as long on a 24-bit picture. BT.601 studio range, chroma averaged
// over each 2x2 block; I420 passes through untouched. Registered in this
// process by RegisterMediaElements.

#include <string>

namespace quorvid::platform::media {

inline constexpr const char* kI420ConvertFactory = "quorvidi420convert";

bool RegisterI420ConvertElement();

// Whether the element converts this raw video format ("BGR", "YUY2", ...) to
// I420 itself; I420 counts, as it passes through.
bool I420ConvertTakes(const std::string& Format);

} // namespace quorvid::platform::media
