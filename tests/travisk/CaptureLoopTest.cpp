// Pacing and frame-rate correction of the direct path's capture loop, with a
// virtual clock: every cycle and every wait moves the time by a known amount.

#include "travisk/CaptureLoop.h"
#include "travisk/Travisk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

using namespace quorvid::travisk;

namespace {

class VirtualClock : public CaptureClock {
public:
    int64_t now = 1000;
    std::vector<int64_t> waits;
    // How much longer than asked each wait takes, in order (a busy machine
    // wakes a sleeping thread late); waits beyond the list take what was asked.
    std::vector<int64_t> oversleeps;
    std::function<void()> onWait;
    int64_t nowMs() override { return now; }
    void waitMs(int64_t ms) override
    {
        const size_t index = waits.size();
        waits.push_back(ms);
        now += (ms > 0 ? ms : 0) + (index < oversleeps.size() ? oversleeps[index] : 0);
        if (onWait)
            onWait();
    }
    void interrupt() override {}
};

// A cycle whose outcomes and durations are scripted; the recording stops
// after the script ends.
class ScriptedCycle : public CaptureCycle {
public:
    struct Step {
        CycleOutcome outcome;
        int64_t durationMs;
    };
    ScriptedCycle(VirtualClock& clock, std::atomic<int32_t>& state, std::vector<Step> steps)
        : clock_(clock), state_(state), steps_(std::move(steps))
    {
    }
    CycleOutcome runCycle() override
    {
        const Step step = steps_.at(next_++);
        clock_.now += step.durationMs;
        if (next_ == steps_.size())
            state_.store(CAPTURE_STOPPED);
        return step.outcome;
    }
    size_t ran() const { return next_; }

private:
    VirtualClock& clock_;
    std::atomic<int32_t>& state_;
    std::vector<Step> steps_;
    size_t next_ = 0;
};

} // namespace

TEST(CaptureLoop, IntervalFromGrabRate)
{
    EXPECT_EQ(captureIntervalMs(10), 100);
    EXPECT_EQ(captureIntervalMs(30), 33);
    EXPECT_EQ(captureIntervalMs(200), 5);
    // A rate the setter would never store still must not divide by zero.
    EXPECT_EQ(captureIntervalMs(0), 1000);
    EXPECT_EQ(captureIntervalMs(-5), 1000);
}

TEST(CaptureLoop, SlowCycleCountsLateAndYieldsFastCycleSleepsTheRest)
{
    VirtualClock clock;
    std::atomic<int32_t> state{CAPTURE_RUNNING};
    ScriptedCycle cycle(
        clock, state,
        {{CycleOutcome::Grabbed, 130}, {CycleOutcome::Grabbed, 40}, {CycleOutcome::Grabbed, 100}});
    const CaptureLoopResult result = runCaptureLoop(state, 10, cycle, clock);
    EXPECT_EQ(result.cycles, 3u);
    EXPECT_EQ(result.lateCycles, 1u); // exactly on time (100 ms) is not late
    ASSERT_EQ(clock.waits.size(), 3u);
    EXPECT_EQ(clock.waits[0], 0);
    EXPECT_EQ(clock.waits[1], 60);
    EXPECT_EQ(clock.waits[2], 0);
    EXPECT_EQ(result.firstTickMs, 1000);
    EXPECT_EQ(result.lastStartMs, 1000 + 130 + 40 + 60);
    EXPECT_EQ(result.lastEndMs, 1000 + 130 + 40 + 60 + 100);
}

