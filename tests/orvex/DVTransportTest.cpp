// A DV camcorder's tape transport through the component: each of the
// sixteen DV commands from stop and from play, the event that follows an
// accepted one, the poll that follows what the deck does by itself, and
// commands for devices without a transport.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/TapeTransport.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "tests/orvex/EngineTestSupport.h"

namespace quorvid::test {
namespace {

using orvex::TOrvex;
namespace tape = media::tape;

// Each test gets a fresh engine registry and reset simulated devices, with the simulated devices
// reading time from NowMs, so the tape's head moves only when a test advances that value.
class DVTransportTest : public testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        FreshEngineRegistry();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
        // The deck's clock is NowMs, not the wall clock: a playing tape stays on its frame until a
        // test adds to NowMs, which is why play leaves the head at 100 below.
        media::SetSimulatedDeviceClock([this] { return NowMs.load(); });
        media::SimulateReplug(media::kSimulatedCamcorderKey);
        Component = std::make_unique<TOrvex>();
        Log = std::make_unique<TLogRecorder>(*Component);
        Camcorder = DeviceIndex(orvex::VideoCaptureDevices(), media::kSimulatedCamcorderKey);
        ASSERT_GE(Camcorder, 0);
        Component->SetVideoDevice(Camcorder);
        // Every completed command appends its (mode, label); tests clear this before the command
        // they check.
        Component->OnDVCommandCompleted = [this](TOrvex*, int Value, const std::string& Label) {
            Events.emplace_back(Value, Label);
        };
    }
    void TearDown() override
    {
        Component.reset();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
    }

    orvex::TOrvexEngine& Engine() { return Component->Engine(); }

    // Milliseconds; ThePollFollowsTheDeckToTheEndOfTheTape adds 1000 to it, which the deck takes
    // as 25 frames.
    std::atomic<std::int64_t> NowMs{1000};
    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
    int Camcorder = -1;
    std::vector<std::pair<int, std::string>> Events;
};

TEST_F(DVTransportTest, EveryCommandFromStopAndFromPlay)
{
    // Mode 0 marks a command the deck refuses (8 and 11); Move is the immediate head shift, +1 and
    // -1 only for the two steps.
    struct Case {
        int Command;
        int Mode; // after the command; 0: refused
        const char* Label;
        int Move; // frames the head moves at once
    };
    const std::vector<Case> Cases = {
        {0, tape::kPlay, "play", 0},
        {1, tape::kStop, "stop", 0},
        {2, tape::kFreeze, "freeze", 0},
        {3, tape::kPlay, "play", 0}, // thaw resumes playing
        {4, tape::kFastForward, "ff", 0},
        {5, tape::kRewind, "rew", 0},
        {6, tape::kRecord, "record", 0},
        {7, tape::kRecordFreeze, "record freeze", 0},
        {8, 0, "", 0}, // record strobe
        {9, tape::kStepForward, "fwd", 1},
        {10, tape::kStepReverse, "rev", -1},
        {11, 0, "", 0}, // shuttle
        {12, tape::kFastestForward, "fastest fwd", 0},
        {13, tape::kSlowestForward, "slowest fwd", 0},
        {14, tape::kFastestReverse, "fastest rev", 0},
        {15, tape::kSlowestReverse, "slowest rev", 0},
    };
    // Every command runs twice, on a tape reset each time to 250 frames with the head at frame
    // 100, once from stop and once after command 0 has put it in play.
    for (const bool FromPlay : {false, true})
        for (const Case& C : Cases) {
            SCOPED_TRACE(testing::Message()
                         << "command " << C.Command << (FromPlay ? " from play" : " from stop"));
            media::SetSimulatedTape(250, 100);
            if (FromPlay) {
                ASSERT_TRUE(Component->DVCommand(0));
            }
            // Clearing after the optional play command keeps its event and log entries out of the
            // counts checked for the command under test.
            Events.clear();
            Log->Clear();
            const bool Accepted = Component->DVCommand(C.Command);
            const media::SimulatedTapeState State = media::SimulatedTape();
            // A refused command sends no event, leaves the deck in the mode it had before, and
            // reports exactly one e_failed.
            if (C.Mode == 0) {
                EXPECT_FALSE(Accepted);
                EXPECT_TRUE(Events.empty());
                EXPECT_EQ(State.mode, FromPlay ? tape::kPlay : tape::kStop);
                EXPECT_EQ(Log->Count(orvex::e_failed), 1) << Log->Text();
                continue;
            }
            EXPECT_TRUE(Accepted) << Log->Text();
            EXPECT_EQ(State.mode, C.Mode);
            // The clock is frozen, so the head moves only by Move: 100 for most commands, 101
            // after step forward, 99 after step reverse.
            EXPECT_EQ(State.frame, 100 + C.Move);
            ASSERT_EQ(Events.size(), 1u);
            EXPECT_EQ(Events[0], std::make_pair(C.Mode, std::string(C.Label)));
        }
}

