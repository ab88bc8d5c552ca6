// The runtime on the real device lists: device notices reach the manager,
// its rescan rebuilds the lists, and the component hears of removals and
// arrivals on the GUI thread.
#include <gtest/gtest.h>

#include "orvex/devices/DeviceLists.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/RegistrySettings.h"
#include "orvex/runtime/RuntimeSyncManager.h"
#include "orvex/runtime/Startup.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "tests/orvex/runtime/RuntimeFakeEngine.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using namespace quorvid::orvex;
using namespace quorvid::orvex::test;
namespace media = quorvid::platform::media;

namespace {

std::atomic<std::int64_t> Now{1000000};

class Component : public testing::Test {
protected:
    // Discovery looks at an empty root: only simulated devices are ever listed.
    void SetUp() override
    {
        UseTestHome();
        TestApp();
        setenv("QUORVID_DEVICE_ROOT", Root.path().c_str(), 1);
        media::ResetSimulatedDevices();
    }
    void TearDown() override
    {
        media::ResetSimulatedDevices();
        unsetenv("QUORVID_DEVICE_ROOT");
    }
    quorvid::test::TempDir Root;

    // The manager the engines share, on the test's clock.
    static std::shared_ptr<TSyncManager> ManagerOnTestClock()
    {
        std::shared_ptr<TSyncManager> Manager = TSyncManager::Current();
        if (Manager)
            Manager->SetClock([] { return Now.load(); });
        return Manager;
    }

