/*
 * Paints known patterns on Xvfb screens through X11Painter, grabs rectangles with ScreenGrabber,
 * and compares every pixel of the Frame with the pattern, expecting black wherever the rectangle
 * leaves the screen. At depth 24 frames are BGRA32, bottom-up by default and top-down on request,
 * read through both MIT-SHM and XGetImage. Depths 16 and 8 give RGB565 words and Indexed8 indices
 * with a colour table. Further tests cover the arrow drawn at the pointer, refused sizes and
 * frames, X errors, a server that disappears, a missing server and a server without shared memory.
 * The fixture paints the default display; the depth and fallback tests start their own XvfbServer.
 */
#include <gtest/gtest.h>
// gtest first: Xlib defines None, Bool and Status as macros.
#include "platform/x11/ScreenGrabber.h"
#include "tests/platform/x11/X11Painter.h"
#include "tests/support/XvfbServer.h"

#include <X11/Xlib.h>

#include <climits>
#include <memory>
#include <string>

using namespace quorvid::platform;
using quorvid::test::X11Painter;
using quorvid::test::XvfbServer;

namespace {

// A pattern where neighbouring pixels differ in every channel, so a shift,
// a swapped channel or a flipped row shows.
uint32_t rgbPattern(int x, int y)
{
    // Red is (7x + y) mod 256, green is (5y + x/3) mod 256 and blue is (x + 11y) mod 256. For
    // example, (1,0) gives 0x070001 and (0,1) gives 0x01050B.
    return (uint32_t((x * 7 + y) & 0xFF) << 16) | (uint32_t((y * 5 + x / 3) & 0xFF) << 8) |
           uint32_t((x + y * 11) & 0xFF);
}

uint16_t word565Pattern(int x, int y)
{
    // A raw 16-bit pixel value for 565 screens. For example, (1,1) gives 37 + 101 + 0 = 138, that
    // is 0x008A.
    return static_cast<uint16_t>((x * 37 + y * 101 + (x ^ y)) & 0xFFFF);
}

// Checks frame against the screen's pattern over rect; pixels off the
// screen must be black.
void expectMatches(const Frame& frame, const ScreenRect& rect, int screenW, int screenH,
                   const std::function<uint32_t(int, int)>& expected)
{
    // Compares rawPixel, the value stored in the frame's own format, with no colour conversion.
    // The ASSERT returns from this helper at the first mismatch, and the caller then carries on.
    for (int y = 0; y < rect.height; ++y) {
        for (int x = 0; x < rect.width; ++x) {
            const int sx = rect.left + x, sy = rect.top + y;
            const bool onScreen = sx >= 0 && sy >= 0 && sx < screenW && sy < screenH;
            const uint32_t want = onScreen ? expected(sx, sy) : 0;
            ASSERT_EQ(frame.rawPixel(x, y), want)
                << "at " << x << "," << y << " (screen " << sx << "," << sy << ")";
        }
    }
}

class ScreenGrabberTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(painter.ok());
        // Every fixture test starts from the RGB pattern on the default display.
        painter.paint([](int x, int y) { return static_cast<unsigned long>(rgbPattern(x, y)); });
    }
    X11Painter painter;
};

} // namespace

