#include <gtest/gtest.h>
// gtest first: Xlib defines None, Bool and Status as macros.
#include "platform/x11/ScreenGrabber.h"
#include "tests/platform/x11/X11Painter.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace quorvid::platform;

// Capture threads each own a grabber; they grab at the same time as the GUI
// thread talks to the server on its own connection.
TEST(ScreenGrabberThreads, GrabbersOnSeveralThreadsAtOnce)
{
    quorvid::test::X11Painter painter;
    ASSERT_TRUE(painter.ok());
    painter.paint([](int x, int y) { return static_cast<unsigned long>(((x & 0xFF) << 16) | (y & 0xFF)); });
    std::atomic<int> failures{0};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            ScreenGrabber grabber;
            for (int i = 0; i < 20; ++i) {
                Frame frame;
                const ScreenRect rect{t * 50 - 10, i * 7, 120, 60};
                if (!grabber.grab(rect, i % 2 == 0, frame)) {
                    ++failures;
                    continue;
                }
                const int x = 60, y = 30; // away from the arrow's reach of the pointer
                const uint32_t want =
                    ((uint32_t(rect.left + x) & 0xFF) << 16) | (uint32_t(rect.top + y) & 0xFF);
                if (frame.rawPixel(x, y) != want)
                    ++mismatches;
            }
        });
    }
    for (int i = 0; i < 20; ++i)
        painter.movePointer(1000 + i, 700);
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
}
