#include <gtest/gtest.h>
// gtest first: Xlib defines None, Bool and Status as macros.
#include "platform/x11/Compositor.h"
#include "tests/platform/x11/CompositorProcess.h"

#include <X11/Xlib.h>
#include <unistd.h>

using namespace quorvid::platform;

TEST(Compositor, TellsWhetherTheSelectionHasAnOwner)
{
    EXPECT_FALSE(compositingManagerRunning());
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    EXPECT_FALSE(compositingManagerRunning(display, DefaultScreen(display)));
    {
        quorvid::test::CompositorProcess compositor;
        ASSERT_TRUE(compositor.running()) << "xcompmgr did not start (scripts/install-deps.sh installs it)";
        EXPECT_TRUE(compositingManagerRunning(display, DefaultScreen(display)));
        EXPECT_FALSE(compositingManagerRunning(display, 5)); // no such screen: nobody composes there
    }
    // The server lets the selection go once it has seen the client leave.
    bool released = false;
    for (int i = 0; i < 200 && !released; ++i) {
        released = !compositingManagerRunning(display, DefaultScreen(display));
        if (!released)
            usleep(10000);
    }
    EXPECT_TRUE(released);
    XCloseDisplay(display);
    EXPECT_FALSE(compositingManagerRunning(":9999")); // no server there
}
