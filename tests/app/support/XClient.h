#pragma once
// Another X client for the tests under Xvfb: key presses, pointer moves and
// clicks through XTest, and grabs or windows of its own.
//
// Include after <gtest/gtest.h>: Xlib defines None, Bool and Status as macros.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quorvid::test {

class XClient {
public:
    XClient() : display(XOpenDisplay(nullptr)) {}
    ~XClient()
    {
        if (display)
            XCloseDisplay(display);
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    KeyCode code(KeySym sym) const { return XKeysymToKeycode(display, sym); }
    void tap(KeySym sym)
    {
        XTestFakeKeyEvent(display, code(sym), True, CurrentTime);
        XTestFakeKeyEvent(display, code(sym), False, CurrentTime);
        XSync(display, False);
    }
    // A key with a modifier held (XK_Control_L and XK_c: Ctrl+C).
    void chord(KeySym modifier, KeySym sym)
    {
        XTestFakeKeyEvent(display, code(modifier), True, CurrentTime);
        tap(sym);
        XTestFakeKeyEvent(display, code(modifier), False, CurrentTime);
        XSync(display, False);
    }
    void moveTo(int x, int y)
    {
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XSync(display, False);
    }
    void button(int number, bool down)
    {
        XTestFakeButtonEvent(display, static_cast<unsigned>(number), down ? True : False, CurrentTime);
        XSync(display, False);
    }
    Display* display;
};

} // namespace quorvid::test
