// The runtime half of a capture engine: its task queue and event queue, the
// task worker that drains them, the task dispatcher, the event dispatcher and
// the periodic poll. The engine proper derives from TOrvexEngineRuntime and
// supplies the operations the dispatcher and the poll call (graph restart,
// player steps, channel scan, ...), plus the component's event handlers.
//
// Threads: the engine is created and destroyed on the GUI thread. With
// nm_Timer (the program's setting) every queued task and event runs on the GUI
// thread; with nm_Thread they run on the worker thread. Tasks 5 and above and
// events posted while EventNotificationSynchrone is set run on the poster's
// thread (a graph task posted while the engine holds them, e.g. under an open
// dialog, waits in the queue instead). No lock is held while a task or an
// event handler runs.
#pragma once

#include "orvex/runtime/ReportCodes.h"
#include "orvex/runtime/TaskWorker.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace quorvid::orvex {

class TSyncManager;
class TOrvexEngineRuntime;

// Queued events, in the order the dispatcher knows them.
enum class TOrvexEvent : int {
    OnRecordingStarted = 1,
    OnPreviewStarted,
    OnDeviceLost,
    OnPlayerOpened,
    OnCopyPreallocDataProgress,
    OnReencodingProgress,
    OnReencodingStarted,
    OnInactive,
    OnTVChannelSelected,
    OnTVChannelScanStarted,
    OnRecordingCompleted,
    OnReencodingCompleted,
    OnCopyPreallocDataCompleted,
    OnVideoDeviceSelected,
    OnAudioDeviceSelected,
    OnCreatePreallocFileStarted,
    OnCreatePreallocFileCompleted,
    OnDiskFull,
    OnCopyPreallocDataStarted,
    OnNoVideoDevices,
    OnDirectNetworkStreamingHostUrl,
};
inline constexpr int kQueuedEventCount = 21;
const char* EventName(TOrvexEvent Event);

struct TProgressInfo {
    std::int64_t Position = 0; // 100-ns units
    std::int64_t Duration = 0; // 100-ns units; 0 or less: unknown
    int Percent = 0;
};

struct TTVChannelInfo {
    int Channel = 0;
    bool SignalPresent = false;
    int TableFrequency = -1;    // -1: none
    int OverrideFrequency = -1; // -1: none
    int VideoFrequency = 0;     // 0: not reported
    int AudioFrequency = 0;     // 0: not reported
};

// Arguments of a queued event, captured when the event is posted, so that a
// later change of the engine's fields cannot alter what the handler receives.
struct TEventArgs {
    std::string FileName;
    std::string SourceFile;
    std::string DestFile;
    bool Success = false;
    TProgressInfo Progress;
    TTVChannelInfo ChannelInfo;
    int MinChannel = 0;
    int MaxChannel = 0;
    std::string HostUrl;
    std::string HostName;
    int HostPort = 0;
};

struct TPostedEvent {
    TOrvexEvent Event = TOrvexEvent::OnPreviewStarted;
    TEventArgs Args;
};

// Task codes.
enum TTaskCode : int {
    tc_DeviceLost = 0,
    tc_PlayerSeekPending = 1,
    tc_PlayerPause = 2,
    tc_PlayerStopAndRewind = 3,
    tc_GraphEventFlags = 4,
    tc_PlayerSeekRequested = 5,
    tc_StartChannelScan = 6,
    tc_ChannelScanStep = 7,
    tc_StopGraph = 8,
    tc_RestartPreview = 9,
    tc_SteppedPlaybackStep = 10,
    tc_RestartRecording = 11,
    tc_Reencode = 12,
    tc_OpenPlayer = 13,
};
inline constexpr int kFirstImmediateTask = 5;

// Engine states; a set of them (StateBit) tells CheckGraphState what is allowed.
enum TEngineState : int {
    es_Idle = 0,
    es_Preview = 1,
    es_Recording = 2,
    es_Player = 3,
    es_Reencoding = 4,
};
using TEngineStates = unsigned;
inline constexpr TEngineStates StateBit(TEngineState State)
{
    return 1u << static_cast<unsigned>(State);
}

// Activation states of a graph.
enum TActivationState : int {
    as_None = 0,
    as_Building = 1,
    as_WaitingForSyncStart = 2,
    as_Go = 3,
    as_Activating = 4,
    as_Running = 5,
};

