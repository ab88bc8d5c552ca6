#pragma once
// What the engine keeps of the clip its player has open (TOrvexEngine::Player,
// made with the engine). The player's code is in Player.cpp; the seeking and
// stepping clock (GraphEvents.cpp) and the frame pipeline read a few fields.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <QMetaObject>

#include "platform/frame/Frame.h"
#include "platform/media/FilePlayer.h"
#include "platform/media/Pipeline.h"

namespace quorvid::orvex {

// GUI thread, except where a field says otherwise.
struct TPlayerState {
    // What the open clip says of itself; reset by every open.
    std::int64_t Duration = 0;   // 100 ns
    std::int64_t FrameCount = 0; // 0 until a clip is open
    std::int64_t FrameDuration = 416666;
    int FrameStepInterval = 0; // ms; above 0 the clip plays in frame steps
    bool CanSeekAbsolute = true;
    int AudioState = 0; // 0 not known, 1 no audio stream, 2 one
    std::string AudioCodecName = "none";
    std::string VideoCodecName = "none";
    std::string OpenedClipFileName;
    bool GrabberBindFailed = false;
    bool DVDataGrabberInserted = false;
    // The speed could not be set through the graph (frame steps instead).
    bool RateFailed = false;
    // Stream time of the clip's first frame (frame n sits n frame durations after it).
    std::int64_t FirstFrameTime = 0;
    // Frame asked for by PlayerFramePosition / the track bar (1-based).
    std::int64_t RequestedFrame = 1;
    bool PlaysInReverse = false; // the clip's demuxer plays backwards
    // The RGB format a decoded frame of the open clip is converted to;
    // Invalid when its grabber must get every frame in RGB (motion
    // detection, a 16- or 8-bit grabber, filters or a writer behind it).
    // Read on the streaming thread.
    std::atomic<platform::PixelFormat> DecodedPictureFormat{platform::PixelFormat::Invalid};
    // Frames of the open clip its grabber let through unconverted (counted
    // on the streaming thread).
    std::atomic<std::int64_t> DecodedFrames{0};
    bool ReverseSegment = false; // the graph is in a reverse-rate segment
    double AppliedRate = 1.0;
    // The clip's exact frame rate (0: none told), for exact frame starts.
    int RateNumerator = 0;
    int RateDenominator = 1;
    std::unique_ptr<platform::media::FirstFrameWatch> FirstFrame;
    std::shared_ptr<platform::media::Filter> Source;
    int PollTicks = 0;
    int StepTicks = 0;
    bool MovingTrackBar = false;
    std::int64_t LastTrackBarFrame = 0;
    QMetaObject::Connection TrackBarConnection;
};

} // namespace quorvid::orvex
