// The engine's graph events: where a seek lands and how stepping advances,
// a lost device and a full disk turned into the component's events once, an
// abort that is no full disk ending a recording as failed.

#include <gtest/gtest.h>

#include "orvex/GraphEvents.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "tests/orvex/EngineTestSupport.h"

using namespace quorvid::orvex;
using namespace quorvid::test;

namespace {

// One second in 100 ns units, the unit of every time in this file.
constexpr std::int64_t kSecond = 10000000;

TEST(PlayerSeeking, SeeksLandWithinTheClip)
{
    const struct {
        const char* Name;
        std::int64_t Time, Clip, Frame;
        // An empty optional means the seek is refused, as for a zero or negative frame duration.
        std::optional<std::int64_t> Lands;
    } Rows[] = {
        {"past the end of 10 s at 25 fps", 12 * kSecond, 10 * kSecond, 400000, 99600000},
        {"on the last frame", 99600000, 10 * kSecond, 400000, 99600000},
        {"inside", 3 * kSecond, 10 * kSecond, 400000, 3 * kSecond},
        {"before the start", -5, 10 * kSecond, 400000, 0},
        {"clip shorter than one frame", 200000, 200000, 400000, 0},
        {"empty clip", 0, 0, 333667, 0},
        {"zero frame duration", 5, 10 * kSecond, 0, std::nullopt},
        {"negative frame duration", 5, 10 * kSecond, -1, std::nullopt},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        EXPECT_EQ(ClampSeekTime(Row.Time, Row.Clip, Row.Frame), Row.Lands);
    }
    // Frame n starts at (n - 1) frame durations, with 0 treated like 1: frame 26 starts at 25 *
    // 400,000 = 1 s.
    EXPECT_EQ(FrameStartTime(0, 400000), 0) << "frame 0 counts as frame 1";
    EXPECT_EQ(FrameStartTime(1, 400000), 0);
    EXPECT_EQ(FrameStartTime(26, 400000), kSecond);
}

TEST(PlayerStepping, MediaTimeFollowsRealTimeAtTheSpeedForEveryFrameRate)
{
    for (const std::int64_t Frame : {std::int64_t(1000000), std::int64_t(400000), std::int64_t(333333)}) {
        for (const double Speed : {0.5, 1.0, 2.0}) {
            SCOPED_TRACE(std::to_string(Frame) + " at " + std::to_string(Speed));
            // Two seconds of polls every 15 ms from the start of a 100 s clip.
            TStepState State;
            int Seeks = 0;
            // 133 polls of 15 ms cover 1995 ms; at speed 1 that is 1995 * 10,000 = 19,950,000 of
            // media time, which the position may trail by at most one frame.
            const int Ticks = 2000 / 15;
            for (int Tick = 0; Tick < Ticks; ++Tick)
                Seeks += StepOnce(State, 15, Speed, 100 * kSecond, Frame, false) == TStepOutcome::Seek;
            const double Expected = Ticks * 15 * 10000 * Speed;
            EXPECT_NEAR(double(State.Position), Expected, double(Frame)) << "one frame behind at most";
            EXPECT_GT(Seeks, 0);
        }
    }
    // Two frames every 40 ms at speed 2 on a 25 fps clip.
    TStepState State;
    // 40 ms at speed 2 is 80 ms, or 800,000: two 25 fps frames, so the step seeks two frames
    // ahead.
    EXPECT_EQ(StepOnce(State, 40, 2.0, 100 * kSecond, 400000, false), TStepOutcome::Seek);
    EXPECT_EQ(State.Position, 800000);
    // Less than a frame waits and keeps what it has.
    EXPECT_EQ(StepOnce(State, 20, 1.0, 100 * kSecond, 400000, false), TStepOutcome::Wait);
    // 20 ms is 200,000, half a frame; it is kept in Advance for the next poll instead of being
    // dropped.
    EXPECT_EQ(State.Advance, 200000);
}

TEST(PlayerStepping, TheEndsWrapAtTheStartAndStopWhenReached)
{
    const std::int64_t Clip = 10 * kSecond, Frame = 400000;
    // Stepping backwards from the first frame wraps to the last one, 10 s - 400,000 = 9,600,000.
    EXPECT_EQ(SteppingStart(0, Clip, Frame, true), Clip - Frame)
        << "backwards from the first frame: the last";
    EXPECT_EQ(SteppingStart(150000, Clip, Frame, true), Clip - Frame) << "rounds to the first frame";
    EXPECT_EQ(SteppingStart(Clip - Frame, Clip, Frame, false), 0)
        << "forwards from the last frame: the first";
    // 1,000,100 is just past the middle of the frame that spans 800,000 to 1,200,000, and the
    // start is expected at 1,200,000.
    EXPECT_EQ(SteppingStart(1000100, Clip, Frame, false), 1200000) << "rounded to a whole frame";
    EXPECT_EQ(SteppingStart(0, 200000, Frame, true), 0) << "a clip shorter than a frame";

    // The fields are Position then Advance: 80 ms backwards is 800,000, more than the 400,000 left
    // to the start, so the step stops at 0 and reports the start.
    TStepState Back{400000, 0};
    EXPECT_EQ(StepOnce(Back, 80, 1.0, Clip, Frame, true), TStepOutcome::ReachedStart);
    EXPECT_EQ(Back.Position, 0);
    TStepState Forward{Clip - Frame, 0};
    EXPECT_EQ(StepOnce(Forward, 40, 1.0, Clip, Frame, false), TStepOutcome::ReachedEnd);
    TStepState Still;
    // Speed 0 and a NaN speed never move the position, however long the poll.
    EXPECT_EQ(StepOnce(Still, 1000, 0.0, Clip, Frame, false), TStepOutcome::Wait) << "speed 0 stands";
    EXPECT_EQ(StepOnce(Still, 1000, std::nan(""), Clip, Frame, false), TStepOutcome::Wait);
}

// --- on the component ----------------------------------------------------------------------

class EngineGraphEvents : public testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        // Reset before the component is made, so the webcam looked up below is the simulated one
        // in its default state.
        media::ResetSimulatedDevices();
        Component = std::make_unique<TOrvex>();
        Log = std::make_unique<TLogRecorder>(*Component);
        // Every test here needs the simulated webcam; without it the rest of the fixture has
        // nothing to bind.
        ASSERT_GE(WebcamIndex(), 0);
        Component->SetVideoDevice(WebcamIndex());
        Component->OnDeviceLost = [this](TOrvex*) { ++DeviceLost; };
        Component->OnDiskFull = [this](TOrvex*) { ++DiskFull; };
    }
    void TearDown() override
    {
        Component.reset();
        media::ResetSimulatedDevices();
    }
    TOrvexEngine& Engine() { return Component->Engine(); }

    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
    std::atomic<int> DeviceLost{0};
    std::atomic<int> DiskFull{0};
};

