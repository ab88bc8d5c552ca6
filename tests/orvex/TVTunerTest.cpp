// The TV card's tuner through the component: the channel scan in 200 ms
// steps on a fake clock (the simulated card locks on the same clock),
// overrides and their keys in the machine-side store, and bad input.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/TVTuner.h"
#include "platform/media/devices/AnalogTuner.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/ChannelPlans.h"
#include "platform/media/simulated/SimulatedV4l2.h"
#include "platform/ui/Timer.h"
#include "tests/orvex/EngineTestSupport.h"

namespace quorvid::test {
namespace {

using orvex::TOrvex;
using orvex::TOrvexEngine;
using orvex::TTVChannelInfo;

constexpr int kUS = 1;
constexpr int kAntenna = 1;

// Returns the carrier in Hz of a channel in the US antenna plan. It dereferences the optional
// result directly, so callers pass only channels in the plan; the scans below run over channels 2
// through 69.
std::int64_t UsCarrier(int Channel)
{
    return *media::ChannelCarrierHz(kUS, media::TunerInputType::Antenna, Channel);
}

// Opens the simulated tuner by its stable key, apart from the component, and reads the frequency
// the card is really set to. Hz stays -1 when the tuner cannot be opened.
std::int64_t CardFrequency()
{
    media::CaptureDeviceDescriptor Device;
    Device.deviceClass = media::DeviceClass::VideoCapture;
    Device.provider = media::kSimulatedDeviceProvider;
    Device.stableKey = media::kSimulatedTunerKey;
    auto Tuner = media::OpenAnalogTuner(Device);
    std::int64_t Hz = -1;
    if (Tuner)
        Tuner->frequency(Hz);
    return Hz;
}

// Returns the picture the simulated card shows right now. That is a station's pattern, or "snow"
// on a channel without one, as the tuning test expects.
std::string Pattern()
{
    media::SimulatedPicture Picture;
    media::ReadSimulatedPicture(media::kSimulatedTunerKey, Picture);
    return Picture.pattern;
}

// Everything the three scan handlers have seen, written under the fixture mutex from whichever
// thread raises them. SelectedAtCompletion copies the size of Selected when completion fires, so a
// test can check that the end came after the last channel report. OffGuiThread latches true if any
// handler ran off the thread that ran SetUp.
struct TScanRecord {
    std::vector<std::pair<int, int>> Started;
    std::vector<TTVChannelInfo> Selected;
    int Completed = 0;
    std::size_t SelectedAtCompletion = 0;
    bool OffGuiThread = false;
};

class TVTunerTest : public testing::Test {
protected:
    // The simulated devices and their state are reset, and the stations listed, before the
    // component is built and opens the card. The US plan and antenna input are set before any test
    // tunes.
    void SetUp() override
    {
        TestApplication();
        FreshEngineRegistry();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
        // The card locks on the steps' clock; its streaming threads read
        // it, so they get a copy of their own.
        media::SetSimulatedDeviceClock([this] { return SimNowMs.load(); });
        // Channel 4 carries "ball" and channels 7 and 30 carry "white", so Pattern() tells which
        // station the card shows.
        Stations = {4, 7, 30};
        std::vector<media::SimulatedStation> List;
        for (int Channel : Stations)
            List.push_back({UsCarrier(Channel), Channel == 4 ? "ball" : "white"});
        media::SetSimulatedStations(List);
        Component = std::make_unique<TOrvex>();
        Log = std::make_unique<TLogRecorder>(*Component);
        // The fake clock is attached to Tuner only after SelectVideoDeviceNow. From then on the
        // tuner's timers fire only when Advance moves Clock.
        ASSERT_GE(TVCardIndex(), 0);
        Component->SetVideoDevice(TVCardIndex());
        ASSERT_TRUE(Engine().SelectVideoDeviceNow()) << Log->Text();
        Engine().Tuner->TimerClock = &Clock;
        Component->SetTVCountryCode(kUS);
        Component->SetTVInputType(kAntenna);
        // The id of the SetUp thread is captured here, so each handler can compare its own thread
        // against it.
        const std::thread::id Gui = std::this_thread::get_id();
        Component->OnTVChannelScanStarted = [this, Gui](TOrvex*, int Min, int Max) {
            std::lock_guard<std::mutex> Lock(Mutex);
            Record.Started.emplace_back(Min, Max);
            Record.OffGuiThread |= std::this_thread::get_id() != Gui;
        };
        Component->OnTVChannelSelected = [this, Gui](TOrvex*, const TTVChannelInfo& Info) {
            std::lock_guard<std::mutex> Lock(Mutex);
            Record.Selected.push_back(Info);
            Record.OffGuiThread |= std::this_thread::get_id() != Gui;
        };
        Component->OnTVChannelScanCompleted = [this, Gui](TOrvex*) {
            std::lock_guard<std::mutex> Lock(Mutex);
            ++Record.Completed;
            Record.SelectedAtCompletion = Record.Selected.size();
            Record.OffGuiThread |= std::this_thread::get_id() != Gui;
        };
    }
    // The component is destroyed first, then the simulated devices and their state are reset for
    // the next test.
    void TearDown() override
    {
        Component.reset();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
    }

