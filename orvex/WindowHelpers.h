// The few window-system helpers the engine shares: letting the GUI loop
// breathe during a long operation on the GUI thread, asking a display window
// to repaint, and the screen's colour depth.
#pragma once

class QWidget;

namespace quorvid::orvex {

// Lets the GUI loop handle what is pending (painting, timers, posted work)
// unless the application is shutting down or there is none. Input from the
// user (clicks, keys) waits until the operation is over, so nobody can press
// Stop, pick another device or close the window in its middle; a call made
// from inside another call does nothing. True when events were processed.
// GUI thread only; false on any other thread.
bool ProcessMessagesUnlessClosing();

// Asks a display window to repaint when it exists and is visible; the paint
// happens on the next pass of the GUI loop. True when one was asked for.
bool PostPaint(QWidget* Window);

// The hidden window that components without a parent of their own give their
// display windows as parent, so a graph always has a window to show video
// in. Made on first use, never shown, freed with the application; nullptr
// without a widget application or off the GUI thread.
QWidget* GlobalParentWindow();

// Bits per pixel of the primary screen (24 selects RGB24 frames for the frame
// grabber, anything else RGB32); 0 when there is no screen.
int ScreenColourDepth();

} // namespace quorvid::orvex