TEST_F(EngineGraphEvents, AnUnpluggedWebcamIsLostOnceAndOtherDevicesAreNot)
{
    ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
    // More than two frames show the graph is really streaming before any device is unplugged.
    ASSERT_TRUE(PumpUntil([&] { return Engine().FrameCounter() > 2; }));

    ASSERT_TRUE(media::SimulateUnplug(media::kSimulatedTunerKey));
    ASSERT_TRUE(media::SimulateReplug(media::kSimulatedTunerKey));
    Pump(300);
    EXPECT_EQ(DeviceLost, 0) << "an unused device going or coming is no loss";
    EXPECT_TRUE(Engine().FilterGraph);

    ASSERT_TRUE(media::SimulateUnplug(media::kSimulatedWebcamKey));
    ASSERT_TRUE(PumpUntil([&] { return DeviceLost > 0; }));
    // Pumped well past the first loss to show the event is raised only once.
    Pump(1500);
    EXPECT_EQ(DeviceLost, 1);
    EXPECT_FALSE(Engine().GraphActive.load()) << "the graph was stopped";
    EXPECT_EQ(Log->Count(e_graph_error), 0) << Log->Text();

    // Gone while nothing runs: nothing to lose.
    media::SimulateReplug(media::kSimulatedWebcamKey);
    DeviceLost = 0;
    ASSERT_TRUE(media::SimulateUnplug(media::kSimulatedWebcamKey));
    Pump(300);
    EXPECT_EQ(DeviceLost, 0);
}

TEST_F(EngineGraphEvents, TheFreeSpacePollEndsARecordingOnceBelowTheLine)
{
    ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
    TempDir Folder;
    Engine().WriterFileName = (Folder.path() / "vg000001.avi").string();
    std::atomic<std::uint64_t> Free{1000000000};
    std::atomic<int> Probes{0};
    // The probe must be asked about the folder of the writer's file and counts each call; Free can
    // be changed while the graph runs.
    Engine().FreeBytesProbe = [&](const std::filesystem::path& Where) -> std::optional<std::uint64_t> {
        EXPECT_EQ(Where.string(), Folder.path().string());
        ++Probes;
        return Free.load();
    };
    Engine().EngineState = es_Recording;
    Pump(1300);
    EXPECT_EQ(DiskFull, 0);
    EXPECT_GE(Probes, 1);
    // About 1.3 s of pumping allows one to three probes, at most one per second.
    EXPECT_LE(Probes, 3) << "once a second";

    // 20,000,000 free bytes is below the line; DiskFull must come once and stop the graph, even
    // with further pumping.
    Free = 20000000;
    ASSERT_TRUE(PumpUntil([&] { return DiskFull > 0; }, 3000));
    Pump(1200);
    EXPECT_EQ(DiskFull, 1);
    EXPECT_TRUE(Engine().RecordingStoppedByDiskFull.load());
    EXPECT_FALSE(Engine().GraphActive.load());
}

