/*
 * A Frame describes pixels by width, height, format, stride and row order, and either owns its
 * bytes in storage_ or views memory held elsewhere. allocate makes owning frames and wrap makes
 * views; both go through shapeIsValid, so every non-null frame has a positive size, a stride at
 * least one row of pixels wide and at most kMaxFrameBytes of data. The pixel accessors check
 * coordinates and convert between each format and 0xRRGGBB. A copy keeps the owning or view kind
 * of its source, a move hands the buffer over and leaves the source null, and clone always owns.
 */
#include "platform/frame/Frame.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace quorvid::platform {

// Invalid gives 0; shapeIsValid and allocate reject that format before any stride is computed from
// it.
int bitsPerPixel(PixelFormat format)
{
    switch (format) {
    case PixelFormat::BGR24:
        return 24;
    case PixelFormat::BGRA32:
        return 32;
    case PixelFormat::RGB565:
    case PixelFormat::RGB555:
        return 16;
    case PixelFormat::Indexed8:
        return 8;
    case PixelFormat::Invalid:
        break;
    }
    return 0;
}

namespace {

// Sizes past this are refused so that stride * height never overflows and a
// bogus size cannot ask for an absurd allocation.
constexpr int64_t kMaxFrameBytes = int64_t{1} << 31;

bool shapeIsValid(int width, int height, PixelFormat format, int stride)
{
    if (width <= 0 || height <= 0 || format == PixelFormat::Invalid)
        return false;
    // This is the pixel bytes of one row, rounded up to whole bytes: width 3 needs 6 bytes in
    // RGB565 and 9 in BGR24.
    const int64_t minStride = (int64_t{width} * bitsPerPixel(format) + 7) / 8;
    if (stride < minStride)
        return false;
    return int64_t{stride} * height <= kMaxFrameBytes;
}

} // namespace

Frame::Frame(const Frame& other)
    : width_(other.width_), height_(other.height_), format_(other.format_), stride_(other.stride_),
      bottomUp_(other.bottomUp_), data_(other.data_), storage_(other.storage_), colorTable_(other.colorTable_)
{
    // A copy of an owning frame owns its own copy of the pixels; a copy of a
    // view is another view of the same memory.
    if (!storage_.empty())
        data_ = storage_.data();
}

