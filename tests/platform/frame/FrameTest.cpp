/*
 * Checks Frame: allocation with DIB row stride and zeroed memory, and refusal of impossible
 * shapes. It also covers the bottom-up row mapping, conversion between 0xRRGGBB and each pixel
 * format, and nearest-colour lookup for indexed frames. The rest covers ownership under copy,
 * clone, move and wrap, and a clear that leaves row padding untouched.
 */
#include "platform/frame/Frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace quorvid::platform;

TEST(Frame, AllocateGivesDibStrideAndZeroedPixels)
{
    struct Case {
        int width;
        PixelFormat format;
        int stride;
    };
    // Rows of a DIB are padded to 4 bytes: 10 pixels at 24 bits need 30 bytes.
    const Case cases[] = {
        {10, PixelFormat::BGR24, 32}, {800, PixelFormat::BGR24, 2400}, {800, PixelFormat::RGB565, 1600},
        {3, PixelFormat::RGB565, 8},  {5, PixelFormat::Indexed8, 8},   {7, PixelFormat::BGRA32, 28},
        {3, PixelFormat::RGB555, 8},
    };
    for (const Case& c : cases) {
        Frame f = Frame::allocate(c.width, 4, c.format, true);
        ASSERT_FALSE(f.isNull());
        EXPECT_EQ(f.stride(), c.stride) << c.width;
        EXPECT_EQ(f.stride(), dibStride(c.width, bitsPerPixel(c.format)));
        EXPECT_EQ(f.byteSize(), size_t(c.stride) * 4);
        for (size_t i = 0; i < f.byteSize(); ++i)
            ASSERT_EQ(f.data()[i], 0);
    }
}

TEST(Frame, RefusesBadShapes)
{
    EXPECT_TRUE(Frame::allocate(0, 5, PixelFormat::BGR24, true).isNull());
    EXPECT_TRUE(Frame::allocate(5, -1, PixelFormat::BGR24, true).isNull());
    EXPECT_TRUE(Frame::allocate(-800, 600, PixelFormat::BGRA32, true).isNull());
    EXPECT_TRUE(Frame::allocate(5, 5, PixelFormat::Invalid, true).isNull());
    // 100000 by 100000 pixels at 4 bytes each is 40 billion bytes, which is refused rather than
    // attempted.
    EXPECT_TRUE(Frame::allocate(100000, 100000, PixelFormat::BGRA32, true).isNull());
    uint8_t buffer[64] = {};
    EXPECT_TRUE(Frame::wrap(nullptr, 2, 2, PixelFormat::BGR24, 8, false).isNull());
    // A stride shorter than one row of pixels would make rows overlap.
    EXPECT_TRUE(Frame::wrap(buffer, 4, 2, PixelFormat::BGR24, 11, false).isNull());
    // 12 bytes is exactly one row of four BGR24 pixels, the smallest stride that is accepted.
    EXPECT_FALSE(Frame::wrap(buffer, 4, 2, PixelFormat::BGR24, 12, false).isNull());
}

TEST(Frame, BottomUpRowsAreStoredLastRowFirst)
{
    uint8_t buffer[3 * 4] = {};
    // Each row is one 4-byte pixel and there are three rows, so when bottom-up, row y starts at
    // byte (2 - y) * 4.
    Frame f = Frame::wrap(buffer, 1, 3, PixelFormat::BGRA32, 4, true);
    ASSERT_FALSE(f.isNull());
    f.setPixelRgb(0, 0, 0x112233); // top row
    f.setPixelRgb(0, 2, 0x445566); // bottom row
    // Memory starts with the bottom row, as in a DIB with positive height.
    EXPECT_EQ(buffer[0], 0x66);
    // Pixels are stored as blue, green, red, so 0x445566 puts 0x66 at byte 0 and 0x44 at byte 2.
    EXPECT_EQ(buffer[2], 0x44);
    EXPECT_EQ(buffer[8], 0x33);
    EXPECT_EQ(buffer[10], 0x11);
    EXPECT_EQ(f.scanLine(0), buffer + 8);

    Frame top = Frame::wrap(buffer, 1, 3, PixelFormat::BGRA32, 4, false);
    // Read top-down, the first row of the same memory is the one written as the bottom row.
    EXPECT_EQ(top.pixelRgb(0, 0), 0x445566u);
}

