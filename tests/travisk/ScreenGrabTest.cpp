/*
 * Tests screenToBmp and grabScreenRect against X servers: the default display painted through
 * X11Painter, and Xvfb servers at depths 16 and 8 reached by pointing $DISPLAY at them. Each test
 * sets the capture globals through setRect, grabs, and reads the returned block as a 40-byte
 * header, then any colour table, then bottom-up rows padded to four bytes. Tests painting a known
 * pattern compare every grabbed pixel against it. Size checks, an off-screen rectangle, the cursor
 * flag and a missing server cover the paths where no picture, or black, is expected.
 */
#include <gtest/gtest.h>
// gtest first: Xlib defines None, Bool and Status as macros.
#include "tests/platform/x11/X11Painter.h"
#include "tests/support/XvfbServer.h"
#include "travisk/ScreenGrab.h"
#include "travisk/State.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

using namespace quorvid::travisk;
namespace platform = quorvid::platform;
using quorvid::test::X11Painter;
using quorvid::test::XvfbServer;

namespace {

// The grabbed block is released with std::free, so it is held by a unique_ptr with this deleter.
struct FreeBlock {
    void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<void, FreeBlock>;

platform::BitmapInfoHeader headerOf(const void* block)
{
    platform::BitmapInfoHeader h;
    // Copied out with memcpy instead of cast, so the block needs no particular alignment.
    std::memcpy(&h, block, sizeof h);
    return h;
}

// Pixel (x, y), y from the top, of a packed bottom-up bitmap, as its raw value.
uint32_t dibPixel(const void* block, int x, int y)
{
    // Rows are stored bottom-up, so top-based y maps to stored row biHeight - 1 - y: with a height
    // of 50, y = 0 is stored row 49.
    const platform::BitmapInfoHeader h = headerOf(block);
    const auto* pixels = static_cast<const uint8_t*>(block) + platform::dibPixelOffset(h);
    const uint8_t* row =
        pixels + static_cast<size_t>(h.biHeight - 1 - y) * platform::dibStride(h.biWidth, h.biBitCount);
    // Pixels are read little-endian from the row's bytes; any depth other than 32, 16 or 8 yields
    // a value no test expects.
    switch (h.biBitCount) {
    case 32:
        return uint32_t{row[4 * x]} | uint32_t{row[4 * x + 1]} << 8 | uint32_t{row[4 * x + 2]} << 16 |
               uint32_t{row[4 * x + 3]} << 24;
    case 16:
        return uint32_t{row[2 * x]} | uint32_t{row[2 * x + 1]} << 8;
    case 8:
        return row[x];
    default:
        return 0xDEADBEEF;
    }
}

void setRect(int left, int top, int width, int height, bool cursor)
{
    // screenToBmp takes its rectangle and cursor flag from these globals, so each test sets all
    // five before grabbing.
    uCapLeft = left;
    uCapTop = top;
    uCapWhith = width;
    uCapHight = height;
    m_bCaputerCur = cursor;
}

// Points $DISPLAY at another server for the lifetime of the object.
class DisplaySwitch {
public:
    explicit DisplaySwitch(const std::string& display)
        : saved_(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "")
    {
        // Overwrites any current value; the destructor puts back what was saved, so a variable
        // that was unset before comes back set but empty.
        setenv("DISPLAY", display.c_str(), 1);
    }
    ~DisplaySwitch() { setenv("DISPLAY", saved_.c_str(), 1); }

private:
    std::string saved_;
};

uint32_t rgbPattern(int x, int y)
{
    // Red, green and blue each mix x and y differently, so a swapped axis, a wrong offset or a
    // swapped channel changes the compared value.
    return (uint32_t((x * 7 + y) & 0xFF) << 16) | (uint32_t((y * 5 + x / 3) & 0xFF) << 8) |
           uint32_t((x + y * 11) & 0xFF);
}

} // namespace

TEST(ScreenGrab, RowLengthsOfTheBitmap)
{
    // Bytes a row rounded up to a multiple of four: 10 pixels at 24 bits are 30 bytes, padded to
    // 32; 5 at 8 bits are padded to 8.
    EXPECT_EQ(platform::dibStride(800, 24), 2400);
    EXPECT_EQ(platform::dibStride(800, 16), 1600);
    EXPECT_EQ(platform::dibStride(10, 24), 32);
    EXPECT_EQ(platform::dibStride(9, 16), 20);
    EXPECT_EQ(platform::dibStride(5, 8), 8);
    EXPECT_EQ(platform::dibStride(7, 32), 28);
}

TEST(ScreenGrab, ThirtyTwoBitBitmapOfADepthTwentyFourScreen)
{
    X11Painter painter;
    ASSERT_TRUE(painter.ok());
    painter.paint([](int x, int y) { return static_cast<unsigned long>(rgbPattern(x, y)); });
    setRect(13, 7, 100, 50, false);
    Block block(screenToBmp());
    ASSERT_TRUE(block);
    const platform::BitmapInfoHeader h = headerOf(block.get());
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 100);
    EXPECT_EQ(h.biHeight, 50); // positive: bottom-up
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 32);
    EXPECT_EQ(h.biCompression, 0u);
    // 100 pixels of 4 bytes give 400 bytes a row, already a multiple of four, times 50 rows.
    EXPECT_EQ(h.biSizeImage, 50u * 400u);
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(platform::dibPixelOffset(h), 40u);
    // The grab starts at (13, 7), so bitmap pixel (x, y) is screen pixel (13 + x, 7 + y).
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(dibPixel(block.get(), x, y), rgbPattern(13 + x, 7 + y)) << x << "," << y;
    // The first stored row is the bottom one.
    const auto* firstRow = static_cast<const uint8_t*>(block.get()) + 40;
    // The bottom row of the grab is screen row 7 + 49 = 56; its first byte is the blue channel,
    // the low byte of the pattern.
    EXPECT_EQ(firstRow[0], rgbPattern(13, 56) & 0xFF);
}

