#include "travisk/CaptureLoop.h"

#include "travisk/Travisk.h"

#include "platform/base/MonotonicClock.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <numeric>
#include <thread>

namespace quorvid::travisk {

int64_t SteadyCaptureClock::nowMs()
{
    return platform::monotonicMs();
}

void SteadyCaptureClock::waitMs(int64_t ms)
{
    std::unique_lock lock(mutex_);
    if (interrupted_)
        return;
    if (ms <= 0) {
        lock.unlock();
        std::this_thread::yield();
        return;
    }
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return interrupted_; });
}

void SteadyCaptureClock::interrupt()
{
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    wake_.notify_all();
}

int64_t captureIntervalMs(int32_t framesPerSecond)
{
    return 1000 / std::max<int32_t>(framesPerSecond, 1);
}

CaptureLoopResult runCaptureLoop(const std::atomic<int32_t>& state, int32_t framesPerSecond,
                                 CaptureCycle& cycle, CaptureClock& clock)
{
    const int64_t interval = captureIntervalMs(framesPerSecond);
    // What a sleep may run over (timer and tick granularity) and still count
    // as on time.
    const int64_t slack = std::max<int64_t>(interval / 8, 2);
    CaptureLoopResult result;
    for (;;) {
        const int32_t now = state.load();
        if (now == CAPTURE_STOPPED)
            break;
        if (now != CAPTURE_RUNNING) {
            // Paused: nothing is recorded any more, but the thread must not spin.
            clock.waitMs(interval);
            continue;
        }
        const int64_t cycleStart = clock.nowMs();
        const CycleOutcome outcome = cycle.runCycle();
        if (outcome == CycleOutcome::Failed) {
            result.endedByFailure = true;
            break;
        }
        // The first second pays for first uses (pages of the frame pool, the
        // encoder's tables, the file); later late cycles are the ones that count.
        const bool settled = result.cycles > 0 && cycleStart - result.firstTickMs >= 1000;
        if (outcome == CycleOutcome::Dropped) {
            ++result.lateCycles;
            result.lateAfterFirstSecond += settled;
            ++result.droppedFrames;
            clock.waitMs(std::max<int64_t>(cycleStart + interval - clock.nowMs(), 0));
            continue;
        }
        if (outcome == CycleOutcome::GrabFailed) {
            ++result.failedGrabs;
            clock.waitMs(std::max<int64_t>(cycleStart + interval - clock.nowMs(), 1));
            continue;
        }
        if (result.cycles == 0)
            result.firstTickMs = cycleStart;
        result.lastStartMs = cycleStart;
        const int64_t cycleEnd = clock.nowMs();
        result.lastEndMs = cycleEnd;
        ++result.cycles;
        const int64_t wait = cycleStart + interval - cycleEnd;
        clock.waitMs(std::max<int64_t>(wait, 0));
        // A busy machine may wake the thread long after its sleep: the grab
        // rate is missed as surely as by an overrun, and must count for the
        // rate correction too, or the file plays shorter than real time.
        if (wait < 0 || clock.nowMs() - cycleStart > interval + slack) {
            ++result.lateCycles;
            result.lateAfterFirstSecond += settled;
        }
    }
    return result;
}

FrameRate reducedFrameRate(uint64_t rate, uint64_t scale)
{
    if (rate == 0 || scale == 0)
        return {1, 1};
    const uint64_t divisor = std::gcd(rate, scale);
    rate /= divisor;
    scale /= divisor;
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    while (rate > kMax || scale > kMax) {
        rate = (rate + 1) / 2;
        scale = (scale + 1) / 2;
    }
    return {static_cast<uint32_t>(std::max<uint64_t>(rate, 1)),
            static_cast<uint32_t>(std::max<uint64_t>(scale, 1))};
}

FrameRate measuredFrameRate(uint64_t frames, uint64_t milliseconds)
{
    if (frames == 0)
        return {1, 1};
    return reducedFrameRate(frames * 1000, std::max<uint64_t>(milliseconds, 1));
}

FrameRate correctedFrameRate(uint32_t writtenFrames, const CaptureLoopResult& loop, uint32_t playRate)
{
    const uint32_t play = std::max<uint32_t>(playRate, 1);
    if (writtenFrames == 0 || loop.lateCycles <= writtenFrames / 5)
        return {play, 1};
    // Whole seconds and whole frames per second would make the file run long
    // against real-time sound (8.9 fps written as 8) and could give 0 fps;
    // the measured fraction keeps both honest.
    const uint64_t ms = static_cast<uint64_t>(std::max<int64_t>(loop.lastEndMs - loop.firstTickMs, 1));
    if (static_cast<uint64_t>(writtenFrames) * 1000 >= static_cast<uint64_t>(play) * ms)
        return {play, 1};
    return measuredFrameRate(writtenFrames, ms);
}

} // namespace quorvid::travisk