TEST(Frame, PixelRoundTripPerFormat)
{
    struct Case {
        PixelFormat format;
        uint32_t written;
        uint32_t read;
        uint32_t raw;
    };
    // raw is the stored pixel value, and read is what comes back once the bits lost in storage are
    // filled in again.
    const Case cases[] = {
        {PixelFormat::BGR24, 0x123456, 0x123456, 0x123456},
        {PixelFormat::BGRA32, 0xABCDEF, 0xABCDEF, 0x00ABCDEF},
        // 5-6-5 keeps the top bits and widens them back; white stays white.
        {PixelFormat::RGB565, 0xFFFFFF, 0xFFFFFF, 0xFFFF},
        {PixelFormat::RGB565, 0xF80000, 0xFF0000, 0xF800},
        {PixelFormat::RGB565, 0x0007E0, 0x0004E7, 0x003C},
        {PixelFormat::RGB565, 0x00FC00, 0x00FF00, 0x07E0},
        {PixelFormat::RGB565, 0x0000F8, 0x0000FF, 0x001F},
        // 5-5-5 leaves the top bit clear.
        {PixelFormat::RGB555, 0xFFFFFF, 0xFFFFFF, 0x7FFF},
        {PixelFormat::RGB555, 0xF80000, 0xFF0000, 0x7C00},
        {PixelFormat::RGB555, 0x000800, 0x000800, 0x0020},
        {PixelFormat::RGB555, 0x0000F8, 0x0000FF, 0x001F},
    };
    // A worked 5-6-5 case: 0x0007E0 keeps green 0x07 >> 2 = 1 and blue 0xE0 >> 3 = 28, stored as 1
    // << 5 | 28 = 0x3C. Reading repeats each field's top bits, giving green (1 << 2) | (1 >> 4) =
    // 0x04 and blue (28 << 3) | (28 >> 2) = 0xE7.
    for (const Case& c : cases) {
        Frame f = Frame::allocate(3, 2, c.format, true);
        f.setPixelRgb(2, 1, c.written);
        EXPECT_EQ(f.pixelRgb(2, 1), c.read) << std::hex << c.written;
        EXPECT_EQ(f.rawPixel(2, 1), c.raw) << std::hex << c.written;
        // Writing one pixel must not touch the others, which keep the zero from allocation.
        EXPECT_EQ(f.pixelRgb(0, 0), 0u);
    }
}

TEST(Frame, IndexedUsesNearestTableEntry)
{
    Frame f = Frame::allocate(2, 1, PixelFormat::Indexed8, false);
    // Table entries are in blue, green, red, reserved order, so entry 1 is pure red.
    f.colorTable() = {{0, 0, 0, 0}, {0, 0, 255, 0}, {255, 255, 255, 0}};
    f.setPixelRgb(0, 0, 0xF01010); // close to red
    f.setPixelRgb(1, 0, 0xE0E0E0); // close to white
    EXPECT_EQ(f.rawPixel(0, 0), 1u);
    EXPECT_EQ(f.pixelRgb(0, 0), 0xFF0000u);
    EXPECT_EQ(f.rawPixel(1, 0), 2u);
    // An index past the table reads as its index value.
    f.scanLine(0)[0] = 200;
    // The value 200 reads back as 0x0000C8: the index itself sits in the low byte.
    EXPECT_EQ(f.pixelRgb(0, 0), 200u);
}

TEST(Frame, CopiesOfOwningFramesAreIndependentAndViewsShare)
{
    Frame a = Frame::allocate(4, 4, PixelFormat::BGR24, true);
    a.setPixelRgb(1, 1, 0x010203);
    // Copying an owning frame copies its pixels, whereas copying a wrapped view shares the wrapped
    // memory, as the end of this test shows.
    Frame b = a;
    b.setPixelRgb(1, 1, 0x0A0B0C);
    EXPECT_EQ(a.pixelRgb(1, 1), 0x010203u);
    EXPECT_NE(a.data(), b.data());

    Frame c = a.clone();
    EXPECT_TRUE(c.ownsData());
    EXPECT_EQ(std::memcmp(a.data(), c.data(), a.byteSize()), 0);

    Frame moved = std::move(a);
    // A moved-from frame is left null.
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(moved.pixelRgb(1, 1), 0x010203u);

    std::vector<uint8_t> memory(16 * 4, 0);
    Frame view = Frame::wrap(memory.data(), 4, 4, PixelFormat::BGRA32, 16, false);
    Frame viewCopy = view;
    viewCopy.setPixelRgb(0, 0, 0xFFFFFF);
    EXPECT_EQ(view.pixelRgb(0, 0), 0xFFFFFFu);
    EXPECT_FALSE(viewCopy.ownsData());
}

TEST(Frame, ClearLeavesStridePaddingAlone)
{
    std::vector<uint8_t> memory(8 * 2, 0xEE);
    Frame f = Frame::wrap(memory.data(), 2, 2, PixelFormat::BGR24, 8, true);
    // Only the 2 * 3 = 6 pixel bytes of each 8-byte row are zeroed, so bytes 6, 7, 14 and 15 keep
    // 0xEE.
    f.clear();
    EXPECT_EQ(memory[0], 0);
    EXPECT_EQ(memory[5], 0);
    EXPECT_EQ(memory[6], 0xEE); // padding belongs to whoever owns the block
    EXPECT_EQ(memory[13], 0);
}