TEST(ScreenGrab, EmptyOrNegativeSizesGiveNoBitmap)
{
    // Zero or negative width or height, alone or together; none may produce a block.
    const int cases[][2] = {{0, 600}, {800, 0}, {-800, 600}, {800, -2}, {-2, -2}};
    for (const auto& c : cases) {
        setRect(0, 0, c[0], c[1], true);
        EXPECT_EQ(screenToBmp(), nullptr) << c[0] << "x" << c[1];
    }
    std::string error;
    // The frame-returning form reports the same refusal as a null frame and an error text.
    EXPECT_TRUE(grabScreenRect({0, 0, -4, 4}, false, &error).isNull());
    EXPECT_FALSE(error.empty());
}

TEST(ScreenGrab, OffScreenPartsAreBlack)
{
    X11Painter painter;
    ASSERT_TRUE(painter.ok());
    painter.paint([](int x, int y) { return static_cast<unsigned long>(rgbPattern(x, y)); });
    const int w = painter.width(), h = painter.height();
    // Rectangles overhanging the top left, overhanging the bottom right, lying wholly right of the
    // screen, and lying wholly left of and below it.
    const int cases[][2] = {{-30, -20}, {w - 40, h - 10}, {w + 5, 0}, {-2000, h + 3}};
    for (const auto& c : cases) {
        setRect(c[0], c[1], 64, 32, false);
        Block block(screenToBmp());
        ASSERT_TRUE(block) << c[0] << "," << c[1];
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 64; ++x) {
                const int sx = c[0] + x, sy = c[1] + y;
                // Pixels outside the screen must read as 0; inside, as the painted pattern.
                const bool on = sx >= 0 && sy >= 0 && sx < w && sy < h;
                ASSERT_EQ(dibPixel(block.get(), x, y), on ? rgbPattern(sx, sy) : 0u) << sx << "," << sy;
            }
        }
    }
}

