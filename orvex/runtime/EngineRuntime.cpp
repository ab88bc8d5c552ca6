#include "orvex/runtime/EngineRuntime.h"

#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/RuntimeSyncManager.h"

#include <cmath>

namespace quorvid::orvex {

const char* EventName(TOrvexEvent Event)
{
    static constexpr const char* kNames[kQueuedEventCount] = {
        "OnRecordingStarted",
        "OnPreviewStarted",
        "OnDeviceLost",
        "OnPlayerOpened",
        "OnCopyPreallocDataProgress",
        "OnReencodingProgress",
        "OnReencodingStarted",
        "OnInactive",
        "OnTVChannelSelected",
        "OnTVChannelScanStarted",
        "OnRecordingCompleted",
        "OnReencodingCompleted",
        "OnCopyPreallocDataCompleted",
        "OnVideoDeviceSelected",
        "OnAudioDeviceSelected",
        "OnCreatePreallocFileStarted",
        "OnCreatePreallocFileCompleted",
        "OnDiskFull",
        "OnCopyPreallocDataStarted",
        "OnNoVideoDevices",
        "OnDirectNetworkStreamingHostUrl",
    };
    const int Index = static_cast<int>(Event) - 1;
    if (Index < 0 || Index >= kQueuedEventCount)
        return "";
    return kNames[Index];
}

TOrvexEngineRuntime::TOrvexEngineRuntime() : Life_(std::make_shared<TEngineLife>())
{
    Life_->Engine = this;
}

TOrvexEngineRuntime::~TOrvexEngineRuntime()
{
    // The derived engine should have stopped the runtime first thing in its own
    // destruction; this is the last chance, before the queues go away.
    StopRuntime();
    Life_->Engine = nullptr;
}

void TOrvexEngineRuntime::StartRuntime()
{
    if (RuntimeStarted.exchange(true))
        return;
    Manager = TSyncManager::Acquire();
    WriteLog('+', kLogGrey, "component initialized");
    UniqueID_ = Manager->AddEngine(Life_);
    auto NewWorker = std::make_unique<TTaskThread>(EffectiveInterval(), this, NotificationMethod_.load(),
                                                   WorkerTimerClock);
    NewWorker->SetPriority(NotificationPriority_.load());
    {
        std::lock_guard<std::mutex> Lock(WorkerMutex);
        Worker = std::move(NewWorker);
    }
    Worker->Start();
    ReadyForReports_ = true;
}

void TOrvexEngineRuntime::StopRuntime()
{
    if (!RuntimeStarted.load())
        return;
    if (Manager)
        Manager->RemoveEngine(this);
    Destroying = true;
    // The worker ends (and is joined) before the queues it drains are cleared;
    // it is joined outside WorkerMutex, which its last pass may still take.
    std::unique_ptr<TTaskThread> Ending;
    {
        std::lock_guard<std::mutex> Lock(WorkerMutex);
        Ending = std::move(Worker);
    }
    Ending.reset();
    TaskQueue.Clear();
    EventQueue.Clear();
    Life_->Engine = nullptr;
    RuntimeStarted = false;
    // The last component takes the manager with it.
    Manager.reset();
}

bool TOrvexEngineRuntime::WorkerTimerEnabled() const
{
    return Worker && Worker->TimerEnabled();
}
bool TOrvexEngineRuntime::WorkerThreadRunning() const
{
    return Worker && Worker->ThreadRunning();
}
bool TOrvexEngineRuntime::WorkerDozing() const
{
    return Worker && Worker->Dozing();
}

int TOrvexEngineRuntime::WorkerMsUntilWork() const
{
    const int Activation = ActivationState.load();
    if ((Activation != as_None && Activation != as_Running) || TaskQueue.Count() > 0 ||
        EventQueue.Count() > 0)
        return 0;
    const int State = EngineState.load();
    const bool Active = GraphActive.load();
    if (!Active && State == es_Idle)
        return kNothingDue;
    // A running capture graph is polled for what it publishes (which nudges)
    // and for its periodic checks; a player, a re-encoding and a graph on
    // its way up or down are polled on every tick.
    if (Active && (State == es_Preview || State == es_Recording))
        return CapturePollDueIn();
    return 0;
}

void TOrvexEngineRuntime::NudgeWorker()
{
    std::lock_guard<std::mutex> Lock(WorkerMutex);
    if (Worker)
        Worker->Nudge();
}

// --- tasks ---------------------------------------------------------------------

void TOrvexEngineRuntime::PostTask(int Code)
{
    if (Code >= kFirstImmediateTask && !GraphTaskMustWait(Code)) {
        ExecuteTask(Code);
        return;
    }
    if (Code < 0)
        return;
    TaskQueue.Add(Code);
    NudgeWorker();
}

bool TOrvexEngineRuntime::ProcessNextTask()
{
    if (TaskDispatcherBusy.exchange(true))
        return false;
    // A graph task queued behind an open dialog waits for it (and keeps
    // those after it waiting, so their order holds).
    std::optional<int> Code =
        TaskQueue.TakeFirstIf([this](int Queued) { return !GraphTaskMustWait(Queued); });
    if (!Code) {
        TaskDispatcherBusy = false;
        return false;
    }
    ExecuteTask(*Code);
    TaskDispatcherBusy = false;
    return true;
}

bool TOrvexEngineRuntime::ExecuteTask(int Code)
{
    if (Destroying.load())
        return false;
    if (Code >= tc_RestartPreview && Code <= tc_OpenPlayer)
        EnsureGraphWindow();
    switch (Code) {
    case tc_DeviceLost:
        // Told before the stop's own events, so a host knows why a recording
        // ended when its completion arrives.
        DeviceLostPending = true;
        PostEvent(TOrvexEvent::OnDeviceLost);
        if (GraphActive.load())
            StopGraph();
        return true;
    case tc_PlayerSeekPending:
        PlayerSeekToPendingFrame();
        return true;
    case tc_PlayerPause:
        PlayerPause();
        return true;
    case tc_PlayerStopAndRewind:
        PlayerStopAndRewind();
        return true;
    case tc_GraphEventFlags:
        HandleGraphEventFlags();
        return true;
    case tc_PlayerSeekRequested:
        PlayerSeekToRequestedPosition();
        return true;
    case tc_StartChannelScan:
        StartChannelScan();
        return true;
    case tc_ChannelScanStep:
        ChannelScanStep();
        return true;
    case tc_StopGraph:
        // A graph waiting for its synchronized start is not active yet still
        // holds its devices.
        if (GraphActive.load() || EngineState.load() != es_Idle)
            StopGraph();
        return true;
    case tc_RestartPreview:
        if (RestartGraph(1))
            PostEvent(TOrvexEvent::OnPreviewStarted);
        return true;
    case tc_SteppedPlaybackStep:
        SteppedPlaybackStep();
        return true;
    case tc_RestartRecording:
        RestartGraph(2);
        return true;
    case tc_Reencode:
        if (Reencode())
            PostEvent(TOrvexEvent::OnReencodingStarted);
        return true;
    case tc_OpenPlayer:
        if (OpenPlayer())
            PostEvent(TOrvexEvent::OnPlayerOpened);
        return true;
    default:
        return false;
    }
}

// --- events --------------------------------------------------------------------

void TOrvexEngineRuntime::PostEvent(TOrvexEvent Event)
{
    PostEventWithArgs(Event, CaptureEventArgs(Event));
}

void TOrvexEngineRuntime::PostEventWithArgs(TOrvexEvent Event, TEventArgs Args)
{
    // Without a manager (design mode, or before the component is set up)
    // events are not raised.
    if (!RuntimeStarted.load())
        return;
    TPostedEvent Posted{Event, std::move(Args)};
    if (EventNotificationSynchrone.load()) {
        FireEvent(Posted);
        return;
    }
    EventQueue.Add(std::move(Posted));
    NudgeWorker();
}

bool TOrvexEngineRuntime::ProcessNextEvent()
{
    std::optional<TPostedEvent> Posted = EventQueue.TakeFirst();
    if (!Posted)
        return false;
    FireEvent(*Posted);
    return true;
}

void TOrvexEngineRuntime::FireEvent(const TPostedEvent& Posted)
{
    // Delivered when the component is alive and the event's own handler is set;
    // whether the component has a window yet does not matter.
    if (Destroying.load())
        return;
    if (static_cast<int>(Posted.Event) < 1 || static_cast<int>(Posted.Event) > kQueuedEventCount)
        return;
    if (!IsEventAssigned(Posted.Event))
        return;
    DeliverEvent(Posted);
}

void TOrvexEngineRuntime::RaiseOnLog(TLogType Code, const std::string& Severity, const std::string& Message)
{
    if (Destroying.load() || !IsOnLogAssigned())
        return;
    if (IsGuiThread()) {
        DeliverOnLog(Code, Severity, Message);
        return;
    }
    // Application handlers touch windows; a report from a worker or a streaming
    // thread reaches them through the GUI loop.
    std::weak_ptr<TEngineLife> Weak = Life_;
    RunOnGuiThread([Weak, Code, Severity, Message] {
        std::shared_ptr<TEngineLife> Life = Weak.lock();
        if (!Life)
            return;
        TOrvexEngineRuntime* Engine = Life->Engine.load();
        if (Engine == nullptr || Engine->Destroying.load() || !Engine->IsOnLogAssigned())
            return;
        Engine->DeliverOnLog(Code, Severity, Message);
    });
}

void TOrvexEngineRuntime::RaiseDeviceArrivalOrRemoval(bool IsDeviceArrival, bool IsVideoDevice,
                                                      const std::string& DeviceName, int DeviceIndex)
{
    if (Destroying.load() || !IsDeviceArrivalOrRemovalAssigned())
        return;
    DeliverDeviceArrivalOrRemoval(IsDeviceArrival, IsVideoDevice, DeviceName, DeviceIndex);
}

// --- worker pass and poll ----------------------------------------------------------

void TOrvexEngineRuntime::WorkerPass(TNotificationMethod Mode)
{
    if (Destroying.load())
        return;
    if (Mode == nm_Thread) {
        ProcessNextTask();
        ProcessNextEvent();
    } else {
        // On the GUI thread the event goes first: it is what the user waits for.
        ProcessNextEvent();
        ProcessNextTask();
    }
    int Go = as_Go;
    if (ActivationState.compare_exchange_strong(Go, as_Activating))
        ActivateGraph();
    // The manager's timer releases synchronized engines together; it sleeps
    // until one of them waits.
    if (ActivationState.load() == as_WaitingForSyncStart)
        if (const std::shared_ptr<TSyncManager> Sync = SyncManager())
            Sync->WakeTimer();
    if (GraphActive.load()) {
        PollState();
        if (HasExternalTransport())
            PollDVTransportMode();
    }
}

void TOrvexEngineRuntime::PollState()
{
    if (PollBusy.exchange(true))
        return;
    switch (EngineState.load()) {
    case es_Preview:
    case es_Recording:
        PollCaptureFrames();
        break;
    case es_Player:
        PollPlayer();
        break;
    case es_Reencoding:
        if (++ReencodeTicks > 10) {
            ReencodeTicks = 0;
            UpdateProgress();
        }
        break;
    default:
        break;
    }
    RefreshDisplayWindows();
    PollBusy = false;
}

bool TOrvexEngineRuntime::PollDVTransportMode()
{
    if (++DVPollCalls < 10)
        return false;
    DVPollCalls = 0;
    int Mode = 0;
    if (!ReadDVTransportMode(Mode))
        return false;
    if (Mode == LastDVTransportMode.load())
        return false;
    LastDVTransportMode = Mode;
    if (Destroying.load())
        return false;
    DeliverDVCommandCompleted(Mode);
    return true;
}

void TOrvexEngineRuntime::UpdateProgress()
{
    std::int64_t Position = 0;
    std::int64_t Duration = 0;
    if (!ReadProgressPosition(Position, Duration))
        return;
    ProgressRecord.Position = Position;
    ProgressRecord.Duration = Duration;
    // An unknown or empty length gives no percentage (and no division by zero).
    if (Duration <= 0)
        return;
    if (Position < 0)
        Position = 0;
    const double Ratio = static_cast<double>(Position) / static_cast<double>(Duration) * 100.0;
    if (!std::isfinite(Ratio) || Ratio > 100.5)
        return;
    const int Percent = static_cast<int>(std::lround(Ratio));
    if (Percent > 100 || Percent == LastProgressPercent.load())
        return;
    LastProgressPercent = Percent;
    ProgressRecord.Percent = Percent;
    TEventArgs Args;
    Args.Progress = ProgressRecord;
    PostEventWithArgs(IsCopyingPreallocatedFile() ? TOrvexEvent::OnCopyPreallocDataProgress
                                                  : TOrvexEvent::OnReencodingProgress,
                      std::move(Args));
}

// --- notification settings -------------------------------------------------------

void TOrvexEngineRuntime::SetNotificationSleepTime(int Value)
{
    if (Value != -1 && (Value < 1 || Value > 10000))
        return;
    NotificationSleepTime_ = Value;
    ApplyWorkerInterval();
}

void TOrvexEngineRuntime::SetNotificationMethod(TNotificationMethod Mode)
{
    if (Mode != nm_Timer && Mode != nm_Thread)
        return;
    NotificationMethod_ = Mode;
    if (Worker)
        Worker->SetMode(Mode);
}

void TOrvexEngineRuntime::SetNotificationPriority(TThreadPriority Priority)
{
    if (Priority < tpIdle || Priority > tpTimeCritical)
        return;
    NotificationPriority_ = Priority;
    if (Worker)
        Worker->SetPriority(Priority);
}

int TOrvexEngineRuntime::EffectiveInterval() const
{
    const int Value = NotificationSleepTime_.load();
    return Value == -1 ? 15 : Value;
}

void TOrvexEngineRuntime::ApplyWorkerInterval()
{
    int Interval = EffectiveInterval();
    if (EngineState.load() == es_Player) {
        Interval = 15;
        SteppedPlaybackDivider_ = 7;
    } else {
        // Intervals above 200 ms would round the divider to 0; one tick is the least.
        const int Divider = static_cast<int>(std::lround(100.0 / Interval));
        SteppedPlaybackDivider_ = Divider < 1 ? 1 : Divider;
    }
    if (Worker)
        Worker->SetInterval(Interval);
}

// --- the task worker ---------------------------------------------------------------

TTaskThread::~TTaskThread()
{
    Shutdown();
}

void TTaskThread::RunPass(TNotificationMethod Mode)
{
    if (Component->Destroying.load()) {
        if (Mode == nm_Thread)
            Terminate();
        else
            DisableTimer();
        return;
    }
    Component->WorkerPass(Mode);
}

int TTaskThread::MsUntilWork() const
{
    return Component->WorkerMsUntilWork();
}

} // namespace quorvid::orvex