// A handle that tells whether an engine is still alive. Others keep a
// weak_ptr to it; the engine drops it first thing when it goes away, so a
// walk over engines (always on the GUI thread, where engines are destroyed)
// never touches a freed one.
struct TEngineLife {
    std::atomic<TOrvexEngineRuntime*> Engine{nullptr};
};

// An atomic state field of the engine whose every change wakes the engine's
// task worker, so that a dozing worker never sleeps through a graph that
// starts to need its poll. Reads and writes as std::atomic<T> does.
template <class T> class TWorkerWakingAtomic {
public:
    TWorkerWakingAtomic(TOrvexEngineRuntime* Engine, T Initial) : Owner(Engine), Value(Initial) {}
    TWorkerWakingAtomic(const TWorkerWakingAtomic&) = delete;
    TWorkerWakingAtomic& operator=(const TWorkerWakingAtomic&) = delete;

    T load() const { return Value.load(); }
    operator T() const { return Value.load(); }
    void store(T NewValue);
    T operator=(T NewValue)
    {
        store(NewValue);
        return NewValue;
    }
    T exchange(T NewValue);
    bool compare_exchange_strong(T& Expected, T Desired);

private:
    TOrvexEngineRuntime* const Owner;
    std::atomic<T> Value;
};

// A worker that belongs to a component (its engine).
class TOrvexThread : public TDualThread {
public:
    TOrvexThread(std::string Name, int Interval, TOrvexEngineRuntime* Engine, TNotificationMethod Mode,
                 platform::TimerClock* TimerClock = nullptr)
        : TDualThread(std::move(Name), Interval, Mode, TimerClock), Component(Engine)
    {
    }

protected:
    TOrvexEngineRuntime* const Component;
};

// The component's task worker ("task").
class TTaskThread : public TOrvexThread {
public:
    TTaskThread(int Interval, TOrvexEngineRuntime* Engine, TNotificationMethod Mode,
                platform::TimerClock* TimerClock = nullptr)
        : TOrvexThread("task", Interval, Engine, Mode, TimerClock)
    {
    }
    ~TTaskThread() override;

protected:
    void RunPass(TNotificationMethod Mode) override;
    int MsUntilWork() const override;
};

class TOrvexEngineRuntime {
public:
    TOrvexEngineRuntime();
    virtual ~TOrvexEngineRuntime();
    TOrvexEngineRuntime(const TOrvexEngineRuntime&) = delete;
    TOrvexEngineRuntime& operator=(const TOrvexEngineRuntime&) = delete;

    // Where the task worker's timer-mode ticks come from (the GUI loop unless
    // given; the clock must outlive the engine). Takes effect at StartRuntime.
    void SetWorkerTimerClock(platform::TimerClock* Clock) { WorkerTimerClock = Clock; }

    // Component construction, after the engine's own fields are set: joins the
    // process's synchronisation manager (creating it for the first component),
    // creates and starts the task worker, marks the engine ready for reports and
    // adds it to the manager's engines. GUI thread.
    void StartRuntime();
    // Component destruction, first thing (before the derived engine tears
    // anything down): leaves the manager's engines, sets Destroying, stops and
    // joins the worker, frees every queued task and event without running it.
    // Idempotent. GUI thread.
    void StopRuntime();

    // --- tasks and events ---
    void PostTask(int Code);
    bool ExecuteTask(int Code);
    // Posts a queued event. Its arguments are taken from the engine now
    // (CaptureEventArgs), not when the event fires, so a file switch or a second
    // operation that follows quickly cannot change what the handler receives.
    void PostEvent(TOrvexEvent Event);
    void PostEventWithArgs(TOrvexEvent Event, TEventArgs Args);
    bool ProcessNextTask();
    bool ProcessNextEvent();
    void FireEvent(const TPostedEvent& Posted);
    int QueuedTaskCount() const { return static_cast<int>(TaskQueue.Count()); }
    int QueuedEventCount() const { return static_cast<int>(EventQueue.Count()); }