TEST_F(ScreenGrabberTest, DepthTwentyFourGivesBgraPixelForPixelBottomUp)
{
    // Each path is tried in turn; usedSharedMemory then confirms the one asked for was really
    // taken.
    for (bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "MIT-SHM" : "XGetImage");
        ScreenGrabber grabber;
        grabber.setSharedMemoryAllowed(shm);
        ASSERT_TRUE(grabber.open()) << grabber.lastError();
        const ScreenInfo info = grabber.screenInfo();
        EXPECT_EQ(info.depth, 24);
        EXPECT_EQ(info.format, PixelFormat::BGRA32);
        EXPECT_EQ(info.bitsPerPixel, 32);
        EXPECT_EQ(info.width, painter.width());

        const ScreenRect rect{13, 7, 101, 53};
        Frame frame;
        ASSERT_TRUE(grabber.grab(rect, false, frame)) << grabber.lastError();
        EXPECT_EQ(grabber.usedSharedMemory(), shm);
        ASSERT_EQ(frame.width(), 101);
        ASSERT_EQ(frame.height(), 53);
        EXPECT_TRUE(frame.bottomUp());
        // 101 pixels × 4 bytes = 404, so rows carry no padding.
        EXPECT_EQ(frame.stride(), 404);
        expectMatches(frame, rect, info.width, info.height, rgbPattern);
        // The first row in memory is the bottom row of the rectangle, as in a DIB.
        const uint8_t* first = frame.data();
        // In a bottom-up frame the bottom row of the rectangle comes first: y = 7 + 53 − 1 = 59.
        // Its bytes are blue, green, red and then a zero fourth byte.
        const uint32_t bottomLeft = rgbPattern(13, 7 + 52);
        EXPECT_EQ(first[0], bottomLeft & 0xFF);
        EXPECT_EQ(first[1], (bottomLeft >> 8) & 0xFF);
        EXPECT_EQ(first[2], (bottomLeft >> 16) & 0xFF);
        EXPECT_EQ(first[3], 0);

        // A second grab of another size reuses the grabber (and grows the segment).
        Frame big;
        const ScreenRect whole{0, 0, info.width, info.height};
        // The fourth argument false asks for a top-down frame.
        ASSERT_TRUE(grabber.grab(whole, false, big, false)) << grabber.lastError();
        EXPECT_FALSE(big.bottomUp());
        expectMatches(big, whole, info.width, info.height, rgbPattern);
    }
}

TEST_F(ScreenGrabberTest, RectangleOffTheScreenIsClippedAndBlack)
{
    ScreenGrabber grabber;
    ASSERT_TRUE(grabber.open());
    const int w = painter.width(), h = painter.height();
    const ScreenRect cases[] = {
        {-20, -10, 64, 40},                 // over the top-left corner
        {w - 30, h - 16, 64, 40},           // over the bottom-right corner
        {-5, 100, w + 10, 20},              // wider than the screen
        {w + 100, 50, 40, 30},              // wholly to the right
        {-500, -500, 40, 30},               // wholly above and left
        {INT_MAX - 10, INT_MAX - 10, 8, 8}, // far away: no overflow
        {INT_MIN, 0, 16, 4},
    };
    for (const ScreenRect& rect : cases) {
        SCOPED_TRACE(std::to_string(rect.left) + "," + std::to_string(rect.top));
        // A reused frame full of non-black garbage must come back black where off-screen.
        Frame frame = Frame::allocate(rect.width, rect.height, PixelFormat::BGRA32, true);
        // Filling with 0xAB shows any off-screen pixel the grabber failed to clear.
        std::fill(frame.data(), frame.data() + frame.byteSize(), 0xAB);
        ASSERT_TRUE(grabber.grab(rect, false, frame)) << grabber.lastError();
        expectMatches(frame, rect, w, h, rgbPattern);
    }
}

TEST_F(ScreenGrabberTest, EmptyOrNegativeSizesAndWrongFramesAreRefused)
{
    ScreenGrabber grabber;
    const ScreenRect cases[] = {
        {0, 0, 0, 10}, {0, 0, 10, 0}, {0, 0, -800, 600}, {10, 10, 800, -2}, {0, 0, -1, -1}};
    for (const ScreenRect& rect : cases) {
        Frame frame;
        EXPECT_FALSE(grabber.grab(rect, true, frame));
        // A refused grab leaves the frame null and sets lastError.
        EXPECT_TRUE(frame.isNull());
        EXPECT_FALSE(grabber.lastError().empty());
    }
    Frame wrongSize = Frame::allocate(10, 10, PixelFormat::BGRA32, true);
    // A frame passed in must already match the rectangle's size, and at depth 24 also the BGRA32
    // format.
    EXPECT_FALSE(grabber.grab({0, 0, 12, 10}, false, wrongSize));
    Frame wrongFormat = Frame::allocate(10, 10, PixelFormat::RGB565, true);
    EXPECT_FALSE(grabber.grab({0, 0, 10, 10}, false, wrongFormat));
}

