// Keeps the root window of $DISPLAY changing until killed: every 33 ms a
// band of coloured blocks moves on and a full-width stripe sweeps down, so a
// screen recorder's codec has new pictures to compress at 30 fps.

#include "platform/log/Log.h"

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        quorvid::platform::logError(quorvid::platform::LogCategory{"bench"}, "cannot open the display");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    GC gc = XCreateGC(display, root, 0, nullptr);
    auto next = std::chrono::steady_clock::now();
    for (unsigned tick = 0;; ++tick) {
        for (int i = 0; i < 64; ++i) {
            const unsigned seed = tick * 64u + static_cast<unsigned>(i);
            const unsigned long colour = (seed * 2654435761u) & 0xFFFFFFu;
            XSetForeground(display, gc, colour);
            const int x = static_cast<int>((seed * 7919u) % static_cast<unsigned>(width - 96));
            const int y = static_cast<int>((seed * 104729u) % static_cast<unsigned>(height - 64));
            XFillRectangle(display, root, gc, x, y, 96, 64);
        }
        XSetForeground(display, gc, (tick * 0x10305u) & 0xFFFFFFu);
        XFillRectangle(display, root, gc, 0, static_cast<int>((tick * 8u) % static_cast<unsigned>(height)),
                       static_cast<unsigned>(width), 8);
        XSync(display, False);
        next += std::chrono::milliseconds(33);
        std::this_thread::sleep_until(next);
    }
}
