#pragma once
// Grabs rectangles of the X11 root window into Frames.
//
// Each grabber opens its own Display connection, so a capture thread can own
// one without locking against the GUI or other grabbers; one grabber must not
// be used by two threads at once. Pixels come through MIT-SHM when the server
// offers it (one shared segment, kept and grown as needed) and through
// XGetImage otherwise.
//
// X errors never end the process: the first grabber calls XInitThreads and
// installs an Xlib error handler that records errors on our own connections
// (the failing call then reports failure) and logs errors on any other Xlib
// connection of the process (log category "x11") instead of exiting, as Xlib's default
// handler would. A lost connection (server gone) is caught by the I/O error
// handler and a per-connection I/O exit handler: the grabber marks itself
// broken, that grab fails, and the next grab opens a fresh connection. I/O
// errors on other connections go to the I/O handler that was there before.
// A host that installs its own Xlib handlers should do so before the first
// grabber opens (Qt does so when its application object is created).

#include "platform/frame/Frame.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quorvid::platform {

struct ScreenRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// What the screen looks like to a grab.
struct ScreenInfo {
    int width = 0; // root window size
    int height = 0;
    int depth = 0;        // X visual depth (8, 16, 24, 32)
    int bitsPerPixel = 0; // what a grab stores per pixel (8, 16, 32)
    PixelFormat format = PixelFormat::Invalid;
};

class ScreenGrabber {
public:
    // displayName null: $DISPLAY. The connection opens lazily on first use.
    explicit ScreenGrabber(const char* displayName = nullptr);
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    // Opens the connection and reads the screen format. False (with
    // lastError) when the display cannot be opened or its visual is one we
    // cannot store (stored are: depth 8 with a colour map as Indexed8, depth
    // 16 with 5-6-5 masks as RGB565, depth 24/32 with 8-8-8 masks as BGRA32).
    bool open();
    bool isOpen() const;
    ScreenInfo screenInfo();

    // Grabs rect into frame. An empty frame is allocated (bottomUp as given,
    // DIB stride) in the screen's format; a non-empty frame must have the
    // rectangle's size and the screen's format and is written in place (its
    // row order and stride are kept). Parts of the rectangle outside the
    // screen are black. With drawCursor the arrow cursor is drawn with its tip
    // at the pointer position. An Indexed8 frame gets the colour table of the
    // default colour map. Fails (lastError) for a width or height <= 0, a frame
    // of the wrong shape, or an X failure.
    bool grab(const ScreenRect& rect, bool drawCursor, Frame& frame, bool bottomUp = true);

    // The pointer position in root coordinates; false when unknown.
    bool pointerPosition(int& x, int& y);

    // True when the last grab used MIT-SHM.
    bool usedSharedMemory() const;
    // Switch MIT-SHM off (tests use it to run the XGetImage path).
    void setSharedMemoryAllowed(bool allowed);

    const std::string& lastError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Draws the standard arrow cursor (black outline, white body, tip at its top-
// left) into frame with its tip at (x, y) in frame coordinates, clipped to
// the frame. Exposed for the grab's own tests and for previews.
void drawArrowCursor(Frame& frame, int x, int y);
// Size of the arrow shape.
inline constexpr int kArrowCursorWidth = 12;
inline constexpr int kArrowCursorHeight = 19;

} // namespace quorvid::platform
