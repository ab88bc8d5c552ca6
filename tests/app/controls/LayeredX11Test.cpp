// A layered window on a real X server, seen through a grab of the root
// window: translucent with a compositing manager, an opaque outline without.
#include <gtest/gtest.h>
// gtest first: Xlib defines None, Bool and Status as macros.
#include "app/controls/LayeredWnd.h"
#include "platform/x11/ScreenGrabber.h"
#include "tests/app/controls/QtTestApp.h"
#include "tests/platform/x11/CompositorProcess.h"
#include "tests/support/TempDir.h"

#include <QElapsedTimer>
#include <QTest>

using namespace quorvid::app;
using quorvid::platform::Frame;
using quorvid::platform::ScreenGrabber;
using quorvid::platform::ScreenRect;

namespace {

// Runs the Qt event loop in 10 ms slices until ms milliseconds pass, so queued paints and
// window-system events are handled before the screen is read.
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The screen's colour at (x, y) as 0xRRGGBB.
uint32_t screenAt(ScreenGrabber& grabber, int x, int y)
{
    Frame frame;
    if (!grabber.grab(ScreenRect{x, y, 1, 1}, false, frame))
        return 0xDEADBEEF;
    // The mask keeps only the RGB bytes, so the top byte of the raw pixel never enters a
    // comparison; a failed grab returns a value wider than 24 bits instead.
    return frame.rawPixel(0, 0) & 0xFFFFFF;
}

void expectNear(uint32_t actual, int r, int g, int b, const char* where)
{
    SCOPED_TRACE(where);
    // A tolerance of 3 per channel absorbs rounding in blending and in the grab's colour
    // conversion.
    EXPECT_NEAR(int(actual >> 16 & 0xFF), r, 3);
    EXPECT_NEAR(int(actual >> 8 & 0xFF), g, 3);
    EXPECT_NEAR(int(actual & 0xFF), b, 3);
}

} // namespace

TEST(LayeredX11, RootGrabShowsBlendsWithACompositorAndTheWindowBeneathWithoutOne)
{
    quorvid::test::ensureQApplication();
    // The grab reads the X server's root window, so only the xcb platform puts these windows where
    // it can see them.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    // The window beneath: plain green, mapped first so it lies below.
    QWidget beneath;
    beneath.setWindowFlag(Qt::FramelessWindowHint);
    beneath.setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0, 255, 0));
    beneath.setPalette(palette);
    beneath.setGeometry(0, 0, 400, 300);
    beneath.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&beneath));

    // 200 x 100: opaque red, blue at alpha 128, blue at alpha 60, transparent.
    quorvid::test::TempDir dir;
    // Columns 0–99 are red, 100–149 alpha 128, 150–174 alpha 60 and 175–199 transparent; at x =
    // 100 the window covers screen columns 100–299.
    QImage picture(200, 100, QImage::Format_ARGB32);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            picture.setPixel(x, y,
                             x < 100   ? qRgba(200, 0, 0, 255)
                             : x < 150 ? qRgba(0, 0, 255, 128)
                             : x < 175 ? qRgba(0, 0, 255, 60)
                                       : qRgba(0, 0, 0, 0));
    const QString file = QString::fromStdString((dir.path() / "picture.png").string());
    ASSERT_TRUE(picture.save(file));

    TfrmLayered window;
    window.resize(200, 100);
    window.move(100, 100);
    window.SetBackgroundImage(file);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Waits for the first paint to land, then checks that the window stayed at (100, 100), which
    // the screen coordinates below depend on.
    settle(300);
    ASSERT_EQ(window.pos(), QPoint(100, 100));

    ScreenGrabber grabber;
    ASSERT_TRUE(grabber.open()) << grabber.lastError();
    EXPECT_FALSE(window.Compositing());
    // Screen x 150, 220, 260 and 290 fall on picture columns 50, 120, 160 and 190, one in each
    // band.
    expectNear(screenAt(grabber, 150, 150), 200, 0, 0, "opaque part");
    expectNear(screenAt(grabber, 220, 150), 100, 0, 128, "alpha 128 drawn opaque on the base colour");
    expectNear(screenAt(grabber, 260, 150), 0, 255, 0, "alpha 60 cut away: the window beneath");
    expectNear(screenAt(grabber, 290, 150), 0, 255, 0, "transparent: the window beneath");
    Frame whole;
    ASSERT_TRUE(grabber.grab(ScreenRect{100, 100, 200, 100}, false, whole));
    // Counts pixels of exactly 0x000000 over the window's whole area.
    int black = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            black += (whole.rawPixel(x, y) & 0xFFFFFF) == 0;
    EXPECT_EQ(black, 0) << "never a black box";

    quorvid::test::CompositorProcess compositor;
    ASSERT_TRUE(compositor.running()) << "xcompmgr did not start (scripts/install-deps.sh installs it)";
    // The repaint comes after the compositor starts, so the window redraws under it.
    window.Repaint();
    settle(500);
    EXPECT_TRUE(window.Compositing());
    expectNear(screenAt(grabber, 150, 150), 200, 0, 0, "opaque part");
    // Blue at alpha 128 over green gives green 255 × 127 / 255 = 127 and blue 255 × 128 / 255 =
    // 128.
    expectNear(screenAt(grabber, 220, 150), 0, 127, 128, "alpha 128 blended over green");
    // At alpha 60 green keeps 255 × 195 / 255 = 195 and blue becomes 60.
    expectNear(screenAt(grabber, 260, 150), 0, 195, 60, "alpha 60 blended over green");
    expectNear(screenAt(grabber, 290, 150), 0, 255, 0, "transparent: the window beneath");
}
