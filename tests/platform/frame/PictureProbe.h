#pragma once
// What ffprobe and ffmpeg make of a picture file, for the BMP, JPEG and
// capture tests, plus small pictures to write.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/frame/Frame.h"

namespace quorvid::test {

// ffprobe and ffmpeg can be started.
bool haveFfmpeg();

// ffprobe's fields of the first stream ("codec_name", "width", "pix_fmt",
// ...); empty when ffprobe cannot read the file.
std::map<std::string, std::string> probePicture(const std::string& path);

// The picture decoded by ffmpeg as top-down 0x00RRGGBB pixels; empty when it
// cannot be decoded.
std::vector<uint32_t> decodePictureRgb(const std::string& path, int width, int height);

// The frame's pixels as top-down 0x00RRGGBB values.
std::vector<uint32_t> frameRgb(const platform::Frame& frame);

// A picture with smooth gradients, hard edges and a few saturated colours, in
// any format and row order (Indexed8 gets a 256-entry colour table).
platform::Frame testPicture(int width, int height, platform::PixelFormat format, bool bottomUp);

// Gradients only, no hard colour edges: what a camera delivers and what JPEG's
// colour subsampling keeps well. Red grows to the right, green downwards, so a
// flipped or mirrored picture scores far lower.
platform::Frame smoothPicture(int width, int height, platform::PixelFormat format, bool bottomUp);

// Peak signal-to-noise ratio in dB over the three colour channels (100 for
// identical pictures; 0 when sizes differ).
double psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

} // namespace quorvid::test
