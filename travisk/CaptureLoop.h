#pragma once
// The one paced capture loop of the recorder and its frame rates, kept apart
// from the screen, the codec and the file so that the pacing rules can be
// exercised with a fake clock and a fake cycle. Both routes run it, each with
// its own cycle: the direct route grabs, compresses and writes its AVI file;
// the AVI file service route grabs and writes raw frames.
//
// Pacing counts from the start of each cycle: grab, compression and write
// together get one interval; a cycle that overran does not sleep and is
// counted late. A paused recording and a failed grab wait for the rest of the
// interval instead of spinning a core.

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
    Written,     // a frame was grabbed, compressed and handed to the file
    Skipped,     // grabbed, but nothing was written for it (the compressor held it back,
                 // or the route lost it and goes on)
    GrabFailed,  // no frame: not counted, the loop waits and tries again
    WriteFailed, // the file refused the frame (disk full ...): the loop ends
};

class CaptureCycle {
public:
    virtual ~CaptureCycle() = default;
    virtual CycleOutcome runCycle() = 0;
};

struct CaptureLoopResult {
    uint32_t cycles = 0;     // cycles with a grabbed frame (the frame index)
    uint32_t lateCycles = 0; // cycles that overran their interval
    uint32_t failedGrabs = 0;
    int64_t firstTickMs = 0; // start of the first cycle with a frame
    int64_t lastStartMs = 0; // start of the latest cycle with a frame
    int64_t lastEndMs = 0;   // end of the latest cycle with a frame
    bool endedByWriteFailure = false;
};

// Grab interval in milliseconds for a grab rate (1000 / fps, integer
// division; rates below 1 are taken as 1).
int64_t captureIntervalMs(int32_t framesPerSecond);

// Runs cycles until `state` reads CAPTURE_STOPPED (or a write fails); cycles
// run only while it reads CAPTURE_RUNNING.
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
