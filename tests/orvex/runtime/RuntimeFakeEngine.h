// A small engine for the runtime's tests: it records what the runtime asks
// of it (tasks, events with their arguments and the thread they ran on) and
// lets a test set the fields the runtime reads.
#pragma once

#include "orvex/runtime/EngineRuntime.h"

#include <QCoreApplication>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvid::orvex::test {

// Tests that need a Qt event loop share one application object.
inline QCoreApplication& TestApp()
{
    // QCoreApplication keeps references to argc and argv, so they are static; the application is
    // never deleted and lasts the whole test process.
    static int Argc = 1;
    static char Name[] = "orvex-runtime-test";
    static char* Argv[] = {Name, nullptr};
    static QCoreApplication* App = new QCoreApplication(Argc, Argv);
    return *App;
}

// One thing the runtime delivered to the engine; which fields are filled depends on What.
struct TDelivered {
    std::string What; // event name, "task:<name>", "log", "arrival"/"removal"
    TEventArgs Args;
    // Set by Record, so tests can check which thread a delivery ran on.
    std::thread::id Thread;
    std::string Text;  // log severity + message, device name
    int Number = 0;    // log code, device index
    bool Flag = false; // device: video
};

// Overrides each engine hook the runtime calls: deliveries and tasks are appended to Delivered
// under Mutex, and answers come from the public fields a test sets beforehand.
class TFakeEngine : public TOrvexEngineRuntime {
public:
    TFakeEngine() = default;
    // StopRuntime runs while the object is still whole; once this destructor has finished, calls
    // through the base no longer reach these overrides.
    ~TFakeEngine() override { StopRuntime(); }

    // --- fields the component would hold ---
    std::string RecordingFileName;
    bool RecordingSuccess = false;
    std::string ReencodeSource, ReencodeDest;
    // HandlersAssigned answers IsEventAssigned for every event, OnLogAssigned answers
    // IsOnLogAssigned and ComponentAlive answers HasComponent.
    bool HandlersAssigned = true;
    bool OnLogAssigned = true;
    bool ComponentAlive = true;
    // Returned by RestartGraph for either mode.
    bool RestartResult = true;
    bool SynchronizedFlag = false;
    int VideoDevice = 0;
    bool OwnDevice = true;
    bool AutoStart = false;
    std::int64_t Position = 0, Duration = 0;
    bool ExternalTransport = false;
    int TransportMode = 0;
    std::function<void(const TPostedEvent&)> OnEvent; // runs inside the handler
    std::atomic<int> Polls{0};                        // capture and player polls
    // The capture poll's own work and when it next has some (unset: every tick).
    std::function<void()> OnCapturePoll;
    std::function<int()> CaptureDue;

    // Returns a copy taken under the lock, so a test can inspect it while the runtime keeps
    // recording on other threads.
    std::vector<TDelivered> Snapshot() const
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        return Delivered;
    }
    // The What of each delivery, in order, from one snapshot.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> Out;
        for (const auto& D : Snapshot())
            Out.push_back(D.What);
        return Out;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        Delivered.clear();
    }