TEST(ScreenGrab, CursorFollowsThePointerAndTheFlag)
{
    X11Painter painter;
    ASSERT_TRUE(painter.ok());
    // A uniform grey background makes any cursor pixel stand out.
    painter.paint([](int, int) { return 0x808080ul; });
    painter.movePointer(500, 400);
    setRect(100, 100, 640, 480, true);
    Block with(screenToBmp());
    ASSERT_TRUE(with);
    // The tip of the arrow at (500 - 100, 400 - 100), outlined in black with a white body.
    EXPECT_EQ(dibPixel(with.get(), 400, 300) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(dibPixel(with.get(), 401, 303) & 0xFFFFFF, 0xFFFFFFu);
    // One pixel left of the tip is outside the arrow and keeps the background.
    EXPECT_EQ(dibPixel(with.get(), 399, 300) & 0xFFFFFF, 0x808080u);
    m_bCaputerCur = false;
    Block without(screenToBmp());
    ASSERT_TRUE(without);
    // With the flag cleared, the whole area around the tip must be background.
    for (int y = 290; y < 330; ++y)
        for (int x = 390; x < 420; ++x)
            ASSERT_EQ(dibPixel(without.get(), x, y) & 0xFFFFFF, 0x808080u) << x << "," << y;
}

TEST(ScreenGrab, SixteenBitScreenGivesFiveFiveFiveBitmap)
{
    XvfbServer server(320, 240, 16);
    ASSERT_TRUE(server.running()) << server.error();
    X11Painter painter(server.display().c_str());
    ASSERT_TRUE(painter.ok());
    auto word = [](int x, int y) { return static_cast<uint16_t>((x * 37 + y * 101 + (x ^ y)) & 0xFFFF); };
    painter.paint([&](int x, int y) { return static_cast<unsigned long>(word(x, y)); });
    DisplaySwitch use(server.display());
    setRect(5, 9, 9, 6, false);
    Block block(screenToBmp());
    ASSERT_TRUE(block);
    const platform::BitmapInfoHeader h = headerOf(block.get());
    EXPECT_EQ(h.biBitCount, 16);
    EXPECT_EQ(h.biCompression, 0u);
    // 9 pixels of 2 bytes are 18 bytes a row, padded to 20, times 6 rows.
    EXPECT_EQ(h.biSizeImage, 6u * 20u); // 18 bytes a row, padded to 20
    EXPECT_EQ(h.biClrUsed, 0u);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 9; ++x) {
            const uint16_t v = word(5 + x, 9 + y);
            // 5-6-5 on the screen, 5-5-5 in a bitmap without masks: green loses its lowest bit.
            const uint32_t want = ((v >> 11) & 0x1F) << 10 | ((v >> 6) & 0x1F) << 5 | (v & 0x1F);
            ASSERT_EQ(dibPixel(block.get(), x, y), want) << x << "," << y;
        }
    }
}

TEST(ScreenGrab, EightBitScreenCarriesItsColourTable)
{
    XvfbServer server(160, 120, 8);
    ASSERT_TRUE(server.running()) << server.error();
    X11Painter painter(server.display().c_str());
    ASSERT_TRUE(painter.ok());
    // Xvfb may not give the requested depth; the test is skipped then instead of failing.
    if (painter.depth() != 8)
        GTEST_SKIP() << "the server offers no 8-bit screen";
    painter.paint([](int x, int y) { return static_cast<unsigned long>((x * 3 + y) & 0xFF); });
    DisplaySwitch use(server.display());
    setRect(0, 0, 10, 4, false);
    Block block(screenToBmp());
    ASSERT_TRUE(block);
    const platform::BitmapInfoHeader h = headerOf(block.get());
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(h.biClrUsed, 256u);
    // 256 colour table entries of 4 bytes each sit between the header and the pixels.
    EXPECT_EQ(platform::dibPixelOffset(h), 40u + 1024u);
    // 10 one-byte pixels padded to 12 bytes a row, times 4 rows.
    EXPECT_EQ(h.biSizeImage, 4u * 12u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(dibPixel(block.get(), x, y), uint32_t((x * 3 + y) & 0xFF));
    // Colour 0 of the default colour map is black on this server; the
    // table holds what the colour map says.
    Display* d = painter.display();
    XColor c{};
    c.pixel = 255;
    XQueryColors(d, DefaultColormap(d, DefaultScreen(d)), &c, 1);
    const auto* table = static_cast<const uint8_t*>(block.get()) + 40;
    // Table entries are stored blue, green, red; each is compared with the high byte of the
    // server's 16-bit channel.
    EXPECT_EQ(table[255 * 4 + 2], c.red >> 8);
    EXPECT_EQ(table[255 * 4 + 1], c.green >> 8);
    EXPECT_EQ(table[255 * 4 + 0], c.blue >> 8);
}

TEST(ScreenGrab, NoServerGivesNoBitmap)
{
    // No server is expected on this display, and the error text must name it.
    DisplaySwitch use(":987");
    setRect(0, 0, 64, 64, true);
    EXPECT_EQ(screenToBmp(), nullptr);
    std::string error;
    EXPECT_TRUE(grabScreenRect({0, 0, 8, 8}, true, &error).isNull());
    EXPECT_NE(error.find(":987"), std::string::npos) << error;
}