    // Lets the GUI loop run until Done holds or the time is up.
    template <typename Pred> static bool PumpUntil(Pred Done, int Ms = 5000)
    {
        QElapsedTimer Clock;
        Clock.start();
        while (!Done() && Clock.elapsed() < Ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Done();
    }

    // Moves the runtime clock past the rescan delay and waits for the manager's
    // timer to run the rescan.
    static bool RunDueRescan(const std::shared_ptr<TSyncManager>& Manager)
    {
        Now += 2100;
        return PumpUntil([&] { return Manager->RescanState() == 0; });
    }

    static std::vector<TDelivered> DeviceEvents(const TFakeEngine& Engine)
    {
        std::vector<TDelivered> Out;
        for (const TDelivered& D : Engine.Snapshot())
            if (D.What == "arrival" || D.What == "removal")
                Out.push_back(D);
        return Out;
    }
};

bool SimulationOn()
{
    const char* Value = std::getenv("QUORVID_SIMULATED_DEVICES");
    return Value != nullptr && std::string(Value) == "1";
}

} // namespace

TEST_F(Component, TheListsLiveAsLongAsTheComponents)
{
    ASSERT_FALSE(DeviceListsBuilt());
    {
        TFakeEngine Engine;
        Engine.StartRuntime();
        EXPECT_TRUE(DeviceListsBuilt());
        EXPECT_GT(VideoCompressors()->DeviceCount(), 0)
            << "installed compressors are listed with or without devices";
        EXPECT_GT(AudioCompressors()->DeviceCount(), 0);
    }
    PumpUntil([] { return !TSyncManager::Current(); }, 1000);
    EXPECT_FALSE(TSyncManager::Current());
    EXPECT_FALSE(DeviceListsBuilt());
}

TEST_F(Component, DeviceTraceLinesReachTheProcessLog)
{
    SwitchLogOn();
    {
        TFakeEngine Engine;
        Engine.StartRuntime();
    }
    ASSERT_TRUE(SaveLogFile());
    std::ifstream In(ProcessLogPath(), std::ios::binary);
    std::stringstream Text;
    Text << In.rdbuf();
    EXPECT_NE(Text.str().find("rebuilding video device"), std::string::npos);
    EXPECT_NE(Text.str().find("rebuilded audio compressor"), std::string::npos);
}

TEST_F(Component, SimulatedUnplugAndReplugReachTheComponentOnceEachOnTheGuiThread)
{
    ASSERT_TRUE(SimulationOn()) << "registered to run with QUORVID_SIMULATED_DEVICES=1";
    TFakeEngine Engine;
    TFakeEngine Second;
    Engine.StartRuntime();
    Second.StartRuntime();
    std::shared_ptr<TSyncManager> Manager = ManagerOnTestClock();
    ASSERT_TRUE(Manager);
    const std::thread::id Gui = std::this_thread::get_id();

    const int Webcam = VideoCaptureDevices()->IndexOfId(
        MakeDeviceId(media::MakeDisplayName("sim", media::kSimulatedWebcamKey), "Quorvid Simulated Webcam"));
    const int Microphone = AudioCaptureDevices()->IndexOfId(
        MakeDeviceId(media::MakeDisplayName("sim", media::kSimulatedMicrophoneKey),
                     "Quorvid Simulated Webcam Microphone"));
    ASSERT_GE(Webcam, 0);
    ASSERT_GE(Microphone, 0);

    // The unplug is announced from another thread, as a hot-plug watcher would.
    std::thread([] { ASSERT_TRUE(media::SimulateUnplug(media::kSimulatedWebcamKey)); }).join();
    PumpUntil([&] { return Manager->RescanState() == 1; }, 1000);
    ASSERT_EQ(Manager->RescanState(), 1) << "the notice scheduled a rescan";
    ASSERT_TRUE(RunDueRescan(Manager));

    for (TFakeEngine* E : {&Engine, &Second}) {
        const std::vector<TDelivered> Events = DeviceEvents(*E);
        ASSERT_EQ(Events.size(), 2u);
        EXPECT_EQ(Events[0].What, "removal");
        EXPECT_TRUE(Events[0].Flag) << "video";
        EXPECT_EQ(Events[0].Text, "Quorvid Simulated Webcam (WDM)");
        EXPECT_EQ(Events[0].Number, Webcam);
        EXPECT_EQ(Events[1].What, "removal");
        EXPECT_FALSE(Events[1].Flag) << "audio: the webcam's microphone went with it";
        EXPECT_EQ(Events[1].Number, Microphone);
        for (const TDelivered& D : Events)
            EXPECT_EQ(D.Thread, Gui);
        E->Clear();
    }

    // Nothing more happens without a new notice.
    Now += 5000;
    PumpUntil([] { return false; }, 700);
    EXPECT_TRUE(DeviceEvents(Engine).empty());

    ASSERT_TRUE(media::SimulateReplug(media::kSimulatedWebcamKey));
    ASSERT_TRUE(RunDueRescan(Manager));
    const std::vector<TDelivered> Events = DeviceEvents(Engine);
    ASSERT_EQ(Events.size(), 2u);
    EXPECT_EQ(Events[0].What, "arrival");
    EXPECT_TRUE(Events[0].Flag);
    EXPECT_EQ(Events[0].Number, Webcam);
    EXPECT_EQ(Events[1].What, "arrival");
    EXPECT_FALSE(Events[1].Flag);
    EXPECT_EQ(Events[1].Number, Microphone);
    for (const TDelivered& D : Events)
        EXPECT_EQ(D.Thread, Gui);
    const std::vector<std::string> Names = Engine.Names();
    EXPECT_EQ(std::count(Names.begin(), Names.end(), "task:SelectVideoDevice"), 1) << "an arrival reselects";
    EXPECT_EQ(std::count(Names.begin(), Names.end(), "task:SelectAudioDevice"), 1);
    EXPECT_EQ(DeviceEvents(Second).size(), 2u);
}

// Lists built before any component watched the devices (the program builds
// them beside its splash) are taken as they are, and the first component
// rescans once: a device that went meanwhile is reported.
TEST_F(Component, SimulatedDeviceGoneBeforeAnythingWatchedIsFoundByTheFirstComponent)
{
    ASSERT_TRUE(SimulationOn()) << "registered to run with QUORVID_SIMULATED_DEVICES=1";
    std::thread([] { PrepareDeviceLists(); }).join();
    ASSERT_TRUE(DeviceListsBuilt());
    const std::shared_ptr<TDevices> Built = VideoCaptureDevices();
    const int Webcam = Built->IndexOfId(
        MakeDeviceId(media::MakeDisplayName("sim", media::kSimulatedWebcamKey), "Quorvid Simulated Webcam"));
    ASSERT_GE(Webcam, 0);
    ASSERT_TRUE(media::SimulateUnplug(media::kSimulatedWebcamKey));

    TFakeEngine Engine;
    Engine.StartRuntime();
    EXPECT_EQ(VideoCaptureDevices(), Built) << "the lists were built a second time";
    std::shared_ptr<TSyncManager> Manager = ManagerOnTestClock();
    ASSERT_TRUE(Manager);
    ASSERT_EQ(Manager->RescanState(), 1) << "no rescan for lists built while nothing watched";
    Manager->ScheduleRescan(); // its delay, now on the test's clock
    ASSERT_TRUE(RunDueRescan(Manager));
    const std::vector<TDelivered> Events = DeviceEvents(Engine);
    ASSERT_FALSE(Events.empty());
    EXPECT_EQ(Events[0].What, "removal");
    EXPECT_TRUE(Events[0].Flag) << "video";
    EXPECT_EQ(Events[0].Number, Webcam);
}

TEST_F(Component, WithoutSimulatedDevicesNothingIsListedAndNothingFails)
{
    ASSERT_FALSE(SimulationOn()) << "registered to run without simulated devices";
    TFakeEngine Engine;
    Engine.StartRuntime();
    std::shared_ptr<TSyncManager> Manager = ManagerOnTestClock();
    ASSERT_TRUE(Manager);
    ASSERT_TRUE(DeviceListsBuilt());
    EXPECT_LT(VideoCaptureDevices()->IndexOfId(MakeDeviceId(
                  media::MakeDisplayName("sim", media::kSimulatedWebcamKey), "Quorvid Simulated Webcam")),
              0);
    Manager->ScheduleRescan();
    ASSERT_TRUE(RunDueRescan(Manager));
    EXPECT_TRUE(DeviceEvents(Engine).empty());
    EXPECT_EQ(VideoCaptureDevices()->DeviceCount(), 0);
    EXPECT_EQ(AudioCaptureDevices()->DeviceCount(), 0);
}

// The manager's timer runs only while it has something to watch: it sleeps
// from the start, a device notice from another thread wakes it until the
// rescan ran, and a synchronized engine waiting for its start wakes it until
// it is released.
TEST_F(Component, TheManagersTimerSleepsWhileThereIsNothingToWatch)
{
    TFakeEngine Engine;
    Engine.StartRuntime();
    std::shared_ptr<TSyncManager> Manager = ManagerOnTestClock();
    ASSERT_TRUE(Manager);
    PumpUntil([] { return false; }, 400);
    EXPECT_FALSE(Manager->TimerRunning()) << "ticking with nothing to watch";

    std::thread([&] { Manager->ScheduleRescan(); }).join();
    ASSERT_TRUE(PumpUntil([&] { return Manager->TimerRunning(); }, 1000)) << "the notice woke nothing";
    PumpUntil([] { return false; }, 400);
    EXPECT_EQ(Manager->RescanState(), 1) << "not due yet";
    EXPECT_TRUE(Manager->TimerRunning());
    ASSERT_TRUE(RunDueRescan(Manager));
    EXPECT_TRUE(PumpUntil([&] { return !Manager->TimerRunning(); }, 1000));

    Engine.SynchronizedFlag = true;
    Engine.ActivationState = as_WaitingForSyncStart;
    Engine.PostEvent(TOrvexEvent::OnInactive); // the worker's next pass sees the wait
    ASSERT_TRUE(PumpUntil([&] { return Engine.ActivationState.load() != as_WaitingForSyncStart; }, 3000))
        << "the waiting engine was never released";
    EXPECT_TRUE(PumpUntil([&] { return !Manager->TimerRunning(); }, 1000));
    Engine.ActivationState = as_None;
}
