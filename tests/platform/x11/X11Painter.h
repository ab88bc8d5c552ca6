#pragma once
// Paints known pictures onto the root window of a test X server and moves
// the pointer, so grabs can be compared with what is on the screen.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace quorvid::test {

class X11Painter {
public:
    explicit X11Painter(const char* display = nullptr) : display_(XOpenDisplay(display))
    {
        if (display_) {
            screen_ = DefaultScreen(display_);
            root_ = RootWindow(display_, screen_);
            gc_ = XCreateGC(display_, root_, 0, nullptr);
        }
    }
    ~X11Painter()
    {
        if (display_) {
            XFreeGC(display_, gc_);
            XCloseDisplay(display_);
        }
    }
    X11Painter(const X11Painter&) = delete;
    X11Painter& operator=(const X11Painter&) = delete;

    bool ok() const { return display_ != nullptr; }
    Display* display() const { return display_; }
    int width() const { return DisplayWidth(display_, screen_); }
    int height() const { return DisplayHeight(display_, screen_); }
    int depth() const { return DefaultDepth(display_, screen_); }

    // Sets every pixel of the screen to pixel(x, y), a raw X pixel value.
    void paint(const std::function<unsigned long(int x, int y)>& pixel)
    {
        const int w = width(), h = height();
        XImage* image =
            XCreateImage(display_, DefaultVisual(display_, screen_), static_cast<unsigned>(depth()), ZPixmap,
                         0, nullptr, static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
        image->data = static_cast<char*>(std::calloc(static_cast<size_t>(image->bytes_per_line) * h, 1));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                XPutPixel(image, x, y, pixel(x, y));
        XPutImage(display_, root_, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(w),
                  static_cast<unsigned>(h));
        XDestroyImage(image);
        XSync(display_, False);
    }

    void movePointer(int x, int y)
    {
        XTestFakeMotionEvent(display_, screen_, x, y, CurrentTime);
        XSync(display_, False);
    }

private:
    Display* display_ = nullptr;
    int screen_ = 0;
    Window root_ = 0;
    GC gc_ = nullptr;
};

} // namespace quorvid::test
