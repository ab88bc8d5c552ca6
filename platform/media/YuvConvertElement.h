#pragma once
// A converter from the packed pictures files and cameras give (RGB in its
// byte orders, 16-bit RGB, YUY2, UYVY) to planar YUV over libyuv's SIMD
// routines, for encoders: GStreamer's videoconvert spends about fifteen times
// as long on a 24-bit picture. I420 (chroma averaged over each 2x2 block) or,
// from RGB, Y444 (no chroma lost); BT.601 studio range; I420 and Y444 pass
// through untouched. Registered in this process by RegisterMediaElements.

#include <string>

namespace quorvid::platform::media {

inline constexpr const char* kYuvConvertFactory = "quorvidyuvconvert";

bool RegisterYuvConvertElement();

// Whether the element makes To ("I420", "Y444") from a source's raw format
// From ("BGR", "YUY2", ...): I420 from every packed format it reads, Y444
// from the RGB ones.
bool YuvConvertMakes(const std::string& From, const std::string& To);

} // namespace quorvid::platform::media
