#pragma once
// One picture in memory: packed pixels, a row stride, DIB-style row order and
// an optional colour table. Screen grabs, the codecs and the overlay code all
// pass frames in this shape.
//
// A frame either owns its pixel storage (allocate) or views memory that
// someone else owns (wrap), e.g. the pixel part of a packed bitmap block, so
// a grab can be written straight into the block that is handed on.
//
// Memory layout per format (little-endian, the byte order a DIB uses):
//   BGR24   3 bytes a pixel: blue, green, red
//   BGRA32  4 bytes a pixel: blue, green, red, and a fourth byte (alpha or 0)
//   RGB565  one 16-bit word a pixel: red in bits 15..11, green 10..5, blue 4..0
//   RGB555  one 16-bit word a pixel: bit 15 unused, red 14..10, green 9..5, blue 4..0
//   Indexed8 one byte a pixel, an index into colorTable()
// These match QImage::Format_RGB888 (after a swap of red and blue: use
// Format_BGR888), Format_RGB32 / Format_ARGB32, Format_RGB16, Format_RGB555
// and Format_Indexed8, so a top-down frame wraps into a QImage without a copy.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/format/Dib.h"

namespace quorvid::platform {

enum class PixelFormat : uint8_t {
    Invalid = 0,
    BGR24,
    BGRA32,
    RGB565,
    Indexed8,
    RGB555,
};

// Bits per pixel of a format (24, 32, 16, 8, 16; 0 for Invalid).
int bitsPerPixel(PixelFormat format);

// A colour-table entry as a DIB stores it: blue, green, red, reserved.
struct ColorQuad {
    uint8_t blue = 0;
    uint8_t green = 0;
    uint8_t red = 0;
    uint8_t reserved = 0;
    bool operator==(const ColorQuad&) const = default;
};

class Frame {
public:
    Frame() = default;
    Frame(const Frame& other);
    Frame& operator=(const Frame& other);
    Frame(Frame&& other) noexcept;
    Frame& operator=(Frame&& other) noexcept;
    ~Frame() = default;

    // A frame that owns zero-filled storage; stride 0 means the DIB stride.
    // Returns an empty frame (isNull) for sizes <= 0 or an invalid format.
    static Frame allocate(int width, int height, PixelFormat format, bool bottomUp, int stride = 0);

    // A frame over memory owned by the caller, which must stay valid while the
    // frame is used. Returns an empty frame for bad arguments.
    static Frame wrap(uint8_t* data, int width, int height, PixelFormat format, int stride, bool bottomUp);

    bool isNull() const { return data_ == nullptr; }
    bool ownsData() const { return !storage_.empty(); }
    int width() const { return width_; }
    int height() const { return height_; }
    PixelFormat format() const { return format_; }
    int bitsPerPixel() const { return platform::bitsPerPixel(format_); }
    int stride() const { return stride_; }
    // True when the first row in memory is the bottom row of the picture.
    bool bottomUp() const { return bottomUp_; }
    size_t byteSize() const { return static_cast<size_t>(stride_) * static_cast<size_t>(height_); }

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }

    // Row y of the picture, counted from the top whatever the memory order.
    uint8_t* scanLine(int y) { return data_ + static_cast<ptrdiff_t>(memoryRow(y)) * stride_; }
    const uint8_t* scanLine(int y) const { return data_ + static_cast<ptrdiff_t>(memoryRow(y)) * stride_; }

    // Colour table of an Indexed8 frame (256 entries when set); empty otherwise.
    std::vector<ColorQuad>& colorTable() { return colorTable_; }
    const std::vector<ColorQuad>& colorTable() const { return colorTable_; }

    // The pixel at (x, y), y from the top, as 0x00RRGGBB (Indexed8 through the
    // colour table; an index without a table entry gives its index value).
    uint32_t pixelRgb(int x, int y) const;
    // Writes a colour given as 0x00RRGGBB; RGB565/RGB555 keep the top bits, Indexed8
    // stores the nearest colour-table entry.
    void setPixelRgb(int x, int y, uint32_t rgb);
    // The raw stored value at (x, y): the 16-bit word, the index, or the
    // packed 0xAARRGGBB / 0x00RRGGBB value.
    uint32_t rawPixel(int x, int y) const;

    // Fills the whole picture with zero bytes (black in every true-colour
    // format; index 0 in Indexed8).
    void clear();

    // A deep copy that owns its storage.
    Frame clone() const;

private:
    int memoryRow(int y) const { return bottomUp_ ? height_ - 1 - y : y; }

    int width_ = 0;
    int height_ = 0;
    PixelFormat format_ = PixelFormat::Invalid;
    int stride_ = 0;
    bool bottomUp_ = false;
    uint8_t* data_ = nullptr;
    std::vector<uint8_t> storage_;
    std::vector<ColorQuad> colorTable_;
};

} // namespace quorvid::platform
