// The frame grabber's picture steps and its DV date decode, on plain memory
// (no GStreamer here, so the benchmarks can run them alone).
//
// Frames are top-down in memory. The steps that depend on row numbers were
// defined on bottom-up DIB rows; they keep that numbering, so a picture looks
// the same as it always did (line doubling keeps the same field).
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvex/filters/Torvex.h"

namespace quorvid::torvex {

struct TPlane {
    std::uint8_t* Data = nullptr; // top row
    int Width = 0;
    int Height = 0;
    std::ptrdiff_t Stride = 0; // bytes from one row to the next, top to bottom
    int BytesPerPixel = 0;     // 1 to 4
};

// Counting DIB rows from the bottom (row 0), each odd row that has a successor
// is copied over that successor.
void DoubleLines(const TPlane& Plane);
// Rows r and H-1-r exchanged.
void FlipVertical(const TPlane& Plane);
// Pixels c and W-1-c of every row exchanged.
void MirrorHorizontal(const TPlane& Plane);

struct TColorSettings {
    std::int32_t Brightness = 0;
    std::int32_t Contrast = 0;
    std::int32_t Saturation = 0;
    std::int32_t Hue = 0;
    bool GrayScale = false;
    bool InvertColors = false;
};

// Runs, per pixel and in this order: invert (255 - c), grey scale
// ((77R + 150G + 29B) >> 8), saturation and hue through the integer HSV
// model (H in 1/256 turn), contrast around half the pixel's spread, brightness,
// then clamps each channel to 0..255. Only 24- and 32-bit BGR(x) planes are
// changed; the fourth byte of a 32-bit pixel is left alone. Exact for every
// setting: intermediates are 64-bit and the contrast product 128-bit.
void ApplyColorWork(const TPlane& Plane, const TColorSettings& Settings);
// True when ApplyColorWork would change anything.
bool HasColorSteps(const TColorSettings& Settings);

// The recording date (pack 0x62 at byte 458) and time (pack 0x63 at byte 463)
// of a DV frame's first VAUX area, each field two BCD digits with its tens
// masked. False, Out untouched, when the payload is shorter than 468 bytes or
// either pack header is missing. The year stays two digits; checking the values
// is the engine's.
bool DecodeDVDateTime(const std::uint8_t* Payload, std::size_t Size, TorvexDVDateTime& Out);

} // namespace quorvid::torvex