TEST_F(ScreenGrabberTest, ArrowIsDrawnAtThePointerOnlyWhenAsked)
{
    const uint32_t grey = 0x808080;
    // A uniform grey leaves the arrow as the only pixels that are not grey.
    painter.paint([&](int, int) { return static_cast<unsigned long>(grey); });
    painter.movePointer(500, 400);
    ScreenGrabber grabber;
    int px = 0, py = 0;
    ASSERT_TRUE(grabber.pointerPosition(px, py));
    EXPECT_EQ(px, 500);
    EXPECT_EQ(py, 400);

    const ScreenRect rect{100, 100, 640, 480};
    Frame expected = Frame::allocate(rect.width, rect.height, PixelFormat::BGRA32, true);
    for (int y = 0; y < rect.height; ++y)
        for (int x = 0; x < rect.width; ++x)
            expected.setPixelRgb(x, y, grey);
    Frame plain = expected.clone();
    // The pointer at (500,400) minus the rectangle's origin (100,100) gives (400,300) in frame
    // coordinates.
    drawArrowCursor(expected, 400, 300);
    // The arrow has both colours, so it cannot blend into the grey.
    EXPECT_EQ(expected.pixelRgb(400, 300), 0x000000u);
    EXPECT_EQ(expected.pixelRgb(401, 303), 0xFFFFFFu);

    Frame with;
    ASSERT_TRUE(grabber.grab(rect, true, with));
    expectMatches(with, {0, 0, rect.width, rect.height}, rect.width, rect.height,
                  [&](int x, int y) { return expected.rawPixel(x, y); });
    Frame without;
    ASSERT_TRUE(grabber.grab(rect, false, without));
    expectMatches(without, {0, 0, rect.width, rect.height}, rect.width, rect.height,
                  [&](int x, int y) { return plain.rawPixel(x, y); });

    // Pointer at the rectangle's bottom-right corner: only the tip is inside.
    painter.movePointer(rect.left + rect.width - 1, rect.top + rect.height - 1);
    Frame corner;
    ASSERT_TRUE(grabber.grab(rect, true, corner));
    // The tip lands on the last pixel and is black, while its left neighbour stays grey, so the
    // arrow is clipped to the rectangle.
    EXPECT_EQ(corner.pixelRgb(rect.width - 1, rect.height - 1), 0x000000u);
    EXPECT_EQ(corner.pixelRgb(rect.width - 2, rect.height - 1), grey);
    // Pointer outside the rectangle: nothing drawn.
    painter.movePointer(10, 10);
    Frame outside;
    ASSERT_TRUE(grabber.grab(rect, true, outside));
    expectMatches(outside, {0, 0, rect.width, rect.height}, rect.width, rect.height,
                  [&](int x, int y) { return plain.rawPixel(x, y); });
}

TEST(ScreenGrabberDepth, SixteenBitScreenGivesRgb565PixelForPixel)
{
    XvfbServer server(320, 240, 16);
    ASSERT_TRUE(server.running()) << server.error();
    X11Painter painter(server.display().c_str());
    ASSERT_TRUE(painter.ok());
    ASSERT_EQ(painter.depth(), 16);
    painter.paint([](int x, int y) { return static_cast<unsigned long>(word565Pattern(x, y)); });
    for (bool shm : {true, false}) {
        ScreenGrabber grabber(server.display().c_str());
        grabber.setSharedMemoryAllowed(shm);
        const ScreenInfo info = grabber.screenInfo();
        ASSERT_EQ(info.format, PixelFormat::RGB565) << grabber.lastError();
        EXPECT_EQ(info.bitsPerPixel, 16);
        // Columns 301 to 340 on a 320-wide screen: 19 are on the screen and 21 are off.
        const ScreenRect rect{301, 3, 40, 9}; // partly off the right edge
        Frame frame;
        ASSERT_TRUE(grabber.grab(rect, false, frame)) << grabber.lastError();
        // 40 pixels × 2 bytes = 80.
        EXPECT_EQ(frame.stride(), 80);
        expectMatches(frame, rect, 320, 240, [](int x, int y) { return uint32_t{word565Pattern(x, y)}; });
    }
}

