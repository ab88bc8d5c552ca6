#pragma once
// What the engine keeps of its frame pipeline (TOrvexEngine::FramePipeline, made
// with the engine): the frame slots on their way from the streaming threads
// to the task side, the stamping counters, the capture and burst state and
// the sample hand-over. The pipeline's code is in FramePipeline.cpp; the
// graph's lifecycle (GraphControl.cpp, PostBuild.cpp), the player's step,
// motion detection, multiplexed slaves, pushed sources and the callbacks in
// EngineState.cpp read or reset a few fields.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvex/OrvexTypes.h"
#include "orvex/frames/CaptureTypes.h"
#include "orvex/frames/FrameInfo.h"
#include "platform/frame/Frame.h"
#include "platform/media/DecodedFrame.h"
#include "platform/media/MediaType.h"

namespace quorvid::platform::media {
class Graph;
} // namespace quorvid::platform::media

namespace quorvid::orvex {

// One frame on its way from the streaming thread to the task side.
struct TFrameSlot {
    // The copy, or none; shared with the motion detector, which keeps the
    // frame it compared as its next reference.
    std::shared_ptr<platform::Frame> Picture;
    // Instead of the copy, the decoder's frame itself while nothing draws on
    // or reads every frame; converted into Picture when one is asked for.
    std::shared_ptr<const platform::media::DecodedFrame> Decoded;
    std::int64_t FrameNumber = 0;
    std::int64_t TimeStamp = 0;
    TFrameInfo Info;
    std::int64_t Counter = 0;
    std::int64_t SampleTime = 0;
    bool BurstMark = false; // taken for the burst: always saved
};

// Asynchronous sample hand-over, one per stream.
struct TSampleSlot {
    std::mutex Mutex;
    bool Ready = false;
    std::vector<std::uint8_t> Buffer;
    std::int32_t BufferSize = 0;
    std::int32_t DataLength = 0;
    std::int32_t FormatKind = 8;
    platform::media::MediaType Format;
    bool HasFormat = false;
    std::int64_t StartTime = 0;
    std::int64_t StopTime = 0;
};

struct TFramePipelineState {
    // The engine lock: the three frame slots and the DV date records.
    std::mutex EngineLock;
    TFrameSlot CurrentSlot; // streaming thread only
    // Published frames the task side has not taken yet, oldest first (under
    // EngineLock). A live preview or recording keeps a few, so that a task
    // side held up for a frame or two (a slow handler, a busy GUI thread)
    // still sees every frame in order; the player and re-encoding keep one,
    // as their seek and step hand-shakes expect the newest frame only.
    static constexpr std::size_t kPendingFrames = 4;
    std::array<TFrameSlot, kPendingFrames> PendingSlots;
    std::size_t PendingHead = 0;
    // Written under EngineLock; read without it where a thread only waits
    // for a frame to be published (the player's step).
    std::atomic<std::size_t> PendingCount{0};
    TFrameSlot FetchedSlot;     // task side only
    TDVTimeCode LastDVTimeCode; // task side only
    std::atomic<bool> InFrameCallback{false};
    std::atomic<bool> InOverlayEvent{false};
    // A stopping recording's last frames are on their way to the writers
    // while its streams end: they are stamped, counted and overlaid like the
    // rest of the file, though the graph no longer counts as active.
    std::atomic<bool> EndingStreams{false};
    std::array<TDVDateTime, 2> DVDateTime{};

    // The running graph, for its clock (streaming threads); null before the
    // graph stops.
    std::atomic<platform::media::Graph*> ClockGraph{nullptr};

    // Stamping (under EngineLock; reset before a build).
    std::atomic<std::int64_t> Counter{0};
    std::int64_t RunStartTime = -1;
    std::int64_t FirstFrameNumber = 0;
    // The sample time of the newest frame through the grabber, taken over or
    // not (-1: none yet).
    std::int64_t NewestSampleTime = -1;
    std::atomic<std::int64_t> TotalHeldTime{0};
    std::atomic<bool> RecordingHeld{false};
    std::int64_t RecordingElapsed = 0;
    std::atomic<std::int64_t> LastNotifyTick{INT64_MIN / 2};

    // What the streaming threads read of the build (under EngineLock).
    struct TStreamOptions {
        int FrameGrabber = fg_PreviewStream;
        bool MotionDetection = false;
        bool CaptureWithoutOverlay = false;
        int BurstCount = 3;
    };
    TStreamOptions StreamOptions;

    // Capture state.
    std::atomic<bool> BurstMode{false};
    std::atomic<int> BurstInterval{0};
    std::atomic<int> BurstRemaining{0};
    std::atomic<bool> BurstRestart{false};
    int BurstCountdown = 0; // streaming thread only
    std::atomic<bool> CaptureRequest{false};
    int CaptureDest = fc_TBitmap;
    std::string CaptureFileName;
    std::string LastCaptureFile;
    std::string LastBurstFile;
    platform::Frame CaptureStorage;
    std::string OverlayText; // streaming thread scratch

    // Sample hand-over.
    std::array<TSampleSlot, 2> SampleSlots;
    std::atomic<bool> InSampleEvent{false};
};

} // namespace quorvid::orvex
