// A decoded video frame kept as the decoder made it (any raw format, YUV
// mostly), by reference to the pipeline's buffer, for a reader that seldom
// needs its pixels: converting a 1080p frame to RGB costs about as much as
// decoding it, so it is converted only when a picture is asked for.
//
// While it is held the buffer can be neither written (GStreamer copies a
// shared buffer before anyone writes it) nor recycled. A buffer of a pool
// that would wait for it to come back (a bounded pool) is copied instead, so
// holding a frame never stalls the pipeline. Media types stay inside the
// source.
#pragma once

#include <memory>

#include "platform/frame/Frame.h"

namespace quorvid::platform::media {

class DecodedFrame {
public:
    ~DecodedFrame();
    DecodedFrame(const DecodedFrame&) = delete;
    DecodedFrame& operator=(const DecodedFrame&) = delete;

    // NativeBuffer (a GstBuffer) as negotiated with NativeCaps (GstCaps of
    // raw video in system memory); null for anything else, or when the copy
    // a bounded pool needs cannot be made.
    static std::shared_ptr<const DecodedFrame> keep(void* NativeBuffer, void* NativeCaps);

    int width() const;
    int height() const;

    // The picture in Format (BGR24 or BGRA32), top-down with the DIB stride,
    // converted exactly as the player's colour converter in front of an RGB
    // grabber would (its matrix, chroma and dither settings, from the
    // frame's own colorimetry). Null for another format or a frame that
    // cannot be read.
    Frame toFrame(PixelFormat Format) const;

private:
    struct Impl;
    explicit DecodedFrame(std::unique_ptr<Impl> Kept);
    std::unique_ptr<Impl> Impl_;
};

} // namespace quorvid::platform::media