// A recording graph whose writer fails: the videotestsrc feeds a file sink.
void BuildFailingWriter(TOrvexEngine& Engine, const std::string& Location, const char* FailAfter)
{
    // Marked as set so CreateFilterGraph builds a graph without the usual build settings.
    Engine.Build.ParametersSet = true;
    ASSERT_TRUE(Engine.CreateFilterGraph());
    std::string Error;
    auto Source = Engine.FilterGraph->addFilter("videotestsrc", "Source", {{"is-live", "true"}}, &Error);
    // GStreamer's identity element raises an error after the given number of buffers; -1 turns
    // that off.
    auto Fault = Engine.FilterGraph->addFilter("identity", "Fault", {{"error-after", FailAfter}}, &Error);
    // The writer holds about eight frames before its first write, so the
    // failure comes after the graph runs, as in a recording.
    auto Writer = Engine.FilterGraph->addFilter(
        "filesink", "Writer", {{"location", Location}, {"buffer-mode", "full"}, {"buffer-size", "1000000"}},
        &Error);
    ASSERT_TRUE(Source && Fault && Writer) << Error;
    ASSERT_TRUE(
        Engine.FilterGraph->connectDirect(Source->findPin("src"), Fault->findPin("sink"), nullptr, &Error));
    ASSERT_TRUE(
        Engine.FilterGraph->connectDirect(Fault->findPin("src"), Writer->findPin("sink"), nullptr, &Error));
    Engine.WriterFileName = Location;
    Engine.EngineState = es_Recording;
    // An ASSERT in this void helper only returns from it; the calling test then waits until its
    // own PumpUntil times out.
    ASSERT_TRUE(Engine.ChangeGraphState(2));
}

TEST_F(EngineGraphEvents, AWriteOnAFullDiskIsDiskFullAndAnyOtherAbortAFailure)
{
    // Writes to /dev/full fail with no space left, and identity never errors, so the failing write
    // itself must be taken for a full disk.
    BuildFailingWriter(Engine(), "/dev/full", "-1");
    ASSERT_TRUE(PumpUntil([&] { return DiskFull > 0; }, 5000)) << Log->Text();
    Pump(300);
    EXPECT_EQ(DiskFull, 1);
    EXPECT_FALSE(Engine().RecordingAborted.load());
    EXPECT_FALSE(Engine().GraphActive.load());

    // With room to spare, an abort is the graph's error and ends the recording.
    TempDir Folder;
    DiskFull = 0;
    Log->Clear();
    // The probe reports plenty of free space, so the stop that follows cannot be counted as a full
    // disk.
    Engine().FreeBytesProbe = [](const std::filesystem::path&) {
        return std::optional<std::uint64_t>(1000000000);
    };
    // Here identity errors after 15 buffers while the disk has room: the recording ends as aborted
    // with exactly one graph error, and no DiskFull.
    BuildFailingWriter(Engine(), (Folder.path() / "vg000001.avi").string(), "15");
    ASSERT_TRUE(PumpUntil([&] { return !Engine().GraphActive.load(); }, 5000)) << Log->Text();
    Pump(300);
    EXPECT_EQ(DiskFull, 0);
    EXPECT_TRUE(Engine().RecordingAborted.load());
    EXPECT_EQ(Log->Count(e_graph_error), 1) << Log->Text();
}

TEST_F(EngineGraphEvents, OnlyAPinWithStreamControlIsHeld)
{
    Engine().Build.ParametersSet = true;
    ASSERT_TRUE(Engine().CreateFilterGraph());
    TFilterRef Tee;
    ASSERT_TRUE(Engine().AddFilterToGraph(media::GuidToText(media::CLSID_SmartTee), "Smart Tee", Tee));
    // The tee's Capture pin has stream control, so holding and releasing it both succeed without a
    // log entry.
    EXPECT_TRUE(Engine().SetStreamRunning(Tee->findPin("Capture"), "video", false));
    EXPECT_TRUE(Engine().SetStreamRunning(Tee->findPin("Capture"), "video", true));
    EXPECT_EQ(Log->Count(e_no_stream_control), 0);
    // The Preview pin and a null pin both fail, and each failure logs an entry naming the pin's
    // media type.
    EXPECT_FALSE(Engine().SetStreamRunning(Tee->findPin("Preview"), "video", false));
    EXPECT_FALSE(Engine().SetStreamRunning(nullptr, "audio", false));
    // The log is checked only after a short pump.
    Pump(20);
    EXPECT_TRUE(Log->Has(e_no_stream_control, "no stream control on video pin")) << Log->Text();
    EXPECT_TRUE(Log->Has(e_no_stream_control, "no stream control on audio pin")) << Log->Text();
    Engine().ClearGraph(true);
}

} // namespace