// A machine too busy to wake the capture thread on time misses the grab rate
// without any cycle overrunning its interval: a cycle whose sleep ran past
// the interval by more than an eighth of it (at least 2 ms) counts late too,
// and a cycle late already is not counted twice.
TEST(CaptureLoop, CycleWhoseSleepRanLongCountsLate)
{
    struct Case {
        const char* what;
        int32_t fps;
        int64_t cycleMs;
        int64_t oversleepMs;
        uint32_t late;
    };
    const Case cases[] = {
        {"woken on time", 10, 40, 0, 0},
        {"woken within an eighth of the interval", 10, 40, 12, 0},
        {"woken past an eighth of the interval", 10, 40, 13, 1},
        {"woken seconds late", 10, 40, 2000, 1},
        {"overran, then yielded long", 10, 130, 50, 1},
        {"short interval: within 2 ms", 200, 1, 2, 0},
        {"short interval: past 2 ms", 200, 1, 3, 1},
        {"33 ms interval: within 4 ms", 30, 10, 4, 0},
        {"33 ms interval: past 4 ms", 30, 10, 5, 1},
    };
    for (const Case& c : cases) {
        VirtualClock clock;
        clock.oversleeps = {c.oversleepMs};
        std::atomic<int32_t> state{CAPTURE_RUNNING};
        ScriptedCycle cycle(clock, state, {{CycleOutcome::Grabbed, c.cycleMs}, {CycleOutcome::Grabbed, 1}});
        const CaptureLoopResult result = runCaptureLoop(state, c.fps, cycle, clock);
        EXPECT_EQ(result.cycles, 2u) << c.what;
        EXPECT_EQ(result.lateCycles, c.late) << c.what;
        // The next cycle starts when the thread woke, not on a made-up beat.
        EXPECT_EQ(result.lastStartMs, 1000 + std::max(c.cycleMs, captureIntervalMs(c.fps)) + c.oversleepMs)
            << c.what;
    }
}

// Every sleep of a recording stretched by 30 ms: no cycle overran, yet the
// machine grabbed 7.9 frames a second instead of 10, and the file must play at
// that rate, or its picture ends 0.8 s early against real time and its sound.
TEST(CaptureLoop, StretchedSleepsMakeTheFilePlayAtTheRateAchieved)
{
    VirtualClock clock;
    clock.oversleeps.assign(30, 30);
    std::atomic<int32_t> state{CAPTURE_RUNNING};
    ScriptedCycle cycle(clock, state, std::vector<ScriptedCycle::Step>(30, {CycleOutcome::Grabbed, 20}));
    const CaptureLoopResult result = runCaptureLoop(state, 10, cycle, clock);
    ASSERT_EQ(result.cycles, 30u);
    // The last cycle's sleep is cut short by the stop in a real recording;
    // here it runs long too, after the time the account covers.
    EXPECT_EQ(result.lateCycles, 30u);
    EXPECT_EQ(result.lastEndMs - result.firstTickMs, 29 * 130 + 20);
    EXPECT_EQ(correctedFrameRate(30, result, 10), (FrameRate{3000, 379}));
}

TEST(CaptureLoop, FailedGrabWaitsInsteadOfSpinningAndIsNotCounted)
{
    VirtualClock clock;
    std::atomic<int32_t> state{CAPTURE_RUNNING};
    ScriptedCycle cycle(
        clock, state,
        {{CycleOutcome::GrabFailed, 0}, {CycleOutcome::GrabFailed, 30}, {CycleOutcome::Grabbed, 10}});
    const CaptureLoopResult result = runCaptureLoop(state, 10, cycle, clock);
    EXPECT_EQ(result.cycles, 1u);
    EXPECT_EQ(result.failedGrabs, 2u);
    EXPECT_EQ(result.lateCycles, 0u);
    ASSERT_GE(clock.waits.size(), 2u);
    EXPECT_EQ(clock.waits[0], 100);
    EXPECT_EQ(clock.waits[1], 70);
    // The first tick is the first cycle that produced a frame.
    EXPECT_EQ(result.firstTickMs, 1000 + 100 + 100);
}