TEST(ScreenGrabberDepth, EightBitScreenGivesIndicesAndTheColourTable)
{
    XvfbServer server(160, 120, 8);
    ASSERT_TRUE(server.running()) << server.error();
    X11Painter painter(server.display().c_str());
    ASSERT_TRUE(painter.ok());
    if (painter.depth() != 8)
        GTEST_SKIP() << "the server offers no 8-bit screen";
    // Give some colour cells known values where the colour map lets us.
    Display* d = painter.display();
    const Colormap map = DefaultColormap(d, DefaultScreen(d));
    // Each pixel value is an index: (x + 3y) mod 256.
    painter.paint([](int x, int y) { return static_cast<unsigned long>((x + 3 * y) & 0xFF); });

    ScreenGrabber grabber(server.display().c_str());
    ASSERT_EQ(grabber.screenInfo().format, PixelFormat::Indexed8) << grabber.lastError();
    // The left edge of −2 puts the first two columns off the screen, where they must be index 0.
    const ScreenRect rect{-2, 5, 50, 20};
    Frame frame;
    ASSERT_TRUE(grabber.grab(rect, false, frame)) << grabber.lastError();
    expectMatches(frame, rect, 160, 120, [](int x, int y) { return uint32_t((x + 3 * y) & 0xFF); });
    ASSERT_EQ(frame.colorTable().size(), 256u);
    XColor probe[2] = {};
    probe[0].pixel = 0;
    probe[1].pixel = 1;
    XQueryColors(d, map, probe, 2);
    for (int i = 0; i < 2; ++i) {
        // X colour components are 16 bits wide and the table keeps the top 8 bits. For example,
        // 0xFFFF becomes 0xFF.
        EXPECT_EQ(frame.colorTable()[i].red, probe[i].red >> 8);
        EXPECT_EQ(frame.colorTable()[i].green, probe[i].green >> 8);
        EXPECT_EQ(frame.colorTable()[i].blue, probe[i].blue >> 8);
    }
}

TEST(ScreenGrabberErrors, XErrorsAndALostServerDoNotEndTheProcess)
{
    ScreenGrabber grabber;
    ASSERT_TRUE(grabber.open()); // installs the handlers
    // An error on a connection that is not a grabber's: Xlib's default
    // handler would exit here.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    // XGetImage is expected to fail and return null. The X error then goes to the handler the open
    // grabber installed instead of ending the process.
    XImage* bad = XGetImage(other, 0x7FFFFFF0, 0, 0, 4, 4, AllPlanes, ZPixmap);
    EXPECT_EQ(bad, nullptr);
    XCloseDisplay(other);

    // The server goes away under an open grabber.
    auto server = std::make_unique<XvfbServer>(64, 48, 24);
    ASSERT_TRUE(server->running()) << server->error();
    const std::string name = server->display();
    ScreenGrabber lost(name.c_str());
    Frame frame;
    ASSERT_TRUE(lost.grab({0, 0, 32, 32}, true, frame)) << lost.lastError();
    // Destroying the XvfbServer takes the display away from under lost.
    server.reset();
    Frame after;
    EXPECT_FALSE(lost.grab({0, 0, 32, 32}, true, after));
    EXPECT_FALSE(lost.lastError().empty());
    // After losing its server, the grabber reports itself closed.
    EXPECT_FALSE(lost.isOpen());
    // And the other grabber still works.
    Frame still;
    EXPECT_TRUE(grabber.grab({0, 0, 8, 8}, true, still)) << grabber.lastError();
}

TEST(ScreenGrabberErrors, NoServerIsAClearError)
{
    ScreenGrabber grabber(":987");
    EXPECT_FALSE(grabber.open());
    // The error text names the display asked for.
    EXPECT_NE(grabber.lastError().find(":987"), std::string::npos) << grabber.lastError();
    Frame frame;
    EXPECT_FALSE(grabber.grab({0, 0, 16, 16}, true, frame));
    EXPECT_TRUE(frame.isNull());
    int x = 0, y = 0;
    EXPECT_FALSE(grabber.pointerPosition(x, y));
}

TEST(ScreenGrabberFallback, ServerWithoutSharedMemoryIsReadThroughGetImage)
{
    // Without the shared-memory extension, as a remote or locked-down server
    // is: the grabber must notice and read through XGetImage.
    XvfbServer server(200, 100, 24, {"-extension", "MIT-SHM"});
    ASSERT_TRUE(server.running()) << server.error();
    X11Painter painter(server.display().c_str());
    ASSERT_TRUE(painter.ok());
    painter.paint([](int x, int y) { return static_cast<unsigned long>(rgbPattern(x, y)); });
    ScreenGrabber grabber(server.display().c_str());
    // The whole screen, then a rectangle running past both the right and bottom edges (150 + 64 >
    // 200 and 60 + 48 > 100).
    for (const ScreenRect rect : {ScreenRect{0, 0, 200, 100}, ScreenRect{150, 60, 64, 48}}) {
        Frame frame;
        ASSERT_TRUE(grabber.grab(rect, false, frame)) << grabber.lastError();
        EXPECT_FALSE(grabber.usedSharedMemory());
        expectMatches(frame, rect, 200, 100, rgbPattern);
    }
}
