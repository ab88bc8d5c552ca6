// Helpers of the component's tests: one widget application (offscreen), a
// private state folder and registry, simulated devices only, waiting with
// the GUI loop running, what the component reported, the webcam fixture, and
// a running graph of the simulated webcam through the frame grabber.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvex/AsfOutput.h"
#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/devices/DeviceLists.h"
#include "orvex/runtime/RegistrySettings.h"
#include "platform/media/GraphElements.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "platform/registry/Registry.h"
#include "tests/support/TempDir.h"

namespace quorvid::test {

namespace orvex = quorvid::orvex;
namespace media = quorvid::platform::media;

// The test process's home: state folder, temporary folder, registry and an
// empty device root (only simulated devices are ever listed). Once per process.
inline const std::filesystem::path& EngineTestHome()
{
    static TempDir Dir;
    static const bool Done = [] {
        std::filesystem::create_directories(Dir.path() / "tmp");
        std::filesystem::create_directories(Dir.path() / "devroot");
        ::setenv("QUORVID_HOME", Dir.path().c_str(), 1);
        ::setenv("TMPDIR", (Dir.path() / "tmp").c_str(), 1);
        ::setenv("QUORVID_DEVICE_ROOT", (Dir.path() / "devroot").c_str(), 1);
        ::setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
        orvex::SetOrvexRegistryStore(std::make_shared<platform::RegistryStore>(Dir.path() / "registry.dat"));
        return true;
    }();
    (void)Done;
    return Dir.path();
}

// A registry of its own for the test about to start: the component stores
// each device's settings when it lets the device go, and a test must not
// start from what the one before it left.
inline void FreshEngineRegistry()
{
    static int Count = 0;
    const auto File = EngineTestHome() / ("registry-" + std::to_string(++Count) + ".dat");
    orvex::SetOrvexRegistryStore(std::make_shared<platform::RegistryStore>(File));
}

inline QApplication& TestApplication()
{
    EngineTestHome();
    static int Argc = 1;
    static char Name[] = "orvex-engine-test";
    static char* Argv[] = {Name, nullptr};
    static QApplication* App = new QApplication(Argc, Argv);
    return *App;
}

// Lets the GUI loop run until Done holds or Ms pass.
template <class Pred> bool PumpUntil(Pred Done, int Ms = 5000)
{
    QElapsedTimer Clock;
    Clock.start();
    while (!Done() && Clock.elapsed() < Ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return Done();
}

inline void Pump(int Ms)
{
    PumpUntil([] { return false; }, Ms);
}

// What OnLog said.
struct TLogEntry {
    orvex::TLogType Code;
    std::string Severity;
    std::string Message;
    std::thread::id Thread;
};

class TLogRecorder {
public:
    explicit TLogRecorder(orvex::TOrvex& Component)
    {
        Component.OnLog = [this](orvex::TOrvex*, orvex::TLogType Code, const std::string& Severity,
                                 const std::string& Message) {
            std::lock_guard<std::mutex> Lock(Mutex);
            Entries.push_back({Code, Severity, Message, std::this_thread::get_id()});
        };
    }
    std::vector<TLogEntry> All() const
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        return Entries;
    }
    int Count(orvex::TLogType Code) const
    {
        int N = 0;
        for (const auto& E : All())
            N += E.Code == Code;
        return N;
    }
    bool Has(orvex::TLogType Code, const std::string& Part) const
    {
        for (const auto& E : All())
            if (E.Code == Code && E.Message.find(Part) != std::string::npos)
                return true;
        return false;
    }
    std::string Text() const
    {
        std::string Out;
        for (const auto& E : All())
            Out += std::to_string(int(E.Code)) + " " + E.Severity + ": " + E.Message + "\n";
        return Out;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        Entries.clear();
    }

private:
    mutable std::mutex Mutex;
    std::vector<TLogEntry> Entries;
};

inline int DeviceIndex(const std::shared_ptr<orvex::TDevices>& List, const std::string& Key)
{
    if (!List)
        return -1;
    const auto All = List->Snapshot();
    for (std::size_t I = 0; I < All.size(); ++I)
        if (All[I].Device && All[I].Device->stableKey == Key)
            return static_cast<int>(I);
    return -1;
}

inline int WebcamIndex()
{
    return DeviceIndex(orvex::VideoCaptureDevices(), media::kSimulatedWebcamKey);
}
inline int TVCardIndex()
{
    return DeviceIndex(orvex::VideoCaptureDevices(), media::kSimulatedTunerKey);
}
inline int MicrophoneIndex()
{
    return DeviceIndex(orvex::AudioCaptureDevices(), media::kSimulatedMicrophoneKey);
}

// A component on the simulated webcam in a fresh registry, with a private
// folder for what it records. SetUp discovers the webcam and chooses 320x240
// at 30 fps, the microphone, no renderer and Dir as the storage folder; a
// test that wants the device undiscovered calls SetUpWebcam(false) instead.
class TWebcamEngineTest : public testing::Test {
protected:
    void SetUp() override { SetUpWebcam(true); }
    void TearDown() override
    {
        Component.reset();
        media::ResetSimulatedDevices();
    }

