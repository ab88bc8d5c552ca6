#pragma once
// A stand-in for an Xv overlay sink on X servers without an Xv port (Xvfb):
// it takes a window through the video-overlay interface and has the
// overlay sink's "colorkey" and "autopaint-colorkey" properties, but puts no
// pixel into the window, as an overlay adaptor showing its picture on a
// hardware plane puts none into the frame buffer. So a screenshot sees what
// the window's owner painted there: the colour key, or nothing.

#include <cstdint>

namespace quorvid::test {

// Registers the element (once per process) and returns its factory name.
const char* RegisterFakeOverlaySink();

} // namespace quorvid::test
