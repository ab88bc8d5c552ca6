#pragma once
// Device-independent bitmap layout: the 40-byte info header that AVI stream
// formats, BMP files and packed bitmaps start with, and the row arithmetic.

#include <cstddef>
#include <cstdint>

namespace quorvid::platform {

inline constexpr std::uint32_t BI_RGB = 0;
inline constexpr std::uint32_t BI_RLE8 = 1;
inline constexpr std::uint32_t BI_RLE4 = 2;
inline constexpr std::uint32_t BI_BITFIELDS = 3;

// In file and memory order.
struct BitmapInfoHeader {
    std::uint32_t biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0; // positive: rows run bottom-up; negative: top-down
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = BI_RGB; // BI_RGB or a FOURCC
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40, "the header is 40 bytes without padding");

// Bytes of one pixel row, padded to 4 bytes. 64-bit so that no width a
// header can carry overflows; a negative width or bit count gives 0.
constexpr std::int64_t dibStride(std::int64_t width, std::int64_t bitCount)
{
    if (width <= 0 || bitCount <= 0)
        return 0;
    return ((width * bitCount + 31) / 32) * 4;
}

// Where the pixels of a packed bitmap start: header size + 4 x colours used.
constexpr std::size_t dibPixelOffset(const BitmapInfoHeader& header)
{
    return static_cast<std::size_t>(header.biSize) + 4u * static_cast<std::size_t>(header.biClrUsed);
}

} // namespace quorvid::platform
