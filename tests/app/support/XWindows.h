#pragma once
// The program's windows as the X server sees them (not as Qt believes them
// to be), and a hand on the pointer: for tests that drag and click real
// windows, with or without a window manager.
//
// Include last: Xlib defines None, Bool and Status as macros.

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPoint>
#include <QTest>
#include <QWidget>

#include "tests/app/support/XClient.h"

#include <X11/Xutil.h>

namespace quorvid::test {

inline Window xWindowOf(const QWidget& window)
{
    return static_cast<Window>(window.winId());
}

// The top-left corner of the window's client area in root coordinates.
inline QPoint rootPosition(XClient& x, const QWidget& window)
{
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(x.display, xWindowOf(window), DefaultRootWindow(x.display), 0, 0, &rootX, &rootY,
                          &child);
    return {rootX, rootY};
}

inline bool viewable(XClient& x, const QWidget& window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(x.display, xWindowOf(window), &attributes) &&
           attributes.map_state == IsViewable;
}

// The window manager has iconified the window (ICCCM WM_STATE).
inline bool iconic(XClient& x, const QWidget& window)
{
    const Atom wmState = XInternAtom(x.display, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool read = XGetWindowProperty(x.display, xWindowOf(window), wmState, 0, 2, False, wmState, &type,
                                         &format, &count, &after, &data) == Success;
    const bool isIconic = read && format == 32 && count >= 1 && *reinterpret_cast<long*>(data) == IconicState;
    if (data)
        XFree(data);
    return isIconic;
}

// The window is on the screen; under a window manager also inside its frame
// (placed, so its position no longer changes by itself).
inline bool waitViewable(XClient& x, const QWidget& window, bool managed, int timeoutMs = 20000)
{
    return QTest::qWaitFor(
        [&] {
            if (!viewable(x, window))
                return false;
            if (!managed)
                return true;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(x.display, xWindowOf(window), &root, &parent, &children, &count))
                return false;
            if (children)
                XFree(children);
            return parent != root;
        },
        timeoutMs);
}

inline bool waitAt(XClient& x, const QWidget& window, QPoint expected, int timeoutMs = 10000)
{
    return QTest::qWaitFor([&] { return rootPosition(x, window) == expected; }, timeoutMs);
}

// Waits until the program's requests so far have reached the server (its
// own connection's round trip).
inline void syncProgram()
{
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        if (Display* display = x11->display())
            XSync(display, False);
}

// A hand on the pointer: presses, moves and releases through XTest, and
// knows when the program has handled a release (its answer to it, a move
// or a snap, has then been sent to the server).
class PointerHand : public QObject {
public:
    explicit PointerHand(XClient& x) : x_(x) { QCoreApplication::instance()->installEventFilter(this); }
    ~PointerHand() override { QCoreApplication::instance()->removeEventFilter(this); }

    // The left button pressed at grip, moved by step the given number of
    // times, released: every event sent at once, as a quick hand on a busy
    // machine. True once the program has handled the release.
    bool drag(QPoint grip, QPoint step, int steps)
    {
        const int before = releases_;
        x_.moveTo(grip.x(), grip.y());
        x_.button(1, true);
        for (int i = 1; i <= steps; ++i)
            x_.moveTo(grip.x() + step.x() * i, grip.y() + step.y() * i);
        x_.button(1, false);
        return handled(before);
    }

    // A click of a button (1 left, 3 right) at a root position.
    bool click(QPoint at, int button = 1)
    {
        const int before = releases_;
        x_.moveTo(at.x(), at.y());
        x_.button(button, true);
        x_.button(button, false);
        return handled(before);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease && event->spontaneous())
            ++releases_;
        return false;
    }

private:
    bool handled(int before)
    {
        const bool seen = QTest::qWaitFor([&] { return releases_ > before; }, 20000);
        syncProgram();
        return seen;
    }

    XClient& x_;
    int releases_ = 0;
};

// The root position of a point of a widget inside window, from the server's
// idea of where the window is.
inline QPoint rootPointOf(XClient& x, const QWidget& window, const QWidget& widget, QPoint local)
{
    return rootPosition(x, window) + widget.mapTo(&window, local);
}

inline QPoint rootCentreOf(XClient& x, const QWidget& window, const QWidget& widget)
{
    return rootPointOf(x, window, widget, QPoint(widget.width() / 2, widget.height() / 2));
}

} // namespace quorvid::test