    // One pass of the task worker (both modes).
    void WorkerPass(TNotificationMethod Mode);
    // When a pass has something to do (TDualThread::MsUntilWork): now for a
    // queued task or event, a graph to activate or to release together with
    // others, a graph being built, a player or a re-encoding; for a running
    // preview or recording what CapturePollDueIn says; nothing due when idle.
    int WorkerMsUntilWork() const;
    // Wakes a dozing worker. Any thread; PostTask, PostEvent, every change of
    // GraphActive, ActivationState and EngineState, and every frame the
    // engine publishes call it.
    void NudgeWorker();
    bool WorkerDozing() const;

    // --- poll ---
    void PollState();
    bool PollDVTransportMode();
    void UpdateProgress();

    // --- notification settings ---
    // -1 (15 ms) or 1..10000; other values are ignored.
    void SetNotificationSleepTime(int Value);
    int NotificationSleepTime() const { return NotificationSleepTime_.load(); }
    void SetNotificationMethod(TNotificationMethod Mode);
    TNotificationMethod NotificationMethod() const { return NotificationMethod_.load(); }
    // Priority of the worker's thread in thread mode (tpNormal by default).
    void SetNotificationPriority(TThreadPriority Priority);
    TThreadPriority NotificationPriority() const { return NotificationPriority_.load(); }
    // Applies the interval that belongs to the current engine state.
    void ApplyWorkerInterval();
    int EffectiveInterval() const;
    int SteppedPlaybackDivider() const { return SteppedPlaybackDivider_.load(); }

    // --- reports ---
    bool ReadyForReports() const { return ReadyForReports_.load(); }
    // Reports have an effect only for a live component whose engine is ready.
    bool CanReport() const { return ReadyForReports_.load() && HasComponent(); }
    // Raises OnLog behind the guard; on the GUI thread directly, otherwise handed
    // to the GUI loop.
    void RaiseOnLog(TLogType Code, const std::string& Severity, const std::string& Message);

    // --- device arrival / removal (from the manager's rescan, GUI thread) ---
    void RaiseDeviceArrivalOrRemoval(bool IsDeviceArrival, bool IsVideoDevice, const std::string& DeviceName,
                                     int DeviceIndex);

    std::weak_ptr<TEngineLife> Life() const { return Life_; }
    int UniqueID() const { return UniqueID_.load(); }
    std::shared_ptr<TSyncManager> SyncManager() const { return Manager; }
    bool WorkerTimerEnabled() const;
    bool WorkerThreadRunning() const;
    bool IsSynchronized() const { return Synchronized() && !IsMultiplexedSlave(); }

    // --- fields shared with the engine proper ---
    std::atomic<bool> Destroying{false};
    TWorkerWakingAtomic<bool> GraphActive{this, false};
    std::atomic<bool> DeviceLostPending{false};
    std::atomic<bool> EventNotificationSynchrone{false};
    TWorkerWakingAtomic<int> ActivationState{this, as_None};
    TWorkerWakingAtomic<int> EngineState{this, es_Idle};
    std::atomic<int> LastDVTransportMode{-1};
    std::atomic<int> LastProgressPercent{-1};
    TProgressInfo ProgressRecord; // written by the poll before an event captures it

protected:
    // --- what the engine proper supplies ---
    virtual bool HasComponent() const = 0;
    // True when the component's handler for Event is set.
    virtual bool IsEventAssigned(TOrvexEvent Event) const = 0;
    // Reads the arguments a queued event carries from the engine's fields.
    virtual TEventArgs CaptureEventArgs(TOrvexEvent Event) const = 0;
    // Calls the handler of a queued event with its captured arguments.
    virtual void DeliverEvent(const TPostedEvent& Posted) = 0;
    virtual bool IsOnLogAssigned() const = 0;
    virtual void DeliverOnLog(TLogType Code, const std::string& Severity, const std::string& Message) = 0;
    virtual bool IsDeviceArrivalOrRemovalAssigned() const = 0;
    virtual void DeliverDeviceArrivalOrRemoval(bool IsDeviceArrival, bool IsVideoDevice,
                                               const std::string& DeviceName, int DeviceIndex) = 0;
    virtual void DeliverDVCommandCompleted(int NewStateValue) = 0;
    // True while a queued graph task (stop, restart, re-encode, player) must
    // stay queued, e.g. while a modal dialog of the engine is open.
    virtual bool GraphTaskMustWait(int Code) const
    {
        (void)Code;
        return false;
    }

