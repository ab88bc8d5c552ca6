/*
 * Grabs the capture rectangle from the X server and packs it as a bottom-up bitmap in one calloc'd
 * block. screenToBmp reads the exported rectangle and cursor settings and hands them to
 * grabScreenRect. grabScreenRect gets the calling thread's connection from threadGrabber,
 * reporting failures through the optional error string. BitmapToDib then copies the frame into the
 * block, flipping the row order and narrowing RGB565 to 5-5-5. Nothing is shared between threads:
 * each thread's connection lives in thread-local storage.
 */
#include "travisk/ScreenGrab.h"

#include "travisk/Travisk.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace quorvid::travisk {

namespace {

// Each thread grabs on its own connection: X connections are not shared
// between the GUI thread and capture threads. The connection follows
// $DISPLAY, so a host that switches displays gets a fresh one.
struct ThreadGrabber {
    std::string displayName;
    std::unique_ptr<platform::ScreenGrabber> grabber;
};

platform::ScreenGrabber& threadGrabber()
{
    // Lives until its thread exits, so each capture thread keeps its own grabber across calls.
    thread_local ThreadGrabber mine;
    const char* display = std::getenv("DISPLAY");
    const std::string name = display ? display : "";
    // A rebuild happens on the first call and whenever $DISPLAY changes. An unset $DISPLAY is
    // compared as "" but passed on as a null pointer.
    if (!mine.grabber || mine.displayName != name) {
        mine.grabber = std::make_unique<platform::ScreenGrabber>(display);
        mine.displayName = name;
    }
    return *mine.grabber;
}

} // namespace

void* BitmapToDib(const platform::Frame& frame)
{
    if (frame.isNull())
        return nullptr;
    const int bitCount = frame.bitsPerPixel();
    const int width = frame.width();
    const int height = frame.height();
    const int64_t rowLength = platform::dibStride(width, bitCount);
    // Only bit counts up to 8 carry a colour table, e.g. 8 bits gives 1 << 8 = 256 entries and 16
    // or 32 bits give none.
    const uint32_t entries = bitCount <= 8 ? (1u << bitCount) : 0u;
    const int64_t imageSize = rowLength * height;
    // The size must also fit biSizeImage and size_t below. For example, 800x600 at 32 bits needs
    // 3200 * 600 = 1,920,000 bytes, far under the limit.
    if (imageSize > INT32_MAX)
        return nullptr;
    const size_t total = sizeof(platform::BitmapInfoHeader) + 4u * entries + static_cast<size_t>(imageSize);
    // calloc zeroes the block, so unfilled colour-table entries and the padding bytes at the end
    // of each row stay 0.
    auto* block = static_cast<uint8_t*>(std::calloc(1, total));
    if (!block)
        return nullptr;

    platform::BitmapInfoHeader header;
    header.biWidth = width;
    header.biHeight = height;
    header.biBitCount = static_cast<uint16_t>(bitCount);
    header.biSizeImage = static_cast<uint32_t>(imageSize);
    header.biClrUsed = entries;
    std::memcpy(block, &header, sizeof header);

    uint8_t* table = block + sizeof header;
    // Copies no more entries than the frame has; a shorter frame table leaves the rest black.
    for (uint32_t i = 0; i < entries && i < frame.colorTable().size(); ++i) {
        const platform::ColorQuad& q = frame.colorTable()[i];
        table[4 * i] = q.blue;
        table[4 * i + 1] = q.green;
        table[4 * i + 2] = q.red;
        table[4 * i + 3] = 0;
    }

    uint8_t* pixels = block + platform::dibPixelOffset(header);
    // Only the pixel bytes are copied, not the padding. For example, width 801 at 16 bits gives
    // (801 * 16 + 7) / 8 = 1602 bytes, and the padding up to rowLength stays zero.
    const size_t rowBytes = static_cast<size_t>((int64_t{width} * bitCount + 7) / 8);
    for (int row = 0; row < height; ++row) {
        // Memory row `row` of the bitmap is picture row height-1-row.
        const uint8_t* src = frame.scanLine(height - 1 - row);
        uint8_t* dst = pixels + static_cast<size_t>(row) * static_cast<size_t>(rowLength);
        if (frame.format() == platform::PixelFormat::RGB565) {
            for (int x = 0; x < width; ++x) {
                const uint16_t v = static_cast<uint16_t>(src[2 * x] | (src[2 * x + 1] << 8));
                // Red keeps its 5 bits and blue keeps its 5 bits. Green drops its lowest bit, so
                // white 0xFFFF becomes 0x7FFF.
                const uint16_t narrowed =
                    static_cast<uint16_t>(((v >> 11) & 0x1F) << 10 | ((v >> 6) & 0x1F) << 5 | (v & 0x1F));
                dst[2 * x] = static_cast<uint8_t>(narrowed & 0xFF);
                dst[2 * x + 1] = static_cast<uint8_t>(narrowed >> 8);
            }
        } else {
            std::memcpy(dst, src, rowBytes);
        }
    }
    return block;
}

platform::Frame grabScreenRect(const platform::ScreenRect& rect, bool drawCursor, std::string* error)
{
    if (rect.width <= 0 || rect.height <= 0) {
        if (error)
            *error = "the capture rectangle is empty (" + std::to_string(rect.width) + "x" +
                     std::to_string(rect.height) + ")";
        return {};
    }
    // Any exception from creating or using the grabber is reported with the out-of-memory text.
    try {
        platform::ScreenGrabber& grabber = threadGrabber();
        platform::Frame frame;
        bool grabbed = grabber.grab(rect, drawCursor, frame, true);
        // A retry happens only when the grab failed and the connection is no longer open. Other
        // failures return at once with the grabber's own message.
        if (!grabbed && !grabber.isOpen()) {
            // The connection was lost (the server restarted): one more try on a fresh one.
            frame = platform::Frame();
            grabbed = grabber.grab(rect, drawCursor, frame, true);
        }
        if (!grabbed) {
            if (error)
                *error = grabber.lastError();
            return {};
        }
        return frame;
    } catch (...) {
        if (error)
            *error = "out of memory while grabbing the screen";
        return {};
    }
}

void* screenToBmp()
{
    // These are the exported settings, read without a lock. They are written only while no
    // recording runs.
    const platform::ScreenRect rect{uCapLeft, uCapTop, uCapWhith, uCapHight};
    platform::Frame frame = grabScreenRect(rect, m_bCaputerCur);
    if (frame.isNull())
        return nullptr;
    return BitmapToDib(frame);
}

} // namespace quorvid::travisk