Frame& Frame::operator=(const Frame& other)
{
    if (this != &other) {
        // The copy is made before anything changes, so a throwing copy leaves this frame as it
        // was, and an owning copy then goes through the move path that keeps data_ inside
        // storage_.
        Frame copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The frame is built through move assignment, which takes every field across and resets other.
Frame::Frame(Frame&& other) noexcept
{
    *this = std::move(other);
}

Frame& Frame::operator=(Frame&& other) noexcept
{
    if (this != &other) {
        width_ = other.width_;
        height_ = other.height_;
        format_ = other.format_;
        stride_ = other.stride_;
        bottomUp_ = other.bottomUp_;
        storage_ = std::move(other.storage_);
        colorTable_ = std::move(other.colorTable_);
        // A moved vector keeps its buffer, so an owned data pointer stays valid.
        data_ = other.data_;
        // Whichever kind the source was, it ends as a null frame with no pixels and no table.
        other.width_ = other.height_ = other.stride_ = 0;
        other.format_ = PixelFormat::Invalid;
        other.bottomUp_ = false;
        other.data_ = nullptr;
        other.storage_.clear();
        other.colorTable_.clear();
    }
    return *this;
}

Frame Frame::allocate(int width, int height, PixelFormat format, bool bottomUp, int stride)
{
    if (width <= 0 || height <= 0 || format == PixelFormat::Invalid)
        return {};
    // Stride 0 asks for the DIB stride, with rows padded to 4 bytes: width 3 in BGR24 is 9 bytes,
    // padded to 12.
    if (stride == 0) {
        const int64_t dib = ((int64_t{width} * platform::bitsPerPixel(format) + 31) / 32) * 4;
        if (dib > std::numeric_limits<int>::max())
            return {};
        stride = static_cast<int>(dib);
    }
    if (!shapeIsValid(width, height, format, stride))
        return {};
    std::vector<uint8_t> storage;
    try {
        storage.assign(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
    } catch (...) {
        // A failed allocation gives a null frame instead of an exception.
        return {};
    }
    Frame frame = wrap(storage.data(), width, height, format, stride, bottomUp);
    // A moved vector keeps its buffer, so the wrapped pointer now points into
    // the frame's own storage.
    frame.storage_ = std::move(storage);
    return frame;
}

Frame Frame::wrap(uint8_t* data, int width, int height, PixelFormat format, int stride, bool bottomUp)
{
    // A view stores only the pointer, so the caller must keep at least stride x height bytes alive
    // at data while the frame is in use.
    if (data == nullptr || !shapeIsValid(width, height, format, stride))
        return {};
    Frame frame;
    frame.width_ = width;
    frame.height_ = height;
    frame.format_ = format;
    frame.stride_ = stride;
    frame.bottomUp_ = bottomUp;
    frame.data_ = data;
    return frame;
}

// The stored bytes are packed into one value, lowest address in the lowest byte: BGR24 gives
// 0xRRGGBB, BGRA32 adds its fourth byte on top, the 16-bit formats give the little-endian word and
// Indexed8 the index. A coordinate out of range or a null frame gives 0.
uint32_t Frame::rawPixel(int x, int y) const
{
    if (isNull() || x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0;
    const uint8_t* p = scanLine(y);
    switch (format_) {
    case PixelFormat::BGR24:
        p += x * 3;
        return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    case PixelFormat::BGRA32:
        p += x * 4;
        return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    case PixelFormat::RGB565:
    case PixelFormat::RGB555:
        p += x * 2;
        return uint32_t{p[0]} | (uint32_t{p[1]} << 8);
    case PixelFormat::Indexed8:
        return p[x];
    case PixelFormat::Invalid:
        break;
    }
    return 0;
}

uint32_t Frame::pixelRgb(int x, int y) const
{
    const uint32_t raw = rawPixel(x, y);
    switch (format_) {
    case PixelFormat::BGR24:
    case PixelFormat::BGRA32:
        return raw & 0xFFFFFFu;
    case PixelFormat::RGB565: {
        // Widen 5/6 bits to 8 by repeating the top bits, so full white stays white.
        const uint32_t r5 = (raw >> 11) & 0x1F, g6 = (raw >> 5) & 0x3F, b5 = raw & 0x1F;
        // For r5 = 31 this gives 248 | 7 = 255, and for g6 = 63 it gives 252 | 3 = 255.
        const uint32_t r = (r5 << 3) | (r5 >> 2), g = (g6 << 2) | (g6 >> 4), b = (b5 << 3) | (b5 >> 2);
        return (r << 16) | (g << 8) | b;
    }
    case PixelFormat::RGB555: {
        const uint32_t r5 = (raw >> 10) & 0x1F, g5 = (raw >> 5) & 0x1F, b5 = raw & 0x1F;
        const uint32_t r = (r5 << 3) | (r5 >> 2), g = (g5 << 3) | (g5 >> 2), b = (b5 << 3) | (b5 >> 2);
        return (r << 16) | (g << 8) | b;
    }
    case PixelFormat::Indexed8:
        if (raw < colorTable_.size()) {
            const ColorQuad& q = colorTable_[raw];
            return (uint32_t{q.red} << 16) | (uint32_t{q.green} << 8) | q.blue;
        }
        // An index past the table's end is returned as it is, so index 5 without a table reads as
        // 0x000005.
        return raw;
    case PixelFormat::Invalid:
        break;
    }
    return 0;
}

void Frame::setPixelRgb(int x, int y, uint32_t rgb)
{
    if (isNull() || x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    // The top byte of rgb is ignored, and BGRA32 stores 0 in its fourth byte.
    const uint8_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    uint8_t* p = scanLine(y);
    switch (format_) {
    case PixelFormat::BGR24:
        p += x * 3;
        p[0] = b;
        p[1] = g;
        p[2] = r;
        return;
    case PixelFormat::BGRA32:
        p += x * 4;
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = 0;
        return;
    case PixelFormat::RGB565: {
        // Each channel keeps its top bits, so 0xFF becomes 31, 63 and 31 in the 5-6-5 word, which
        // pixelRgb reads back as 255 each.
        const uint16_t v = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
        p += x * 2;
        p[0] = static_cast<uint8_t>(v & 0xFF);
        p[1] = static_cast<uint8_t>(v >> 8);
        return;
    }
    case PixelFormat::RGB555: {
        const uint16_t v = static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
        p += x * 2;
        p[0] = static_cast<uint8_t>(v & 0xFF);
        p[1] = static_cast<uint8_t>(v >> 8);
        return;
    }
    case PixelFormat::Indexed8: {
        if (colorTable_.empty()) {
            p[x] = 0;
            return;
        }
        // The pixel gets the nearest table entry by squared RGB distance, the first of equal ones
        // winning; only the first 256 entries are candidates because the index is one byte.
        size_t best = 0;
        int bestDistance = std::numeric_limits<int>::max();
        for (size_t i = 0; i < colorTable_.size() && i < 256; ++i) {
            const ColorQuad& q = colorTable_[i];
            const int dr = int{q.red} - r, dg = int{q.green} - g, db = int{q.blue} - b;
            const int distance = dr * dr + dg * dg + db * db;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        p[x] = static_cast<uint8_t>(best);
        return;
    }
    case PixelFormat::Invalid:
        break;
    }
}

void Frame::clear()
{
    if (isNull())
        return;
    // Only the pixel bytes of each row are zeroed; row padding is left as it is.
    const size_t rowBytes = static_cast<size_t>((int64_t{width_} * bitsPerPixel() + 7) / 8);
    for (int y = 0; y < height_; ++y)
        std::memset(data_ + static_cast<ptrdiff_t>(y) * stride_, 0, std::min<size_t>(rowBytes, stride_));
}

Frame Frame::clone() const
{
    if (isNull())
        return {};
    // The copy has the source's shape and stride, so its bytes copy in one block, and it owns its
    // pixels even when the source is a view.
    Frame copy = allocate(width_, height_, format_, bottomUp_, stride_);
    if (copy.isNull())
        return {};
    std::memcpy(copy.data_, data_, byteSize());
    copy.colorTable_ = colorTable_;
    return copy;
}

} // namespace quorvid::platform
