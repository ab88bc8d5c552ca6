#pragma once
// The video renderers of the capture component's display windows: X sinks
// that draw into a window the caller owns (a native child widget), bound
// through GStreamer's video-overlay interface.
//
// A VideoSink is made before it joins a graph (Graph::addElement takes the
// element), so its window is set before the sink could open one of its own.
// The sink never handles window events itself: the window's owner keeps
// mouse and keys, and asks for a redraw (expose) after it repaints, moves or
// resizes the window.
//
// Each kind stretches the picture to its window, whose size it reads when
// exposed: the owner gives the window the picture's shape when the aspect
// is kept, and exposes the sink after each resize.
//   Standard  videoconvert ! videoscale ! ximagesink (every X server); it
//             takes pictures of any size: the scaler makes them the
//             window's, and nothing in front of the sink learns that size
//   XVideo    videoconvert ! xvimagesink (needs an Xv port)
//   OpenGL    glupload ! glcolorconvert ! glimagesink
// Each is a bin with one input pin "sink".
//
// Threads: made, bound and exposed on the owner's (GUI) thread; the sinks
// draw from streaming threads, which is why the process needs Xlib's thread
// support before its first X connection (InitXThreads).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorvid::platform::media {

// Switches Xlib to thread-safe mode. Call before any X connection of the
// process (before the application object is made); later calls do nothing.
void InitXThreads();

enum class VideoSinkKind { Standard, XVideo, OpenGL };

class VideoSink {
public:
    // nullptr, with *Error, when GStreamer lacks the kind's elements.
    static std::unique_ptr<VideoSink> create(VideoSinkKind Kind, std::string* Error = nullptr);
    ~VideoSink();
    VideoSink(const VideoSink&) = delete;
    VideoSink& operator=(const VideoSink&) = delete;

    VideoSinkKind kind() const;
    // The GstElement for Graph::addElement (the graph takes its own reference).
    void* element() const;

    // Opens the sink's display connection and frees it again, so a sink that
    // cannot show anything here (no Xv port, no GL) fails now with a reason
    // rather than when the graph starts.
    bool probe(std::string* Error = nullptr);

    // Draws into the X window Window (0: none).
    bool setWindow(std::uintptr_t Window);
    std::uintptr_t window() const;
    // Reads the window's size again and redraws the last picture (after the
    // window was painted over, moved or resized).
    void expose();

    // The colour key of an overlay sink (XVideo), as 0xRRGGBB, painted by the
    // owner rather than the sink (PaintColorKeyBackground). False when the
    // sink has none.
    bool setColorKey(std::uint32_t Rgb);
    std::optional<std::uint32_t> colorKey() const;

    // The size of the pictures coming in (false before the first).
    bool pictureSize(int& Width, int& Height) const;

    // Pictures the sink has drawn so far.
    std::uint64_t framesRendered() const;

    struct Impl;

private:
    explicit VideoSink(std::unique_ptr<Impl> Body);
    std::unique_ptr<Impl> impl_;
};

// Waits until the X server has carried out every request sent so far on
// XDisplay (the owner's connection): a sink reads its window's size on a
// connection of its own, and must not read it before a resize is done.
void SyncWindowRequests(void* XDisplay);

// An overlay sink shows its picture only where its window holds the colour
// key: Window (on the owner's X connection XDisplay) gets the key 0xRRGGBB as
// its background, which the X server paints on every expose, so the key
// stays under the picture through moves, resizes and repaints. nullopt takes
// the background away again (a sink that draws every pixel itself). False
// when the colour cannot be had on the window's colour map or the window
// cannot be read.
bool PaintColorKeyBackground(void* XDisplay, std::uintptr_t Window, std::optional<std::uint32_t> Rgb);

// Tests: the element made for the XVideo kind in place of xvimagesink, for a
// fake overlay sink on an X server without an Xv port (empty: xvimagesink).
void SetOverlaySinkFactoryForTests(std::string Factory);

} // namespace quorvid::platform::media