// A frame dropped because compression is behind is a late cycle without a
// frame; the loop still keeps the pace instead of grabbing again at once.
TEST(CaptureLoop, DroppedFrameCountsLateAndKeepsThePace)
{
    VirtualClock clock;
    std::atomic<int32_t> state{CAPTURE_RUNNING};
    ScriptedCycle cycle(
        clock, state, {{CycleOutcome::Grabbed, 10}, {CycleOutcome::Dropped, 0}, {CycleOutcome::Grabbed, 10}});
    const CaptureLoopResult result = runCaptureLoop(state, 10, cycle, clock);
    EXPECT_EQ(result.cycles, 2u);
    EXPECT_EQ(result.droppedFrames, 1u);
    EXPECT_EQ(result.lateCycles, 1u);
    ASSERT_GE(clock.waits.size(), 3u);
    EXPECT_EQ(clock.waits[0], 90);
    EXPECT_EQ(clock.waits[1], 100);
    EXPECT_EQ(result.lastStartMs, 1000 + 200);
}

TEST(CaptureLoop, PausedRecordingWaitsOneIntervalPerPoll)
{
    VirtualClock clock;
    std::atomic<int32_t> state{CAPTURE_PAUSED};
    int polls = 0;
    clock.onWait = [&] {
        if (++polls == 5)
            state.store(CAPTURE_STOPPED);
    };
    ScriptedCycle cycle(clock, state, {{CycleOutcome::Grabbed, 1}});
    const CaptureLoopResult result = runCaptureLoop(state, 20, cycle, clock);
    EXPECT_EQ(cycle.ran(), 0u);
    EXPECT_EQ(result.cycles, 0u);
    EXPECT_EQ(clock.waits, std::vector<int64_t>(5, 50));
}

TEST(CaptureLoop, FailureEndsTheLoop)
{
    VirtualClock clock;
    std::atomic<int32_t> state{CAPTURE_RUNNING};
    ScriptedCycle cycle(clock, state,
                        {{CycleOutcome::Grabbed, 1}, {CycleOutcome::Failed, 1}, {CycleOutcome::Grabbed, 1}});
    const CaptureLoopResult result = runCaptureLoop(state, 10, cycle, clock);
    EXPECT_TRUE(result.endedByFailure);
    EXPECT_EQ(cycle.ran(), 2u);
    EXPECT_EQ(result.cycles, 1u);
}

TEST(CaptureLoop, RateCorrection)
{
    struct Case {
        const char* what;
        uint32_t frames;
        uint32_t late;
        int64_t elapsedMs;
        uint32_t playRate;
        FrameRate expected;
    };
    const Case cases[] = {
        // 100 frames in 12.7 s with 21 late cycles: 7.87 fps, not a whole 8.
        {"too many late cycles", 100, 21, 12700, 10, {1000, 127}},
        {"a fifth late is tolerated", 100, 20, 12700, 10, {10, 1}},
        // Under a second: the measured rate, not a made-up 1 fps.
        {"short recording", 6, 2, 800, 10, {15, 2}},
        {"capped at the play rate", 300, 100, 10000, 25, {25, 1}},
        {"no frames keeps the play rate", 0, 7, 5000, 10, {10, 1}},
        {"never 0 fps", 1, 1, 3600000, 10, {1, 3600}},
        {"zero elapsed time", 3, 3, 0, 10, {10, 1}},
        {"play rate 0 is taken as 1", 10, 10, 20000, 0, {1, 2}},
    };
    for (const Case& c : cases) {
        CaptureLoopResult loop;
        loop.cycles = c.frames;
        loop.lateCycles = c.late;
        loop.firstTickMs = 5000;
        loop.lastEndMs = 5000 + c.elapsedMs;
        EXPECT_EQ(correctedFrameRate(c.frames, loop, c.playRate), c.expected) << c.what;
    }
}

TEST(CaptureLoop, RateCorrectionOfVeryLongRecordingsFitsThirtyTwoBits)
{
    CaptureLoopResult loop;
    loop.lateCycles = 4'000'000;
    loop.firstTickMs = 0;
    loop.lastEndMs = 1'000'000'007; // eleven days, a prime number of ms
    const FrameRate rate = correctedFrameRate(4'000'001, loop, 30);
    EXPECT_GT(rate.rate, 0u);
    EXPECT_GT(rate.scale, 0u);
    EXPECT_NEAR(rate.fps(), 4'000'001.0 / 1'000'000.007, 0.001);
}