    TOrvexEngine& Engine() { return Component->Engine(); }

    // Moves both clocks by the same amount. SimNowMs is what the card reads to decide it has
    // locked, and Clock drives the tuner's timers, so locking and scan steps stay in step.
    void Advance(std::int64_t Ms)
    {
        SimNowMs += Ms;
        Clock.advance(Ms);
    }

    // Returns a copy taken under the lock, so callers can inspect it while handlers keep appending
    // from another thread.
    TScanRecord Seen()
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        return Record;
    }
    void Forget()
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        Record = {};
    }

    // One 200 ms step of the fake clock, and the GUI loop until the events
    // it raised have arrived.
    void Step()
    {
        // Both counts are taken before the clock moves. PumpUntil then stops as soon as this
        // step's channel report or the completion arrives. The 1000 ms bound keeps a step that
        // raises nothing from hanging.
        const std::size_t Before = Seen().Selected.size();
        const int Completed = Seen().Completed;
        Advance(200);
        PumpUntil([&] { return Seen().Selected.size() > Before || Seen().Completed > Completed; }, 1000);
    }
    // Steps until the completion event arrives, capped at 200 steps so a scan that never ends
    // fails on its counts instead of looping. The returned count for a full US scan is 69: 68
    // channels (2..69), plus the tick that announces the end.
    int RunScanToTheEnd()
    {
        int Steps = 0;
        while (Seen().Completed == 0 && Steps < 200) {
            Step();
            ++Steps;
        }
        Pump(20);
        return Steps;
    }

    // Reads the AutoTune value under the TS1-0 key of the machine-side store and checks that it is
    // binary. It decodes the value into (channel, frequency) pairs; data that does not decode
    // gives an empty list.
    orvex::TChannelFrequencies StoredAutoTune()
    {
        orvex::TRegistry2 Registry(true);
        std::vector<std::uint8_t> Data;
        orvex::TRegDataKind Kind = orvex::rdUnknown;
        EXPECT_TRUE(
            Registry.OpenKey("\\Software\\Microsoft\\TV System Services\\TVAutoTune\\TS1-0\\", false));
        EXPECT_TRUE(Registry.ReadRaw("AutoTune", Data, Kind));
        EXPECT_EQ(Kind, orvex::rdBinary);
        return orvex::DecodeAutoTune(Data).value_or(orvex::TChannelFrequencies{});
    }

    platform::FakeTimerClock Clock;
    // Atomic because the card's streaming threads read it through the clock lambda while the test
    // thread advances it.
    std::atomic<std::int64_t> SimNowMs{0};
    std::set<int> Stations;
    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
    std::mutex Mutex;
    TScanRecord Record;
};

