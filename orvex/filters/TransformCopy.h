// The transform's pixel copies on plain memory (no GStreamer here, so the
// benchmarks can run them alone).
//
// Orientations are defined on the picture as seen, top row first, whatever
// the memory order: rt_90_deg turns the picture clockwise, the mirrored
// orientations flip it left to right and then turn it. Every position is
// computed from the real row strides, so rows padded to four bytes (24-bit
// rows of odd widths) shift nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvid::torvex {

struct TConstPlane {
    const std::uint8_t* Data = nullptr; // top row
    int Width = 0;
    int Height = 0;
    std::ptrdiff_t Stride = 0; // bytes from one row to the next, top to bottom
};

struct TOutPlane {
    std::uint8_t* Data = nullptr;
    int Width = 0;
    int Height = 0;
    std::ptrdiff_t Stride = 0;
};

// The output size of an orientation: width and height exchanged for the
// 90 and 270 degree ones (1, 3, 5, 7). False for a value outside 0..7.
bool OrientedSize(int Rotation, int Width, int Height, int& OutWidth, int& OutHeight);

// The output size of half-size deinterlacing: (W div 2) x (H div 2).
inline void HalfSize(int Width, int Height, int& OutWidth, int& OutHeight)
{
    OutWidth = Width / 2;
    OutHeight = Height / 2;
}

// Copies In turned to Rotation into Out, whose size must be OrientedSize's.
// BytesPerPixel is 2 (rotation 0 only), 3 or 4. False, nothing written, when
// the sizes or the pixel size do not fit.
bool CopyOriented(const TConstPlane& In, const TOutPlane& Out, int BytesPerPixel, int Rotation);

// Out(x, y) = In(2x, 2y): the top field's even columns, exactly
// (W div 2) x (H div 2). False, nothing written, when Out has another size.
bool CopyHalfSize(const TConstPlane& In, const TOutPlane& Out, int BytesPerPixel);

} // namespace quorvid::torvex