TEST_F(DVTransportTest, ThePollFollowsTheDeckToTheEndOfTheTape)
{
    // Head at frame 240 of 250, ten frames short of the end.
    media::SetSimulatedTape(250, 240);
    Engine().FindTapeTransport();
    ASSERT_TRUE(Engine().ExtTransportAvailable);
    // No graph is built here, so the flag is set by hand to let the mode poll start.
    Engine().GraphActive = true; // the poll runs only beside a graph
    ASSERT_TRUE(Component->DVCommand(0));
    ASSERT_EQ(Events.size(), 1u);
    // With the clock still frozen the tape does not move, so the poll finds the same mode and
    // sends nothing.
    Pump(400);
    EXPECT_EQ(Events.size(), 1u) << "nothing new while the tape plays";
    // 1000 ms at 25 frames a second carries the head from 240 to 265, beyond 250, so the deck
    // stops by itself and the poll reports it as a second event.
    NowMs += 1000; // 25 frames: past the end
    ASSERT_TRUE(PumpUntil([&] { return Events.size() == 2; }, 3000)) << Log->Text();
    EXPECT_EQ(Events[1], std::make_pair(tape::kStop, std::string("stop")));
    // The poll reports a change once: with the deck staying stopped, no further event arrives.
    Pump(300);
    EXPECT_EQ(Events.size(), 2u);
    Engine().GraphActive = false;
}

TEST_F(DVTransportTest, CommandsAreRefusedWithAReportWithoutATransportOrInRange)
{
    struct Case {
        const char* What;
        int Command;
        bool Webcam;
        bool Unplugged;
        orvex::TLogType Code;
    };
    // Indices 16 and -1 fall outside the sixteen commands 0..15; the webcam has no transport and
    // the unplugged camcorder has none left, so those two fail with e_failed.
    const std::vector<Case> Cases = {
        {"index 16", 16, false, false, orvex::e_index_out_of_range},
        {"index -1", -1, false, false, orvex::e_index_out_of_range},
        {"the webcam", 0, true, false, orvex::e_failed},
        {"the camcorder unplugged", 0, false, true, orvex::e_failed},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        media::SetSimulatedTape(250, 100);
        // Each case selects its device again, since an earlier case may have left the webcam
        // bound.
        Component->SetVideoDevice(C.Webcam ? WebcamIndex() : Camcorder);
        if (C.Unplugged) {
            ASSERT_TRUE(media::SimulateUnplug(media::kSimulatedCamcorderKey));
        }
        Log->Clear();
        Events.clear();
        EXPECT_FALSE(Component->DVCommand(C.Command));
        EXPECT_EQ(Log->Count(C.Code), 1) << Log->Text();
        EXPECT_TRUE(Events.empty());
        // Replugging makes the camcorder available again for the cases that follow.
        if (C.Unplugged) {
            ASSERT_TRUE(media::SimulateReplug(media::kSimulatedCamcorderKey));
        }
        // Every refused command leaves the deck in stop, where SetSimulatedTape left it.
        EXPECT_EQ(media::SimulatedTape().mode, tape::kStop);
    }
}

} // namespace
} // namespace quorvid::test
