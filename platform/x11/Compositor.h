#pragma once
// Whether a compositing manager runs on an X screen.
//
// A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs
// (the freedesktop window-manager convention). Without one, the X server shows
// the colour values of a window with an alpha channel as they are: pixels that
// should be transparent come out black. Windows with per-pixel alpha ask here
// and shape themselves instead when nobody composes.

struct _XDisplay;

namespace quorvid::platform {

// True when some client owns _NET_WM_CM_S<screen> on display. One round trip;
// display must be open and stay usable by the calling thread meanwhile.
bool compositingManagerRunning(_XDisplay* display, int screen);

// The same on a connection of its own (displayName null: $DISPLAY), opened and
// closed inside; the default screen of that connection is asked. False when
// the display cannot be opened.
bool compositingManagerRunning(const char* displayName = nullptr);

} // namespace quorvid::platform