TEST_F(TVTunerTest, AScanReportsEveryChannelInOrderAndFindsExactlyTheStations)
{
    ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
    ASSERT_TRUE(Engine().TunerInputSelected());
    ASSERT_TRUE(Component->TVStartAutoScan()) << Log->Text();
    // The test waits for the start event before stepping, so no step runs ahead of the scan's
    // start.
    PumpUntil([&] { return !Seen().Started.empty(); });
    const int Steps = RunScanToTheEnd();
    const TScanRecord R = Seen();
    EXPECT_EQ(Steps, 69) << "68 steps, and the tick that announces the end";
    EXPECT_EQ(R.Started, (std::vector<std::pair<int, int>>{{2, 69}}));
    // One report for each channel from 2 to 69. Only 4, 7 and 30 have SignalPresent, and no
    // override is in effect, so OverrideFrequency is -1.
    ASSERT_EQ(R.Selected.size(), 68u);
    orvex::TChannelFrequencies Expected;
    for (int I = 0; I < 68; ++I) {
        const TTVChannelInfo& Info = R.Selected[std::size_t(I)];
        SCOPED_TRACE(Info.Channel);
        EXPECT_EQ(Info.Channel, I + 2);
        EXPECT_EQ(Info.SignalPresent, Stations.count(Info.Channel) == 1);
        EXPECT_EQ(Info.TableFrequency, UsCarrier(Info.Channel));
        EXPECT_EQ(Info.VideoFrequency, UsCarrier(Info.Channel));
        EXPECT_EQ(Info.OverrideFrequency, -1);
        // Expected is built in channel order, the order in which the stored AutoTune list is
        // compared.
        if (Info.SignalPresent)
            Expected.emplace_back(Info.Channel, Info.TableFrequency);
    }
    EXPECT_EQ(R.Completed, 1);
    EXPECT_EQ(R.SelectedAtCompletion, 68u) << "the end comes after the last channel";
    EXPECT_FALSE(R.OffGuiThread);
    EXPECT_EQ(StoredAutoTune(), Expected);
    // A stop with no scan running returns false.
    EXPECT_FALSE(Component->TVStopAutoScan()) << "no scan runs any more";
    Engine().ClearGraph(true);
}

TEST_F(TVTunerTest, AStopCompletesAfterThePendingChannelAndASecondScanRunsNormally)
{
    ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
    ASSERT_TRUE(Component->TVStartAutoScan()) << Log->Text();
    // Three steps report channels 2, 3 and 4. After them the scan has already tuned channel 5,
    // which is still locking.
    Step();
    Step();
    Step();
    ASSERT_EQ(Seen().Selected.size(), 3u);
    // The TV setters wait while the scan owns the tuner.
    Log->Clear();
    // While the scan owns the tuner, each setter is refused with its own logged error, two in all,
    // and the channel and country keep their values.
    Component->SetTVChannel(9);
    Component->SetTVCountryCode(44);
    EXPECT_EQ(Log->Count(orvex::e_tv_command_not_allowed_during_tv_tuning), 2) << Log->Text();
    EXPECT_EQ(Component->TVChannel(), 0);
    EXPECT_EQ(Component->TVCountryCode(), kUS);
    EXPECT_FALSE(Component->TVStartAutoScan());
    // An override of the current channel is stored, and waits: the scan
    // keeps the tuner on the channel it tuned last.
    Engine().Surface.TVChannel = 9;
    Component->SetTVFrequencyOverride(9, int(UsCarrier(30)));
    EXPECT_EQ(Engine().StoredOverride(kUS, kAntenna, 9), UsCarrier(30));
    EXPECT_EQ(CardFrequency(), UsCarrier(5));

    // A stop still lets the pending channel 5 report before completion, giving 4 reports. Of
    // channels 2..5 only 4 is a station, so the stored AutoTune holds just that pair.
    EXPECT_TRUE(Component->TVStopAutoScan());
    Step();
    Step();
    Pump(30);
    TScanRecord R = Seen();
    ASSERT_EQ(R.Selected.size(), 4u);
    EXPECT_EQ(R.Selected.back().Channel, 5);
    EXPECT_EQ(R.Completed, 1);
    EXPECT_EQ(StoredAutoTune(), (orvex::TChannelFrequencies{{4, std::int32_t(UsCarrier(4))}}));

    // The record is cleared so the second scan's counts start from zero. That scan again reports
    // all 68 channels and stores all 3 stations.
    Forget();
    ASSERT_TRUE(Component->TVStartAutoScan()) << Log->Text();
    RunScanToTheEnd();
    R = Seen();
    EXPECT_EQ(R.Started.size(), 1u);
    EXPECT_EQ(R.Selected.size(), 68u);
    EXPECT_EQ(R.Completed, 1);
    EXPECT_EQ(StoredAutoTune().size(), 3u);
    Engine().ClearGraph(true);
}

