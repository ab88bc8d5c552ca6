// Speaker control on the simulated webcam and its microphone: the
// microphone's monitoring line is muted while a graph runs and put back as
// it was when the graph is cleared, also after a run that never cleared it.

#include <gtest/gtest.h>

#include <memory>

#include "platform/media/devices/CaptureMixer.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "tests/orvex/EngineTestSupport.h"

namespace quorvid::test {
namespace {

using orvex::TOrvex;

constexpr const char* kMutedBefore = "_SpeakerMonitoringMutedBefore";

class SpeakerTest : public testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
        FreshEngineRegistry();
        Component = std::make_unique<TOrvex>();
        Log = std::make_unique<TLogRecorder>(*Component);
        ASSERT_GE(WebcamIndex(), 0);
        ASSERT_GE(MicrophoneIndex(), 0);
        Component->SetVideoDevice(WebcamIndex());
        ASSERT_TRUE(Engine().DiscoverVideoDevice()) << Log->Text();
        Component->SetVideoSize(0);
        Component->SetFrameRate(30);
        Component->SetAudioDevice(MicrophoneIndex());
        Engine().Settings.VideoRenderer = orvex::vr_None;
    }
    void TearDown() override
    {
        Component.reset();
        media::ResetSimulatedDeviceState();
        media::ResetSimulatedDevices();
    }

    orvex::TOrvexEngine& Engine() { return Component->Engine(); }
    bool Muted()
    {
        bool Value = false;
        EXPECT_TRUE(media::SimulatedMonitoringMuted(media::kSimulatedMicrophoneKey, Value));
        return Value;
    }
    std::unique_ptr<media::CaptureMixer> Mixer()
    {
        const auto Entry = orvex::AudioCaptureDevices()->InfoAt(MicrophoneIndex());
        return Entry && Entry->Device ? media::OpenCaptureMixer(*Entry->Device) : nullptr;
    }
    // Whether the microphone's key holds the state before a mute.
    bool MuteRecorded()
    {
        orvex::TRegistry2 Registry;
        const std::string Key = orvex::RegistryKeyOf(*orvex::AudioCaptureDevices(), MicrophoneIndex());
        return Registry.OpenKey(Key, false) && Registry.ValueExists(kMutedBefore);
    }
    bool StartPreview()
    {
        Engine().PostTask(orvex::tc_RestartPreview);
        return Engine().GraphState.load() == 2;
    }

    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
};

TEST_F(SpeakerTest, TheMonitoringLineIsMutedWhileTheGraphRunsAndPutBackAsItWasWhenCleared)
{
    struct TRow {
        bool SpeakerControl;
        bool MutedBefore;
    };
    for (const TRow& R : {TRow{true, false}, TRow{true, true}, TRow{false, false}}) {
        SCOPED_TRACE(std::to_string(R.SpeakerControl) + " " + std::to_string(R.MutedBefore));
        auto Card = Mixer();
        ASSERT_TRUE(Card);
        ASSERT_EQ(Card->setMonitoringMuted(R.MutedBefore), media::DeviceStatus::Ok);
        Component->SetSpeakerControl(R.SpeakerControl);
        ASSERT_TRUE(StartPreview()) << Log->Text();
        EXPECT_EQ(Muted(), R.SpeakerControl || R.MutedBefore);
        EXPECT_EQ(MuteRecorded(), R.SpeakerControl) << "kept until the line is back";
        Engine().PostTask(orvex::tc_StopGraph);
        Pump(100);
        EXPECT_EQ(Engine().GraphState.load(), 0);
        EXPECT_EQ(Muted(), R.MutedBefore);
        EXPECT_FALSE(MuteRecorded());
    }
}

TEST_F(SpeakerTest, AComponentGoingAwayWhileMutedPutsTheLineBack)
{
    Component->SetSpeakerControl(true);
    ASSERT_TRUE(StartPreview()) << Log->Text();
    ASSERT_TRUE(Muted());
    Component.reset();
    EXPECT_FALSE(Muted());
}

// A run that ended with the line muted (no clear) left its state before in
// the registry; the next start puts the line back and forgets it. A line
// the program did not mute is left alone.
TEST_F(SpeakerTest, ALineLeftMutedByAnEarlierRunIsPutBackAtTheNextStart)
{
    auto Card = Mixer();
    ASSERT_TRUE(Card);
    ASSERT_EQ(Card->setMonitoringMuted(true), media::DeviceStatus::Ok);
    orvex::RestoreSpeakersLeftMuted();
    EXPECT_TRUE(Muted()) << "nothing recorded: the user's own mute";

    {
        orvex::TRegistry2 Registry;
        ASSERT_TRUE(
            Registry.OpenKey(orvex::RegistryKeyOf(*orvex::AudioCaptureDevices(), MicrophoneIndex()), true));
        ASSERT_TRUE(Registry.WriteBool(kMutedBefore, false));
    }
    orvex::RestoreSpeakersLeftMuted();
    EXPECT_FALSE(Muted());
    EXPECT_FALSE(MuteRecorded());
}

} // namespace
} // namespace quorvid::test