protected:
    // Stamps the calling thread's id and appends under the lock; every delivery and task goes
    // through here.
    void Record(TDelivered D)
    {
        D.Thread = std::this_thread::get_id();
        std::lock_guard<std::mutex> Lock(Mutex);
        Delivered.push_back(std::move(D));
    }
    // Tasks are recorded as "task:<name>" with no arguments.
    void Task(const char* Name) { Record({std::string("task:") + Name, {}, {}, {}, 0, false}); }

    bool HasComponent() const override { return ComponentAlive; }
    bool IsEventAssigned(TOrvexEvent) const override { return HandlersAssigned; }
    // Only the recording and re-encoding events get arguments, read from the fields when the
    // runtime asks; every other event gets default TEventArgs.
    TEventArgs CaptureEventArgs(TOrvexEvent Event) const override
    {
        TEventArgs A;
        switch (Event) {
        case TOrvexEvent::OnRecordingStarted:
            A.FileName = RecordingFileName;
            break;
        case TOrvexEvent::OnRecordingCompleted:
            A.FileName = RecordingFileName;
            A.Success = RecordingSuccess;
            break;
        case TOrvexEvent::OnReencodingStarted:
        case TOrvexEvent::OnReencodingCompleted:
            A.SourceFile = ReencodeSource;
            A.DestFile = ReencodeDest;
            break;
        default:
            break;
        }
        return A;
    }
    // The event is recorded before OnEvent runs, so a hook that takes a snapshot already sees it.
    void DeliverEvent(const TPostedEvent& Posted) override
    {
        Record({EventName(Posted.Event), Posted.Args, {}, {}, 0, false});
        if (OnEvent)
            OnEvent(Posted);
    }
    bool IsOnLogAssigned() const override { return OnLogAssigned; }
    void DeliverOnLog(TLogType Code, const std::string& Severity, const std::string& Message) override
    {
        // Text is "Severity|Message", for example "WARNING|does not apply to DV", and Number holds
        // the log code.
        Record({"log", {}, {}, Severity + "|" + Message, static_cast<int>(Code), false});
    }
    // Always assigned, so every arrival or removal is delivered.
    bool IsDeviceArrivalOrRemovalAssigned() const override { return true; }
    void DeliverDeviceArrivalOrRemoval(bool Arrival, bool IsVideo, const std::string& Name,
                                       int Index) override
    {
        // Text holds the device name, Number its index and Flag whether it is video.
        Record({Arrival ? "arrival" : "removal", {}, {}, Name, Index, IsVideo});
    }
    // Recorded as "dv" with the mode in Number.
    void DeliverDVCommandCompleted(int Mode) override { Record({"dv", {}, {}, {}, Mode, false}); }

    void StopGraph() override { Task("StopGraph"); }
    bool RestartGraph(int Mode) override
    {
        // Mode 1 is recorded as a preview restart, any other mode as a recording restart.
        Task(Mode == 1 ? "RestartPreview" : "RestartRecording");
        return RestartResult;
    }
    void PlayerSeekToPendingFrame() override { Task("SeekPending"); }
    void PlayerPause() override { Task("Pause"); }
    void PlayerStopAndRewind() override { Task("StopAndRewind"); }
    void HandleGraphEventFlags() override { Task("GraphEventFlags"); }
    void PlayerSeekToRequestedPosition() override { Task("SeekRequested"); }
    void StartChannelScan() override { Task("StartChannelScan"); }
    void ChannelScanStep() override { Task("ChannelScanStep"); }
    void SteppedPlaybackStep() override { Task("Step"); }
    bool Reencode() override
    {
        Task("Reencode");
        return true;
    }
    bool OpenPlayer() override
    {
        Task("OpenPlayer");
        return true;
    }
    void EnsureGraphWindow() override {}
    void ActivateGraph() override { Task("ActivateGraph"); }
    // Counts every call, then runs the test's hook if one is set.
    void PollCaptureFrames() override
    {
        ++Polls;
        if (OnCapturePoll)
            OnCapturePoll();
    }
    int CapturePollDueIn() const override { return CaptureDue ? CaptureDue() : 0; }
    // Shares Polls with the capture poll, so the count does not tell which poll ran.
    void PollPlayer() override { ++Polls; }
    void RefreshDisplayWindows() override {}
    bool HasExternalTransport() const override { return ExternalTransport; }
    // Both reads always succeed and report the fields as the test set them.
    bool ReadDVTransportMode(int& Mode) override
    {
        Mode = TransportMode;
        return true;
    }
    bool ReadProgressPosition(std::int64_t& P, std::int64_t& D) override
    {
        P = Position;
        D = Duration;
        return true;
    }
    bool IsCopyingPreallocatedFile() const override { return false; }
    bool Synchronized() const override { return SynchronizedFlag; }
    bool IsMultiplexedSlave() const override { return false; }

public:
    // Public, unlike the hooks above, so they can also be called on the engine directly.
    int SelectedVideoDevice() const override { return VideoDevice; }
    bool RecordsFromOwnCaptureDevice() const override { return OwnDevice; }
    void SelectVideoDevice() override { Task("SelectVideoDevice"); }
    void SelectAudioDevice() override { Task("SelectAudioDevice"); }
    void DeferredDeviceSelection() override { Task("DeferredSelection"); }
    bool ShouldAutoStartPreview() const override { return AutoStart; }
    void AutoStartPreview() override { Task("AutoStartPreview"); }

private:
    mutable std::mutex Mutex;
    std::vector<TDelivered> Delivered;
};

} // namespace quorvid::orvex::test

#include "orvex/runtime/RegistrySettings.h"
#include "platform/registry/Registry.h"
#include "tests/support/TempDir.h"

#include <cstdlib>

namespace quorvid::orvex::test {

// Points the per-user state folder, the temporary folder and the registry
// store of this test process at a fresh folder (once per process).
inline const std::filesystem::path& UseTestHome()
{
    // Static, so the folder and the variables pointing at it last until the process ends.
    static quorvid::test::TempDir Dir;
    // The lambda runs once per process, on the first call, however many fixtures call this.
    static const bool Done = [] {
        std::filesystem::create_directories(Dir.path() / "tmp");
        ::setenv("QUORVID_HOME", Dir.path().c_str(), 1);
        ::setenv("TMPDIR", (Dir.path() / "tmp").c_str(), 1);
        // A process-wide store; fixtures that make their own store replace it for their test.
        SetOrvexRegistryStore(std::make_shared<platform::RegistryStore>(Dir.path() / "registry.dat"));
        return true;
    }();
    (void)Done;
    return Dir.path();
}

} // namespace quorvid::orvex::test