TEST_F(TVTunerTest, TuningAChannelShowsItsStationOrSnowAndReportsOnceLocked)
{
    ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
    struct Case {
        int Channel;
        bool Signal;
        const char* Pattern;
    };
    for (const Case C : {Case{4, true, "ball"}, Case{5, false, "snow"}, Case{7, true, "white"}}) {
        SCOPED_TRACE(C.Channel);
        Forget();
        // The card is tuned at once, but the report waits until 150 ms of fake time has let the
        // card lock. Channel 5 has no station, so it reports no signal and shows "snow".
        Component->SetTVChannel(C.Channel);
        EXPECT_EQ(CardFrequency(), UsCarrier(C.Channel));
        EXPECT_TRUE(Seen().Selected.empty()) << "reported once the tuner had time to lock";
        Advance(150);
        ASSERT_TRUE(PumpUntil([&] { return !Seen().Selected.empty(); })) << Log->Text();
        const TTVChannelInfo Info = Seen().Selected[0];
        EXPECT_EQ(Info.Channel, C.Channel);
        EXPECT_EQ(Info.SignalPresent, C.Signal);
        EXPECT_EQ(Info.TableFrequency, UsCarrier(C.Channel));
        EXPECT_EQ(Pattern(), C.Pattern);
    }
    Engine().ClearGraph(true);
}

