// Task and event queues, the dispatcher, the poll, reports, the rescan and the
// synchronized start, driven pass by pass (no Qt application: nothing ticks by
// itself, so every pass is the test's own).
#include "tests/orvex/runtime/RuntimeFakeEngine.h"

#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Reports.h"
#include "orvex/runtime/RuntimeSyncManager.h"
#include "platform/ui/Timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

using namespace quorvid::orvex;
using quorvid::orvex::test::TFakeEngine;

namespace {

// Each test gets a fake engine with its runtime already started. Nothing runs unless the test
// calls WorkerPass or posts a task that runs at once.
class TaskWorker : public ::testing::Test {
protected:
    void SetUp() override
    {
        quorvid::orvex::test::UseTestHome();
        Engine.StartRuntime();
    }
    TFakeEngine Engine;
};

TEST_F(TaskWorker, QueuedTasksWaitForAPassAndImmediateTasksRunAtOnce)
{
    // These two tasks only join the queue: no name is recorded until a pass takes them.
    Engine.PostTask(tc_PlayerPause);
    Engine.PostTask(tc_PlayerStopAndRewind);
    EXPECT_TRUE(Engine.Names().empty());
    EXPECT_EQ(Engine.QueuedTaskCount(), 2);

    Engine.PostTask(tc_RestartPreview); // runs before PostTask returns
    EXPECT_EQ(Engine.Names(), (std::vector<std::string>{"task:RestartPreview"}));
    EXPECT_EQ(Engine.QueuedEventCount(), 1); // OnPreviewStarted, queued

    // The failed restart still runs, but the count stays at the 1 left by the earlier success
    // instead of rising to 2.
    Engine.RestartResult = false;
    Engine.PostTask(tc_RestartPreview);
    EXPECT_EQ(Engine.QueuedEventCount(), 1) << "a failed restart posts no OnPreviewStarted";
}

TEST_F(TaskWorker, TimerModeTakesTheEventFirstAndThreadModeTheTask)
{
    struct Case {
        TNotificationMethod Mode;
        std::vector<std::string> Expected;
    };
    // The modes differ only in the order within a pass. Timer mode delivers the event before the
    // task, and thread mode the task before the event. Both take one of each per pass, so two
    // passes record four names.
    const Case Cases[] = {
        {nm_Timer, {"OnInactive", "task:Pause", "OnDiskFull", "task:StopAndRewind"}},
        {nm_Thread, {"task:Pause", "OnInactive", "task:StopAndRewind", "OnDiskFull"}},
    };
    for (const Case& C : Cases) {
        // Clear empties the recorded names so each case compares only its own deliveries.
        Engine.Clear();
        Engine.PostTask(tc_PlayerPause);
        Engine.PostTask(tc_PlayerStopAndRewind);
        Engine.PostEvent(TOrvexEvent::OnInactive);
        Engine.PostEvent(TOrvexEvent::OnDiskFull);
        Engine.WorkerPass(C.Mode);
        EXPECT_EQ(Engine.Names().size(), 2u) << "one task and one event per pass";
        Engine.WorkerPass(C.Mode);
        EXPECT_EQ(Engine.Names(), C.Expected);
        // The third pass finds both queues empty and adds nothing.
        Engine.WorkerPass(C.Mode);
        EXPECT_EQ(Engine.Names().size(), 4u);
    }
}

TEST_F(TaskWorker, EventsCarryTheArgumentsTheyHadWhenPosted)
{
    Engine.RecordingFileName = "/videos/old.avi";
    Engine.RecordingSuccess = true;
    Engine.PostEvent(TOrvexEvent::OnRecordingCompleted);
    // The next recording starts before the queue is drained.
    Engine.RecordingFileName = "/videos/new.avi";
    Engine.RecordingSuccess = false;
    Engine.PostEvent(TOrvexEvent::OnRecordingStarted);
    // Source and destination are read when the task is posted; changing the source afterwards must
    // not reach the event it raises.
    Engine.ReencodeSource = "a.avi";
    Engine.ReencodeDest = "b.wmv";
    Engine.PostTask(tc_Reencode);
    Engine.ReencodeSource = "c.avi";
    // The snapshot shows that the reencode task ran when posted, ahead of the two queued events,
    // like RestartPreview. Its OnReencodingStarted queues behind them, and the three passes
    // deliver one event each.
    for (int I = 0; I < 3; ++I)
        Engine.WorkerPass(nm_Timer);

    const auto D = Engine.Snapshot();
    ASSERT_EQ(D.size(), 4u);
    EXPECT_EQ(D[0].What, "task:Reencode");
    EXPECT_EQ(D[1].What, "OnRecordingCompleted");
    EXPECT_EQ(D[1].Args.FileName, "/videos/old.avi");
    EXPECT_TRUE(D[1].Args.Success);
    EXPECT_EQ(D[2].What, "OnRecordingStarted");
    EXPECT_EQ(D[2].Args.FileName, "/videos/new.avi");
    EXPECT_EQ(D[3].What, "OnReencodingStarted");
    EXPECT_EQ(D[3].Args.SourceFile, "a.avi");
    EXPECT_EQ(D[3].Args.DestFile, "b.wmv");
}

TEST_F(TaskWorker, EventsSharingAHandlerStayDistinct)
{
    // The application may give two events one handler; each is still itself.
    Engine.PostEvent(TOrvexEvent::OnCreatePreallocFileStarted);
    // Both events are delivered under their own names, in posting order, one per pass.
    Engine.PostEvent(TOrvexEvent::OnRecordingStarted);
    Engine.WorkerPass(nm_Timer);
    Engine.WorkerPass(nm_Timer);
    EXPECT_EQ(Engine.Names(),
              (std::vector<std::string>{"OnCreatePreallocFileStarted", "OnRecordingStarted"}));
}

TEST_F(TaskWorker, SynchronousNotificationRaisesInsideTheTask)
{
    // With synchronous notification, OnPreviewStarted is raised inside the immediate task and
    // never queued.
    Engine.EventNotificationSynchrone = true;
    Engine.PostTask(tc_RestartPreview);
    EXPECT_EQ(Engine.Names(), (std::vector<std::string>{"task:RestartPreview", "OnPreviewStarted"}));
    EXPECT_EQ(Engine.QueuedEventCount(), 0);
}

TEST_F(TaskWorker, UnassignedHandlersAndDestroyingDropEvents)
{
    // With no handlers assigned, the pass still removes the event but delivers nothing.
    Engine.HandlersAssigned = false;
    Engine.PostEvent(TOrvexEvent::OnPreviewStarted);
    Engine.WorkerPass(nm_Timer);
    EXPECT_TRUE(Engine.Names().empty());
    EXPECT_EQ(Engine.QueuedEventCount(), 0) << "the dropped record is still taken off the queue";
}

TEST_F(TaskWorker, DeviceLostStopsARunningGraphAndPostsTheEvent)
{
    // With a running graph, the first pass runs the device-lost task as StopGraph, which queues
    // OnDeviceLost; the second pass delivers it. DeviceLostPending stays set afterwards.
    Engine.GraphActive = true;
    Engine.PostTask(tc_DeviceLost);
    Engine.WorkerPass(nm_Timer);
    Engine.WorkerPass(nm_Timer);
    EXPECT_EQ(Engine.Names(), (std::vector<std::string>{"task:StopGraph", "OnDeviceLost"}));
    EXPECT_TRUE(Engine.DeviceLostPending.load());
}

TEST_F(TaskWorker, NestedRestartInsideAnEventHandlerRuns)
{
    // An application that restarts the preview from OnRecordingCompleted.
    Engine.OnEvent = [this](const TPostedEvent& P) {
        if (P.Event == TOrvexEvent::OnRecordingCompleted)
            Engine.PostTask(tc_RestartPreview);
    };
    Engine.PostEvent(TOrvexEvent::OnRecordingCompleted);
    Engine.WorkerPass(nm_Timer);
    Engine.WorkerPass(nm_Timer);
    EXPECT_EQ(Engine.Names(),
              (std::vector<std::string>{"OnRecordingCompleted", "task:RestartPreview", "OnPreviewStarted"}));
}

TEST_F(TaskWorker, ActivationGoIsTakenByTheNextPass)
{
    // A pass that finds as_Go moves the state to as_Activating and runs the activation task.
    Engine.ActivationState = as_Go;
    Engine.WorkerPass(nm_Timer);
    EXPECT_EQ(Engine.ActivationState.load(), as_Activating);
    EXPECT_EQ(Engine.Names(), (std::vector<std::string>{"task:ActivateGraph"}));
}

TEST_F(TaskWorker, ProgressNeedsAKnownDuration)
{
    Engine.GraphActive = true;
    Engine.EngineState = es_Reencoding;
    struct Case {
        std::int64_t Position, Duration;
        bool Posted;
        int Percent;
    };
    // The percentage is Position * 100 / Duration, so 250 of 1000 gives 25. A repeat of 25 posts
    // nothing, a position past the end posts nothing, and 1000 of 1000 gives 100. A duration of
    // zero or below posts nothing.
    const Case Cases[] = {
        {5, 0, false, 0}, // unknown length: no division by zero
        {5, -1, false, 0},       {250, 1000, true, 25},
        {250, 1000, false, 25}, // same percentage again: nothing new
        {2000, 1000, false, 0}, // past the end
        {1000, 1000, true, 100},
    };
    for (const Case& C : Cases) {
        Engine.Position = C.Position;
        Engine.Duration = C.Duration;
        // UpdateProgress only queues the event; a pass is needed to deliver it before its percent
        // can be read.
        Engine.UpdateProgress();
        EXPECT_EQ(Engine.QueuedEventCount(), C.Posted ? 1 : 0) << C.Position << "/" << C.Duration;
        if (C.Posted) {
            Engine.WorkerPass(nm_Timer);
            ASSERT_FALSE(Engine.Snapshot().empty());
            EXPECT_EQ(Engine.Snapshot().back().Args.Progress.Percent, C.Percent);
        }
    }
}

TEST_F(TaskWorker, ReencodingProgressEveryEleventhPass)
{
    Engine.GraphActive = true;
    Engine.EngineState = es_Reencoding;
    Engine.Position = 10;
    Engine.Duration = 100;
    // In reencoding state, ten passes post no progress; the eleventh queues the first one, at 10
    // of 100.
    for (int I = 0; I < 10; ++I)
        Engine.WorkerPass(nm_Timer);
    EXPECT_EQ(Engine.QueuedEventCount(), 0);
    Engine.WorkerPass(nm_Timer);
    EXPECT_EQ(Engine.QueuedEventCount(), 1);
}

TEST_F(TaskWorker, SteppedPlaybackDividerNeverZero)
{
    // Pairs of interval and expected divider. Intervals of 100 ms and longer all give 1, so the
    // divider never reaches zero.
    const std::pair<int, int> Cases[] = {{-1, 7}, {10, 10}, {100, 1}, {300, 1}, {10000, 1}};
    for (auto [Interval, Divider] : Cases) {
        Engine.SetNotificationSleepTime(Interval);
        EXPECT_EQ(Engine.SteppedPlaybackDivider(), Divider) << Interval;
    }
    Engine.SetNotificationSleepTime(0); // ignored
    // The value kept is 10000, from the last case of the loop.
    EXPECT_EQ(Engine.NotificationSleepTime(), 10000);
    Engine.EngineState = es_Player;
    // Re-applying the interval in player state gives 7 again, as the -1 case did, although the
    // stored sleep time is still 10000.
    Engine.ApplyWorkerInterval();
    EXPECT_EQ(Engine.SteppedPlaybackDivider(), 7);
}

TEST_F(TaskWorker, DVTransportChangeReportedOnEveryTenthPoll)
{
    // A mode seen on the polls is reported once, within a window of ten polls. Repeating the same
    // mode for thirty polls raises nothing more.
    Engine.TransportMode = 4;
    int Raised = 0;
    for (int I = 0; I < 30; ++I)
        Raised += Engine.PollDVTransportMode() ? 1 : 0;
    EXPECT_EQ(Raised, 1);
    // A new mode is reported again within the next ten polls.
    Engine.TransportMode = 5;
    for (int I = 0; I < 10; ++I)
        Raised += Engine.PollDVTransportMode() ? 1 : 0;
    EXPECT_EQ(Raised, 2);
}

TEST(TimerMode, EachTickOfTheWorkerTimerRunsOnePass)
{
    quorvid::orvex::test::UseTestHome();
    // The fake clock fires timers only when advanced, so each tick is under the test's control.
    quorvid::platform::FakeTimerClock Clock;
    {
        TFakeEngine Engine;
        // The clock must be set before StartRuntime so the worker's timer is armed on it.
        Engine.SetWorkerTimerClock(&Clock);
        Engine.StartRuntime();
        EXPECT_TRUE(Engine.WorkerTimerEnabled());
        EXPECT_EQ(Clock.armedCount(), 1);
        Engine.PostEvent(TOrvexEvent::OnInactive);
        Engine.PostTask(tc_PlayerPause);
        Engine.PostEvent(TOrvexEvent::OnDiskFull);
        // Nothing happens before the interval ends. At 15 ms one pass delivers the event, then the
        // task, in timer-mode order.
        Clock.advance(14);
        EXPECT_TRUE(Engine.Names().empty());
        Clock.advance(1); // the default 15 ms
        EXPECT_EQ(Engine.Names(), (std::vector<std::string>{"OnInactive", "task:Pause"}));
        // The new 100 ms interval applies from the next tick: 99 ms gives nothing, 100 ms delivers
        // OnDiskFull.
        Engine.SetNotificationSleepTime(100);
        Clock.advance(99);
        EXPECT_EQ(Engine.Names().size(), 2u);
        Clock.advance(1);
        EXPECT_EQ(Engine.Names().size(), 3u);
        // A component being destroyed switches its worker's timer off.
        Engine.Destroying = true;
        // The next tick after Destroying disarms the timer.
        Clock.advance(100);
        EXPECT_EQ(Clock.armedCount(), 0);
        Engine.StopRuntime();
    }
}

TEST(TimerMode, AnIdleWorkerStopsItsTimerUntilWorkArrives)
{
    quorvid::orvex::test::UseTestHome();
    struct Case {
        const char* Name;
        // Give hands the worker its work; Finish ends work that would otherwise keep it awake.
        std::function<void(TFakeEngine&)> Give;
        std::function<void(TFakeEngine&)> Finish; // ends work that stays (a graph)
        const char* Delivered;                    // "" when the pass only polls
    };
    const Case Cases[] = {
        {"queued event", [](TFakeEngine& E) { E.PostEvent(TOrvexEvent::OnInactive); }, {}, "OnInactive"},
        {"queued task", [](TFakeEngine& E) { E.PostTask(tc_PlayerPause); }, {}, "task:Pause"},
        {"graph to activate", [](TFakeEngine& E) { E.ActivationState = as_Go; },
         [](TFakeEngine& E) { E.ActivationState = as_None; }, "task:ActivateGraph"},
        {"running preview",
         [](TFakeEngine& E) {
             E.EngineState = es_Preview;
             E.GraphActive = true;
         },
         [](TFakeEngine& E) {
             E.GraphActive = false;
             E.EngineState = es_Idle;
         },
         ""},
        {"player",
         [](TFakeEngine& E) {
             E.EngineState = es_Player;
             E.GraphActive = true;
         },
         [](TFakeEngine& E) {
             E.EngineState = es_Idle;
             E.GraphActive = false;
         },
         ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        quorvid::platform::FakeTimerClock Clock;
        TFakeEngine Engine;
        Engine.SetWorkerTimerClock(&Clock);
        Engine.StartRuntime();
        // The first pass finds nothing to do: the timer stops, the worker
        // stays started.
        Clock.advance(15);
        // After dozing, the worker still counts as started, but no timer is armed, so no pass runs
        // however long the clock moves.
        EXPECT_TRUE(Engine.WorkerDozing());
        EXPECT_TRUE(Engine.WorkerTimerEnabled());
        EXPECT_EQ(Clock.armedCount(), 0);
        Clock.advance(1000);
        EXPECT_TRUE(Engine.Names().empty());

        // Giving work wakes the worker at once and re-arms the timer.
        C.Give(Engine);
        EXPECT_FALSE(Engine.WorkerDozing());
        EXPECT_EQ(Clock.armedCount(), 1);
        // The pass comes one interval after the work, as a running timer's would at the latest.
        Clock.advance(14);
        EXPECT_TRUE(Engine.Names().empty());
        EXPECT_EQ(Engine.Polls.load(), 0);
        Clock.advance(1);
        if (*C.Delivered != '\0') {
            EXPECT_EQ(Engine.Names(), (std::vector<std::string>{C.Delivered}));
        }
        // Only the graph cases have Finish. Polls are counted only where the pass delivers
        // nothing, because the activation case also runs its task.
        if (C.Finish) {
            // A graph keeps the worker polling on every tick.
            const int Polls = Engine.Polls.load();
            // Four more ticks give four more polls while the graph runs; the timer stays armed
            // throughout.
            Clock.advance(15 * 4);
            EXPECT_EQ(Clock.armedCount(), 1);
            EXPECT_FALSE(Engine.WorkerDozing());
            if (*C.Delivered == '\0') {
                EXPECT_EQ(Engine.Polls.load(), Polls + 4);
            }
            C.Finish(Engine);
        }
        // The first pass that finds nothing left puts the worker back to dozing and disarms the
        // timer.
        Clock.advance(15);
        EXPECT_TRUE(Engine.WorkerDozing());
        EXPECT_EQ(Clock.armedCount(), 0);
        Engine.StopRuntime();
    }
}

TEST(TimerMode, WorkLeftForLaterKeepsTheTimerRunning)
{
    // A queue longer than one pass, and work given from inside a handler,
    // are worked off tick by tick before the worker dozes.
    quorvid::orvex::test::UseTestHome();
    quorvid::platform::FakeTimerClock Clock;
    TFakeEngine Engine;
    Engine.SetWorkerTimerClock(&Clock);
    Engine.OnEvent = [&Engine](const TPostedEvent& P) {
        if (P.Event == TOrvexEvent::OnRecordingCompleted)
            Engine.PostTask(tc_PlayerStopAndRewind);
    };
    Engine.StartRuntime();
    Clock.advance(15);
    ASSERT_TRUE(Engine.WorkerDozing());
    Engine.PostEvent(TOrvexEvent::OnInactive);
    Engine.PostEvent(TOrvexEvent::OnRecordingCompleted);
    Engine.PostEvent(TOrvexEvent::OnDiskFull);
    // Three queued events need three passes, and the timer stays armed after each of the first two
    // while work remains.
    for (int Tick = 0; Tick < 2; ++Tick) {
        Clock.advance(15);
        EXPECT_EQ(Clock.armedCount(), 1) << Tick;
    }
    Clock.advance(15); // the task given by the handler ran in the second pass
    EXPECT_EQ(Engine.Names(), (std::vector<std::string>{"OnInactive", "OnRecordingCompleted",
                                                        "task:StopAndRewind", "OnDiskFull"}));
    // The pass that empties the queues also dozes the worker; no extra idle pass is needed.
    EXPECT_TRUE(Engine.WorkerDozing());
    EXPECT_EQ(Clock.armedCount(), 0);
    Engine.StopRuntime();
}

TEST(TimerMode, ARunningCaptureDozesBetweenItsChecksAndWakesForAFrame)
{
    // The capture poll as the engine has it: frames to hand over when the
    // streaming side published some, and a check once a second.
    quorvid::orvex::test::UseTestHome();
    quorvid::platform::FakeTimerClock Clock;
    TFakeEngine Engine;
    std::atomic<int> Published{0};
    int HandedOver = 0;
    std::int64_t NextCheck = 1000;
    std::vector<std::int64_t> Checks;
    // Reports when capture work is due: 0 while frames are waiting, else the milliseconds left to
    // the next check, never below 0.
    Engine.CaptureDue = [&] {
        if (Published.load() > 0)
            return 0;
        return static_cast<int>(std::max<std::int64_t>(0, NextCheck - Clock.now()));
    };
    // Records a check once its time has come, schedules the next one a second later, and takes
    // every published frame.
    Engine.OnCapturePoll = [&] {
        if (Clock.now() >= NextCheck) {
            Checks.push_back(Clock.now());
            NextCheck = Clock.now() + 1000;
        }
        HandedOver += Published.exchange(0);
    };
    Engine.SetWorkerTimerClock(&Clock);
    Engine.StartRuntime();
    Engine.EngineState = es_Recording;
    Engine.GraphActive = true;
    // The first pass polls once. With 985 ms left to the check, the worker dozes but keeps a timer
    // armed for that deadline.
    Clock.advance(15);
    ASSERT_EQ(Engine.Polls.load(), 1);
    EXPECT_TRUE(Engine.WorkerDozing());
    EXPECT_EQ(Clock.armedCount(), 1) << "the doze keeps a deadline";
    Clock.advance(100);
    EXPECT_EQ(Engine.Polls.load(), 1) << "no pass while dozing";

    // A published frame wakes it: the pass comes one interval later.
    Published = 1;
    // Nudging cancels the doze; the frame is then handed over one interval later, after which the
    // worker dozes again.
    Engine.NudgeWorker();
    EXPECT_FALSE(Engine.WorkerDozing());
    Clock.advance(14);
    EXPECT_EQ(HandedOver, 0);
    Clock.advance(1);
    EXPECT_EQ(HandedOver, 1);
    EXPECT_TRUE(Engine.WorkerDozing());

    // Each check comes a second after the last, as late as a ticking
    // timer's at most, with a handful of passes a second instead of one
    // every 15 ms.
    const int PollsBefore = Engine.Polls.load();
    // Moves on to 3045 ms, which covers checks near 1000, 2000 and 3000, each no more than one
    // interval late.
    Clock.advance(3045 - Clock.now());
    ASSERT_EQ(Checks.size(), 3u);
    EXPECT_GE(Checks[0], 1000);
    EXPECT_LE(Checks[0], 1015);
    for (std::size_t I = 1; I < Checks.size(); ++I) {
        EXPECT_GE(Checks[I] - Checks[I - 1], 1000);
        EXPECT_LE(Checks[I] - Checks[I - 1], 1015);
    }
    EXPECT_LE(Engine.Polls.load() - PollsBefore, 6 * 3) << "a ticking timer makes 195 passes";

    // A frame during a doze with a deadline is taken one interval later, not
    // at the deadline.
    Clock.advance(300);
    ASSERT_TRUE(Engine.WorkerDozing());
    Published = 2;
    Engine.NudgeWorker();
    // The two new frames are taken one interval after the nudge, raising the total to 3.
    Clock.advance(15);
    EXPECT_EQ(HandedOver, 3);

    // Stopped, it dozes without a deadline.
    Engine.GraphActive = false;
    Engine.EngineState = es_Idle;
    Clock.advance(15);
    EXPECT_TRUE(Engine.WorkerDozing());
    EXPECT_EQ(Clock.armedCount(), 0);
    Engine.StopRuntime();
}

TEST(TaskWorkerLife, DestroyingWithQueuedWorkRunsNothing)
{
    quorvid::orvex::test::UseTestHome();
    auto Engine = std::make_unique<TFakeEngine>();
    Engine->StartRuntime();
    Engine->PostTask(tc_PlayerPause);
    Engine->PostEvent(TOrvexEvent::OnPreviewStarted);
    // Stopping the runtime discards the queued task and event, and a later pass finds nothing to
    // run.
    Engine->StopRuntime();
    EXPECT_EQ(Engine->QueuedTaskCount(), 0);
    EXPECT_EQ(Engine->QueuedEventCount(), 0);
    Engine->WorkerPass(nm_Timer);
    EXPECT_TRUE(Engine->Names().empty());
}

TEST(TaskWorkerLife, ManagerLivesAsLongAsTheLastComponent)
{
    quorvid::orvex::test::UseTestHome();
    EXPECT_FALSE(TSyncManager::Current());
    auto A = std::make_unique<TFakeEngine>();
    auto B = std::make_unique<TFakeEngine>();
    A->StartRuntime();
    B->StartRuntime();
    // Ids are handed out in the order the runtimes start.
    EXPECT_EQ(A->UniqueID(), 0);
    EXPECT_EQ(B->UniqueID(), 1);
    A.reset();
    // The manager outlives A because B still holds it.
    ASSERT_TRUE(TSyncManager::Current());
    EXPECT_EQ(TSyncManager::Current()->EngineCount(), 1);
    // An id is never handed out again while the manager lives, not even the
    // one a departed engine held.
    auto C = std::make_unique<TFakeEngine>();
    C->StartRuntime();
    EXPECT_EQ(C->UniqueID(), 2);
    C.reset();
    // The manager goes away only with the last engine.
    B.reset();
    EXPECT_FALSE(TSyncManager::Current());
}

// --- reports -------------------------------------------------------------------

TEST(Reports, NothingIsReportedBeforeTheEngineIsReady)
{
    quorvid::orvex::test::UseTestHome();
    TFakeEngine Engine; // runtime not started: not ready for reports
    // Before the engine is ready, ReportIf still returns its condition but raises nothing. A null
    // engine is accepted the same way.
    EXPECT_TRUE(ReportIf(&Engine, false, sev_Error, "anything", e_failed));
    EXPECT_TRUE(ReportIf(&Engine, true, sev_Error, "anything", e_failed));
    // S_OK is not a failure, so ReportLog returns false; CheckGraphState also refuses while not
    // ready.
    EXPECT_FALSE(ReportLog(&Engine, S_OK, sev_Error, "ok", e_failed));
    EXPECT_FALSE(CheckGraphState(&Engine, StateBit(es_Preview), sev_Error, true));
    EXPECT_TRUE(Engine.Names().empty());
    EXPECT_TRUE(ReportIf(nullptr, false, sev_Error, "x", e_failed));
}

TEST_F(TaskWorker, ReportsRaiseOnLogBySeverity)
{
    struct Case {
        bool Condition;
        int Severity;
        const char* Expected; // "" = no OnLog
    };
    // Conditions that are false, log-only and unknown severities raise no OnLog. Info, warning and
    // error raise "SEVERITY|message". Severity 7 raises nothing, although SeverityText maps
    // unknown values to ERROR.
    const Case Cases[] = {
        {false, sev_Error, ""},           {true, sev_LogOnly, ""},      {true, sev_Info, "INFO|m"},
        {true, sev_Warning, "WARNING|m"}, {true, sev_Error, "ERROR|m"}, {true, 7, ""},
    };
    for (const Case& C : Cases) {
        Engine.Clear();
        EXPECT_EQ(ReportIf(&Engine, C.Condition, C.Severity, "m", e_disk_full), C.Condition);
        const auto D = Engine.Snapshot();
        if (*C.Expected == '\0') {
            EXPECT_TRUE(D.empty()) << C.Severity;
        } else {
            ASSERT_EQ(D.size(), 1u);
            EXPECT_EQ(D[0].Text, C.Expected);
            // Number carries the log code passed in; e_disk_full is numbered 8.
            EXPECT_EQ(D[0].Number, 8);
        }
    }
}

TEST_F(TaskWorker, CheckGraphStateNamesWhatMustStopFirst)
{
    struct Case {
        int State;
        TEngineStates Allowed;
        int VideoDevice;
        bool Ok;
        const char* Message;
        int Code;
    };
    const TEngineStates Preview = StateBit(es_Preview);
    const TEngineStates Idle = StateBit(es_Idle);
    // Each state outside the allowed set names what must be stopped or started first, with its own
    // code. Device -1 fails even in an allowed state, and device 0 in Idle passes without OnLog.
    const Case Cases[] = {
        {es_Recording, Idle | Preview, 0, false, "first stop recording", e_stop_recording_first},
        {es_Reencoding, Idle, 0, false, "first stop reencoding", e_reencoding},
        {es_Player, Idle, 0, false, "first close player", e_stop_player_first},
        {es_Preview, Idle, 0, false, "first stop preview", e_stop_preview_first},
        {es_Idle, Preview, 0, false, "first start preview", e_start_preview_first},
        {es_Idle, Idle | Preview, -1, false, "no video device selected", e_no_video_device_selected},
        {es_Idle, Idle | Preview, 0, true, "", 0},
    };
    for (const Case& C : Cases) {
        Engine.Clear();
        Engine.EngineState = C.State;
        Engine.VideoDevice = C.VideoDevice;
        EXPECT_EQ(CheckGraphState(&Engine, C.Allowed, sev_Error, true), C.Ok) << C.Message;
        const auto D = Engine.Snapshot();
        if (C.Ok) {
            EXPECT_TRUE(D.empty());
        } else {
            ASSERT_EQ(D.size(), 1u) << C.Message;
            EXPECT_EQ(D[0].Text, std::string("ERROR|") + C.Message);
            EXPECT_EQ(D[0].Number, C.Code);
        }
    }
}

TEST(ReportCodes, NamesFollowTheFixedNumbering)
{
    // Codes are looked up by fixed number; 119 is past the last and gives an empty name.
    const std::pair<int, const char*> Cases[] = {
        {0, "e_add_filter"},
        {41, "e_load_filter"},
        {47, "e_no_video_device_selected"},
        {83, "e_TOrvex_Filter_obsolete"},
        {87, "i_audio_device_associated_to_video_device"},
        {99, "w_cannot_connect_thirdparty_filter"},
        {118, "w_divx_codec_not_installed"},
    };
    for (auto [Code, Name] : Cases)
        EXPECT_STREQ(LogTypeName(static_cast<TLogType>(Code)), Name);
    EXPECT_STREQ(LogTypeName(static_cast<TLogType>(119)), "");
    // Severities 0 and 3 and any unknown value all read as ERROR.
    EXPECT_STREQ(SeverityText(0), "ERROR");
    EXPECT_STREQ(SeverityText(1), "INFO");
    EXPECT_STREQ(SeverityText(2), "WARNING");
    EXPECT_STREQ(SeverityText(3), "ERROR");
    EXPECT_STREQ(SeverityText(9), "ERROR");
}

// --- rescan and synchronized start ------------------------------------------------

std::atomic<std::int64_t> FakeNow{1000};

// Two started engines share one manager, whose clock reads FakeNow, so tests set the time
// directly. FakeNow is global and keeps its value from test to test.
class Manager : public ::testing::Test {
protected:
    void SetUp() override
    {
        quorvid::orvex::test::UseTestHome();
        A.StartRuntime();
        B.StartRuntime();
        M = TSyncManager::Current();
        ASSERT_TRUE(M);
        M->SetClock([] { return FakeNow.load(); });
    }
    TFakeEngine A, B;
    std::shared_ptr<TSyncManager> M;
};

TEST_F(Manager, ABurstOfDeviceNoticesGivesOneRescanAfterTheLast)
{
    int Rebuilds = 0;
    M->SetDeviceRescan([&] {
        ++Rebuilds;
        return std::vector<TDeviceChange>{{true, true, "Cam B", 1}, {false, false, "Mic", 0}};
    });
    // Notices at 10000 and 11500 give one rescan 2000 ms after the last one: 13499 is too early,
    // 13500 runs it, and the next tick does not repeat it.
    FakeNow = 10000;
    M->ScheduleRescan();
    FakeNow = 11500;
    M->ScheduleRescan();
    FakeNow = 13499;
    M->TimerTick();
    EXPECT_EQ(Rebuilds, 0);
    FakeNow = 13500;
    M->TimerTick();
    EXPECT_EQ(Rebuilds, 1);
    M->TimerTick();
    EXPECT_EQ(Rebuilds, 1);

    // Each engine first gets a video-device selection task, then the arrival and removal in the
    // order the rescan returned them.
    for (TFakeEngine* E : {&A, &B}) {
        const auto D = E->Snapshot();
        ASSERT_EQ(D.size(), 3u);
        EXPECT_EQ(D[0].What, "task:SelectVideoDevice");
        EXPECT_EQ(D[1].What, "arrival");
        EXPECT_EQ(D[1].Text, "Cam B");
        EXPECT_EQ(D[1].Number, 1);
        EXPECT_TRUE(D[1].Flag);
        EXPECT_EQ(D[2].What, "removal");
        EXPECT_EQ(D[2].Text, "Mic");
        EXPECT_FALSE(D[2].Flag);
    }
}

TEST_F(Manager, RescanRunsWhileAnEngineWaitsForASynchronizedStart)
{
    int Rebuilds = 0;
    M->SetDeviceRescan([&] {
        ++Rebuilds;
        return std::vector<TDeviceChange>{};
    });
    A.SynchronizedFlag = true;
    B.SynchronizedFlag = true;
    // A waits for B, which never builds. The huge timeout keeps the start from firing, but the
    // rescan still runs once 2000 ms later.
    A.ActivationState = as_WaitingForSyncStart; // B never gets built
    M->SetSyncStartTimeoutMs(1u << 30);
    M->ScheduleRescan();
    FakeNow = FakeNow + 2000;
    for (int I = 0; I < 6; ++I)
        M->TimerTick();
    EXPECT_EQ(Rebuilds, 1);
    EXPECT_EQ(A.ActivationState.load(), as_WaitingForSyncStart);
}

TEST_F(Manager, SynchronizedEnginesStartTogether)
{
    TFakeEngine Unsynchronized;
    Unsynchronized.StartRuntime();
    Unsynchronized.ActivationState = as_Running;
    A.SynchronizedFlag = true;
    B.SynchronizedFlag = true;
    A.ActivationState = as_WaitingForSyncStart;
    B.ActivationState = as_Building;
    // The first call leaves A waiting because B is still building. Once both wait, both go, and
    // the unsynchronized engine keeps its state.
    M->SynchronizedStart();
    EXPECT_EQ(A.ActivationState.load(), as_WaitingForSyncStart);
    B.ActivationState = as_WaitingForSyncStart;
    M->SynchronizedStart();
    EXPECT_EQ(A.ActivationState.load(), as_Go);
    EXPECT_EQ(B.ActivationState.load(), as_Go);
    EXPECT_EQ(Unsynchronized.ActivationState.load(), as_Running);
}

TEST_F(Manager, ASynchronizedEngineThatNeverBuildsNoLongerBlocksTheOthers)
{
    A.SynchronizedFlag = true;
    B.SynchronizedFlag = true;
    A.ActivationState = as_WaitingForSyncStart;
    B.ActivationState = as_None; // idle, or its build failed
    M->SetSyncStartTimeoutMs(5000);
    // The timeout counts from the first call at 50000: 54999 still waits, and 55000 releases A
    // with a log on A alone, while B stays as_None.
    FakeNow = 50000;
    M->SynchronizedStart();
    FakeNow = 54999;
    M->SynchronizedStart();
    EXPECT_EQ(A.ActivationState.load(), as_WaitingForSyncStart);
    FakeNow = 55000;
    M->SynchronizedStart();
    EXPECT_EQ(A.ActivationState.load(), as_Go);
    EXPECT_EQ(B.ActivationState.load(), as_None);
    const auto D = A.Snapshot();
    ASSERT_EQ(D.size(), 1u);
    EXPECT_EQ(D[0].What, "log");
    EXPECT_NE(D[0].Text.find("synchronized start timed out"), std::string::npos);
}

TEST_F(Manager, AutoStartOnceForEnginesThatAskForIt)
{
    A.AutoStart = true;
    // Two calls start A's preview once. Each engine gets its deferred selection once, and B, which
    // did not ask, gets no auto start.
    M->AutoStartPreviews();
    M->AutoStartPreviews();
    EXPECT_EQ(A.Names(), (std::vector<std::string>{"task:DeferredSelection", "task:AutoStartPreview"}));
    EXPECT_EQ(B.Names(), (std::vector<std::string>{"task:DeferredSelection"}));
}

} // namespace
