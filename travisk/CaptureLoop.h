#pragma once
// The paced capture loop of the direct recording path and its frame-rate
// correction, kept apart from the screen, the codec and the file so that the
// pacing rules can be exercised with a fake clock and a fake cycle.
//
// One cycle = grab, compress, write. Pacing counts from the start of each
// cycle: grab, compression and write together get one interval; a cycle that
// overran does not sleep and is counted late. A paused recording and a failed
// grab wait for the rest of the interval instead of spinning a core.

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

// The steady clock of the machine.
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
    Skipped,     // grabbed, but the compressor gave nothing for it (yet)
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

// The rate the file should carry once the recording ended. When more than a
// fifth of the cycles were late, the rate actually achieved (written frames
// over the measured milliseconds, as a fraction, never 0) capped at the play
// rate; otherwise the play rate. `writtenFrames` is what the file holds.
FrameRate correctedFrameRate(uint32_t writtenFrames, const CaptureLoopResult& loop, uint32_t playRate);

} // namespace quorvid::travisk