TEST_F(TVTunerTest, OverridesTuneTheirFrequencyUnderThePartsKeysAndAreCleared)
{
    Component->SetAutoRefreshPreview(false);
    ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
    Component->SetTVChannel(9);
    Advance(150);
    ASSERT_TRUE(PumpUntil([&] { return !Seen().Selected.empty(); }));
    const std::int64_t Station = UsCarrier(30);
    // Overrides channel 9 with channel 30's carrier. The override is stored as the integer value
    // "9" under the TS99990001-0 key.
    Component->SetTVFrequencyOverride(9, int(Station));
    {
        orvex::TRegistry2 Registry(true);
        ASSERT_TRUE(
            Registry.OpenKey("\\Software\\Microsoft\\TV System Services\\TVAutoTune\\TS99990001-0\\", false));
        std::int32_t Value = 0;
        EXPECT_TRUE(Registry.ReadInteger("9", Value));
        EXPECT_EQ(Value, Station);
    }
    Forget();
    // After locking, the report carries both channel 9's table frequency and the override. The
    // picture is channel 30's station, "white".
    EXPECT_EQ(CardFrequency(), Station) << "the current channel is re-tuned at once";
    Advance(150);
    ASSERT_TRUE(PumpUntil([&] { return !Seen().Selected.empty(); }));
    TTVChannelInfo Info = Seen().Selected[0];
    EXPECT_EQ(Info.OverrideFrequency, Station);
    EXPECT_EQ(Info.TableFrequency, UsCarrier(9));
    EXPECT_TRUE(Info.SignalPresent);
    EXPECT_EQ(Pattern(), "white");

    // Turning overrides off re-tunes the current channel to its table frequency, and turning them
    // back on restores the override.
    Component->SetTVUseFrequencyOverrides(false);
    EXPECT_EQ(CardFrequency(), UsCarrier(9));
    Component->SetTVUseFrequencyOverrides(true);
    EXPECT_EQ(CardFrequency(), Station);

    // Refused values leave the stored override as it was.
    for (int Bad : {0, -7, 2'000'000'000}) {
        SCOPED_TRACE(Bad);
        Log->Clear();
        Component->SetTVFrequencyOverride(9, Bad);
        EXPECT_EQ(Log->Count(orvex::e_value_out_of_range), 1) << Log->Text();
        EXPECT_EQ(CardFrequency(), Station);
    }
    Component->SetTVFrequencyOverride(9, -1);
    EXPECT_EQ(CardFrequency(), UsCarrier(9)) << "-1 deletes the override";

    // Clearing returns true when an override existed and requests exactly one refresh, tagged
    // "scf". A second clear finds nothing and returns false.
    Component->SetTVFrequencyOverride(9, int(Station));
    const int Refreshes = Engine().RefreshRequests();
    EXPECT_TRUE(Component->ClearTVFrequencyOverrides());
    EXPECT_EQ(Engine().RefreshRequests(), Refreshes + 1);
    EXPECT_EQ(Engine().LastRefreshTag(), "scf");
    EXPECT_FALSE(Component->ClearTVFrequencyOverrides());
    Engine().ClearGraph(true);
}

TEST_F(TVTunerTest, ChannelsOutsideThePlanLeaveTheTunerAndReportNoSignal)
{
    ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
    Component->SetTVChannel(4);
    Advance(150);
    ASSERT_TRUE(PumpUntil([&] { return !Seen().Selected.empty(); }));
    // Channels 1, 70 and -5 lie outside the US plan. TuneChannel returns false and the card stays
    // on channel 4's carrier, yet a report still arrives with no signal and a TableFrequency of
    // -1.
    for (int Channel : {1, 70, -5}) {
        SCOPED_TRACE(Channel);
        Forget();
        EXPECT_FALSE(Engine().TuneChannel(Channel));
        EXPECT_EQ(CardFrequency(), UsCarrier(4));
        ASSERT_TRUE(PumpUntil([&] { return !Seen().Selected.empty(); }));
        const TTVChannelInfo Info = Seen().Selected[0];
        EXPECT_EQ(Info.Channel, Channel);
        EXPECT_FALSE(Info.SignalPresent);
        EXPECT_EQ(Info.TableFrequency, -1);
    }
    Log->Clear();
    // Country 999 has no channel plan, so the setter logs the error and a scan start is refused
    // without raising the start event.
    Component->SetTVCountryCode(999);
    EXPECT_TRUE(Log->Has(orvex::e_value_out_of_range, "no TV channel plan for country 999")) << Log->Text();
    EXPECT_FALSE(Component->TVStartAutoScan());
    EXPECT_TRUE(Seen().Started.empty());
    Engine().ClearGraph(true);
}

TEST_F(TVTunerTest, AHandEditedAutoTuneIsReadPairByPairOrNotAtAll)
{
    struct Case {
        const char* What;
        std::vector<std::uint8_t> Data;
        bool AsString;
        std::int64_t Channel5;
    };
    // OnePair stores channel 5 at 77,250,000 Hz, while Twelve adds four bytes after it, short of a
    // full pair. Each case writes the value (creating the key), then asks for the table frequency
    // of channels 5 and 6. Empty data, 2 MiB of zeros (2u << 20 = 2,097,152 bytes) and a string
    // value are all ignored, so both channels fall back to the plan. In Twelve, only the whole
    // pair for channel 5 is read.
    const std::vector<std::uint8_t> OnePair = orvex::EncodeAutoTune({{5, 77'250'000}});
    std::vector<std::uint8_t> Twelve = OnePair;
    Twelve.insert(Twelve.end(), {6, 0, 0, 0});
    const std::vector<Case> Cases = {
        {"empty", {}, false, UsCarrier(5)},
        {"one pair and a half", Twelve, false, 77'250'000},
        {"2 MiB", std::vector<std::uint8_t>(2u << 20, 0), false, UsCarrier(5)},
        {"a string", {}, true, UsCarrier(5)},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        orvex::TRegistry2 Registry(true);
        ASSERT_TRUE(Registry.OpenKey("\\Software\\Microsoft\\TV System Services\\TVAutoTune\\TS1-0\\", true));
        if (C.AsString)
            ASSERT_TRUE(Registry.WriteString("AutoTune", "5,77250000"));
        else
            ASSERT_TRUE(Registry.WriteBinary("AutoTune", C.Data.data(), C.Data.size()));
        EXPECT_EQ(Engine().SystemTableFrequency(kUS, kAntenna, 5), C.Channel5);
        // Channel 6 never takes a frequency from the trailing bytes.
        EXPECT_EQ(Engine().SystemTableFrequency(kUS, kAntenna, 6), UsCarrier(6)) << "no partial pair";
    }
}

TEST_F(TVTunerTest, UnpluggingTheCardMidScanEndsItSilentlyAndAReplugScansAgain)
{
    int Lost = 0;
    // Counts device-lost events, so the test can check that the unplug is reported exactly once.
    Component->OnDeviceLost = [&](TOrvex*) { ++Lost; };
    ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
    ASSERT_TRUE(Component->TVStartAutoScan());
    Step();
    Step();
    ASSERT_TRUE(media::SimulateUnplug(media::kSimulatedTunerKey));
    ASSERT_TRUE(PumpUntil([&] { return Lost > 0; })) << Log->Text();
    const std::size_t Seen1 = Seen().Selected.size();
    for (int I = 0; I < 5; ++I)
        Step();
    Pump(50);
    EXPECT_EQ(Lost, 1);
    // After the loss, at most the pending channel still reports. No completion event fires, and
    // stop returns false because the scan has ended.
    EXPECT_LE(Seen().Selected.size(), Seen1 + 1);
    EXPECT_EQ(Seen().Completed, 0);
    EXPECT_FALSE(Component->TVStopAutoScan()) << "the scan is over";

    // After the replug, the graph is cleared and the test waits until the device list shows the
    // card present again. The card is then selected anew, and a full 68-channel scan completes
    // once.
    ASSERT_TRUE(media::SimulateReplug(media::kSimulatedTunerKey));
    Engine().ClearGraph(true);
    ASSERT_TRUE(PumpUntil([&] {
        const auto List = orvex::VideoCaptureDevices();
        const auto Entry = List && TVCardIndex() >= 0 ? List->InfoAt(TVCardIndex()) : std::nullopt;
        return Entry && Entry->IsPresent;
    }));
    Component->SetVideoDevice(TVCardIndex());
    Forget();
    ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
    ASSERT_TRUE(Component->TVStartAutoScan()) << Log->Text();
    RunScanToTheEnd();
    EXPECT_EQ(Seen().Selected.size(), 68u);
    EXPECT_EQ(Seen().Completed, 1);
    Engine().ClearGraph(true);
}

TEST_F(TVTunerTest, TheChannelCountryAndInputTypeAreTheCardsOwnAndReturnWithTheNextComponent)
{
    ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
    // Channel 7 is set on the first component, which is then destroyed. The next component reads
    // channel, country and input type back from the card's own settings.
    Component->SetTVChannel(7);
    Engine().ClearGraph(true);
    Component.reset();
    // Only channels 4 and 7 carry stations for the second component.
    media::SetSimulatedStations({{UsCarrier(4), "ball"}, {UsCarrier(7), "white"}});

    Component = std::make_unique<TOrvex>();
    Log = std::make_unique<TLogRecorder>(*Component);
    Component->SetVideoDevice(TVCardIndex());
    ASSERT_TRUE(Engine().SelectVideoDeviceNow());
    EXPECT_EQ(Component->TVChannel(), 7);
    EXPECT_EQ(Component->TVCountryCode(), kUS);
    EXPECT_EQ(Component->TVInputType(), kAntenna);
    // The new component has its own Tuner, so the fake clock is attached again.
    Engine().Tuner->TimerClock = &Clock;
    ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
    // The card reaches channel 7's carrier once the graph build routes the tuner.
    EXPECT_EQ(CardFrequency(), UsCarrier(7)) << "tuned when the build routes the tuner";
    Engine().ClearGraph(true);
}

// The worker's own thread: steps run there, the handlers still on the GUI
// thread. Its first pass comes as soon as it starts, yet the first channel,
// tuned by the start, still has its step to lock.
TEST_F(TVTunerTest, TheThreadFormScansOffTheGuiThreadAndStops)
{
    // The device clock is cleared and TimerClock set to null, so both the card's locking and the
    // scan's steps run on real time. That is why the waits here allow 5000 ms.
    media::SetSimulatedDeviceClock({});
    // Stations sit on channels 2 and 4, so the first three reports read signal, none, signal.
    media::SetSimulatedStations({{UsCarrier(2), "white"}, {UsCarrier(4), "ball"}});
    Engine().Tuner->TimerClock = nullptr;
    Component->SetNotificationMethod(orvex::nm_Thread);
    ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
    ASSERT_TRUE(Component->TVStartAutoScan()) << Log->Text();
    ASSERT_TRUE(PumpUntil([&] { return Seen().Selected.size() >= 3; }, 5000));
    EXPECT_TRUE(Component->TVStopAutoScan());
    ASSERT_TRUE(PumpUntil([&] { return Seen().Completed == 1; }, 5000));
    const TScanRecord R = Seen();
    // No channel report arrives after completion, and the reports run in order from channel 2.
    EXPECT_EQ(R.SelectedAtCompletion, R.Selected.size());
    for (std::size_t I = 0; I < R.Selected.size(); ++I)
        EXPECT_EQ(R.Selected[I].Channel, int(I) + 2);
    EXPECT_EQ(R.Selected[0].SignalPresent, true) << "channel 2";
    EXPECT_EQ(R.Selected[1].SignalPresent, false) << "channel 3";
    EXPECT_EQ(R.Selected[2].SignalPresent, true) << "channel 4";
    // The component's destruction joins the task worker before the graph goes.
    Component.reset();
}

} // namespace
} // namespace quorvid::test