    void SetUpWebcam(bool Discovered)
    {
        TestApplication();
        FreshEngineRegistry();
        media::ResetSimulatedDevices();
        Component = std::make_unique<orvex::TOrvex>();
        Log = std::make_unique<TLogRecorder>(*Component);
        ASSERT_GE(WebcamIndex(), 0);
        Component->SetVideoDevice(WebcamIndex());
        if (!Discovered)
            return;
        ASSERT_TRUE(Engine().DiscoverVideoDevice()) << Log->Text();
        Component->SetVideoSize(0); // 320x240
        Component->SetFrameRate(30);
        Component->SetAudioDevice(MicrophoneIndex());
        Engine().Settings.VideoRenderer = orvex::vr_None;
        Engine().Settings.StoragePath = Dir.path().string();
    }

    orvex::TOrvexEngine& Engine() { return Component->Engine(); }

    TempDir Dir;
    std::unique_ptr<orvex::TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
};

// Builds the source side for the component's settings, puts the frame grabber
// on the preview pin and a null renderer after it, and runs the graph as a
// preview. False (with a test failure) when any step fails.
inline bool RunGrabberGraph(orvex::TOrvex& Component, int RGBFormat = fgf_RGB24)
{
    orvex::TOrvexEngine& Engine = Component.Engine();
    Engine.EngineState = orvex::es_Preview;
    if (!Engine.CheckBuildOptions(false) || !Engine.BuildBaseGraph()) {
        ADD_FAILURE() << "the source side was not built";
        return false;
    }
    orvex::TPinRef Pin = Engine.VideoSourcePin;
    if (!Engine.InsertGrabber(Pin, GRB_RGB, nullptr, orvex::slot_FrameGrabber, RGBFormat)) {
        ADD_FAILURE() << "the frame grabber was not inserted";
        return false;
    }
    orvex::TFilterRef Renderer;
    if (!Engine.InsertFilter(media::GuidToText(media::CLSID_NullRenderer), Pin, Renderer, "Null Renderer")) {
        ADD_FAILURE() << "no renderer";
        return false;
    }
    if (!Engine.ChangeGraphState(2)) {
        ADD_FAILURE() << "the graph does not run";
        return false;
    }
    return true;
}

// Read-only probes on every linked input of a running recording's writer:
// a test records until each stream has reached the file, not for a time a
// busy machine may spend before its sources deliver.
class TWriterInputs {
public:
    explicit TWriterInputs(orvex::TOrvexEngine& Engine)
    {
        const orvex::TFilterRef Writer = Engine.MuxFilter ? Engine.MuxFilter : Engine.AsfOutput->WriterFilter;
        if (!Writer || !Engine.FilterGraph)
            return;
        for (const orvex::TPinRef& Pin : Writer->pins())
            if (Pin->direction() == orvex::PinDirection::Input && Pin->connectedTo())
                if (auto Tap = Engine.FilterGraph->tapFrames(Pin, [](const media::TappedFrame&) {}))
                    Taps_.push_back(std::move(Tap));
    }
    std::size_t Streams() const { return Taps_.size(); }
    // Every input has had at least Frames buffers.
    bool EachHas(std::uint64_t Frames) const
    {
        for (const auto& Tap : Taps_)
            if (Tap->frames() < Frames)
                return false;
        return !Taps_.empty();
    }

private:
    std::vector<std::unique_ptr<media::FrameTap>> Taps_;
};

} // namespace quorvid::test
