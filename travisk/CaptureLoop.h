#pragma once
// The one paced capture loop of the recorder and its frame rates, kept apart
// from the screen, the codec and the file so that the pacing rules can be
// exercised with a fake clock and a fake cycle. Both routes run it, each with
// its own cycle: the direct route grabs, compresses and writes its AVI file;
// the AVI file service route grabs and writes raw frames.
//
// Pacing counts from the start of each cycle: the grab (and whatever the route
// does on the capture thread) gets one interval; a cycle that overran does not
// sleep and is counted late, and so is one whose frame had to be dropped
// because compression is behind, and one whose sleep ended more than an eighth
// of the interval (at least 2 ms) after the interval was up. A paused
// recording and a failed grab wait for the rest of the interval instead of
// spinning a core.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quorvid::travisk {

// Millisecond time source with an interruptible wait.
class CaptureClock {
public:
    virtual ~CaptureClock() = default;
    virtual int64_t nowMs() = 0;
    // Waits up to ms milliseconds (0: yield); returns early once interrupt()
    // was called.
    virtual void waitMs(int64_t ms) = 0;
    // Wakes a waiting loop so that a stop does not wait out an interval.
    virtual void interrupt() = 0;
};

// The monotonic clock of the machine (platform::monotonicMs).
class SteadyCaptureClock : public CaptureClock {
public:
    int64_t nowMs() override;
    void waitMs(int64_t ms) override;
    void interrupt() override;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool interrupted_ = false;
};

// What one capture cycle came to.
enum class CycleOutcome {
    Grabbed,    // a frame was grabbed and handed on to be compressed and written
    Skipped,    // grabbed, but nothing was written for it (the route lost it and goes on)
    Dropped,    // no free frame to grab into (compression is behind): counted late, no frame
    GrabFailed, // no frame: not counted, the loop waits and tries again
    Failed,     // the recording cannot go on (the file refused a frame, the codec failed): the loop ends
};

class CaptureCycle {
public:
    virtual ~CaptureCycle() = default;
    virtual CycleOutcome runCycle() = 0;
};

struct CaptureLoopResult {
    uint32_t cycles = 0;        // cycles with a grabbed frame (the frame index)
    uint32_t lateCycles = 0;    // cycles that overran their interval, slept past it or found no free frame
    uint32_t droppedFrames = 0; // cycles that found no free frame
    uint32_t lateAfterFirstSecond = 0; // late cycles that started a second or more after the first frame
    uint32_t failedGrabs = 0;
    int64_t firstTickMs = 0; // start of the first cycle with a frame
    int64_t lastStartMs = 0; // start of the latest cycle with a frame
    int64_t lastEndMs = 0;   // end of the latest cycle with a frame
    bool endedByFailure = false;
};

// Grab interval in milliseconds for a grab rate (1000 / fps, integer
// division; rates below 1 are taken as 1).
int64_t captureIntervalMs(int32_t framesPerSecond);

// Runs cycles until `state` reads CAPTURE_STOPPED (or a cycle fails); cycles
// run only while it reads CAPTURE_RUNNING. A dropped frame counts as a late
// cycle, and the loop waits for the next interval as after a frame.
CaptureLoopResult runCaptureLoop(const std::atomic<int32_t>& state, int32_t framesPerSecond,
                                 CaptureCycle& cycle, CaptureClock& clock);

// A frame rate as rate / scale frames per second.
struct FrameRate {
    uint32_t rate = 0;
    uint32_t scale = 1;
    double fps() const { return scale ? static_cast<double>(rate) / scale : 0.0; }
    bool operator==(const FrameRate&) const = default;
};

// rate / scale in lowest terms, both made to fit 32 bits (halving keeps the
// ratio to within a part in four billion); 1/1 when either is 0.
FrameRate reducedFrameRate(uint64_t rate, uint64_t scale);

// `frames` frames in `milliseconds` as a fraction (frames x 1000 / ms, the
// time at least 1 ms), reduced to fit 32 bits; 1 fps without frames.
FrameRate measuredFrameRate(uint64_t frames, uint64_t milliseconds);

// The rate a direct-route file should carry once the recording ended. When
// more than a fifth of the cycles were late, the rate actually achieved
// (written frames over the measured milliseconds, never 0) capped at the play
// rate; otherwise the play rate. `writtenFrames` is what the file holds.
FrameRate correctedFrameRate(uint32_t writtenFrames, const CaptureLoopResult& loop, uint32_t playRate);

} // namespace quorvid::travisk
