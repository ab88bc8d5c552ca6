// Frame captures: the copy of a frame at the capture zoom, and its save as a
// BMP or JPEG file under a given or automatic name.
#pragma once

#include <functional>
#include <string>

#include "orvex/frames/CaptureFileNames.h"
#include "orvex/frames/CaptureTypes.h"
#include "platform/frame/Frame.h"
#include "platform/jpeg/Jpeg.h"

namespace quorvid::orvex {

// No capture is larger than this on either side.
inline constexpr int kMaxCaptureSide = 16384;

// FrameCaptureZoomSize in effect: 0 or less means 100.
int EffectiveZoomPercent(int ZoomPercent);

struct TCaptureSize {
    int Width = 0;
    int Height = 0;
};

// Round(side x zoom / 100) for each side (halves to even), at least 1; a
// capture that would pass kMaxCaptureSide is scaled down to it on its larger
// side, keeping its shape.
TCaptureSize CaptureSizeOf(int Width, int Height, int ZoomPercent);

// A copy of Source at the capture zoom, in Source's format and row order.
// DrawBeforeScaling, when given, draws on a full-size copy before it is
// scaled, so overlays scale with the picture instead of landing unscaled on
// the small one. It runs on the caller's thread: for captures that is the
// task side (the GUI thread), so overlay drawing and the application's
// overlay event run there for such a capture, not on the streaming thread as
// they do for the stream. An empty frame when Source is empty or memory runs
// out.
platform::Frame MakeCaptureCopy(const platform::Frame& Source, int ZoomPercent,
                                const std::function<void(platform::Frame&)>& DrawBeforeScaling = {});
// The same into Target, reusing Target's pixel storage when it already owns
// a picture of the capture's shape: a stream of captures then allocates (and
// faults in) no new memory per frame. False, with Target empty, when Source
// is empty or memory runs out.
bool MakeCaptureCopyInto(const platform::Frame& Source, int ZoomPercent,
                         const std::function<void(platform::Frame&)>& DrawBeforeScaling,
                         platform::Frame& Target);

struct TJpegCaptureSettings {
    int Quality = 100; // JPEGQuality
    TJPEGPerformance Performance = jpBestQuality;
    bool Progressive = false; // JPEGProgressiveDisplay
};

platform::JpegEncodeOptions JpegOptionsOf(const TJpegCaptureSettings& Settings);

struct TCaptureSaveResult {
    bool Success = false;
    std::string FileName; // the file written or tried; empty for fc_TBitmap
};

// Saves Picture for Dest. fc_TBitmap succeeds at once (the caller hands the
// picture to its event). For files: a given FileName is made proper
// (MakeCaptureFileName) and replaces an existing file of that name, as the
// application asked for it; without one an automatic name is reserved and
// written. Failures are reported and come back as Success false with the
// name tried; a failed automatic save leaves no placeholder behind.
TCaptureSaveResult SaveFrameCapture(const platform::Frame& Picture, TFrameCaptureDest Dest,
                                    const std::string& FileName, const TAutoFileNameSettings& Names,
                                    const TJpegCaptureSettings& Jpeg, const TReportFn& Report);

} // namespace quorvid::orvex