    // Task operations.
    virtual void StopGraph() = 0;
    virtual bool RestartGraph(int Mode) = 0; // 1 preview, 2 recording
    virtual void PlayerSeekToPendingFrame() = 0;
    virtual void PlayerPause() = 0;
    virtual void PlayerStopAndRewind() = 0;
    virtual void HandleGraphEventFlags() = 0;
    virtual void PlayerSeekToRequestedPosition() = 0;
    virtual void StartChannelScan() = 0;
    virtual void ChannelScanStep() = 0;
    virtual void SteppedPlaybackStep() = 0;
    virtual bool Reencode() = 0;
    virtual bool OpenPlayer() = 0;
    // Tasks 9..13 need somewhere to show video even when the component has no
    // window of its own yet.
    virtual void EnsureGraphWindow() = 0;
    virtual void ActivateGraph() = 0;

    // Poll operations.
    virtual void PollCaptureFrames() = 0; // preview / recording: dropped frames, frame hand-over
    // When the poll of a running preview or recording next has something to
    // do: 0 now (a frame to hand over, something only polling notices),
    // kNothingDue, or the milliseconds until a periodic check. Whatever
    // gives the poll work later nudges the worker. Called on the worker's
    // thread. An engine that cannot tell polls on every tick.
    virtual int CapturePollDueIn() const { return 0; }
    virtual void PollPlayer() = 0; // player: position, stepped playback, pending seeks
    virtual void RefreshDisplayWindows() = 0;
    virtual bool HasExternalTransport() const = 0;
    virtual bool ReadDVTransportMode(int& Mode) = 0;
    virtual bool ReadProgressPosition(std::int64_t& Position, std::int64_t& Duration) = 0;
    virtual bool IsCopyingPreallocatedFile() const = 0;

    // Properties the runtime reads.
    virtual bool Synchronized() const = 0;
    virtual bool IsMultiplexedSlave() const = 0;

public:
    // Used by reports' CheckGraphState and by the manager's rescan / auto-start.
    virtual int SelectedVideoDevice() const = 0; // -1: none
    virtual bool RecordsFromOwnCaptureDevice() const = 0;
    virtual void SelectVideoDevice() = 0;
    virtual void SelectAudioDevice() = 0;
    virtual void DeferredDeviceSelection() = 0;
    virtual bool ShouldAutoStartPreview() const = 0;
    virtual void AutoStartPreview() = 0;

private:
    friend class TSyncManager;

    TCSList<int> TaskQueue;
    TCSList<TPostedEvent> EventQueue;
    // Set and reset on the GUI thread; threads that nudge the worker reach it
    // under WorkerMutex, so a nudge never meets a worker being destroyed.
    std::unique_ptr<TTaskThread> Worker;
    mutable std::mutex WorkerMutex;
    platform::TimerClock* WorkerTimerClock = nullptr;
    const std::shared_ptr<TEngineLife> Life_;
    std::atomic<int> UniqueID_{-1};
    std::shared_ptr<TSyncManager> Manager;
    std::atomic<bool> ReadyForReports_{false};
    std::atomic<bool> RuntimeStarted{false};
    std::atomic<bool> TaskDispatcherBusy{false};
    std::atomic<bool> PollBusy{false};
    std::atomic<int> NotificationSleepTime_{-1};
    std::atomic<TNotificationMethod> NotificationMethod_{nm_Timer};
    std::atomic<TThreadPriority> NotificationPriority_{tpNormal};
    std::atomic<int> SteppedPlaybackDivider_{7};
    int ReencodeTicks = 0; // poll thread only
    int DVPollCalls = 0;   // poll thread only
};

template <class T> void TWorkerWakingAtomic<T>::store(T NewValue)
{
    Value.store(NewValue);
    Owner->NudgeWorker();
}

template <class T> T TWorkerWakingAtomic<T>::exchange(T NewValue)
{
    const T Old = Value.exchange(NewValue);
    Owner->NudgeWorker();
    return Old;
}

template <class T> bool TWorkerWakingAtomic<T>::compare_exchange_strong(T& Expected, T Desired)
{
    const bool Changed = Value.compare_exchange_strong(Expected, Desired);
    if (Changed)
        Owner->NudgeWorker();
    return Changed;
}

} // namespace quorvid::orvex
