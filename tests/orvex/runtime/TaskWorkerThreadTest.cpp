// The task worker on a real event loop (timer mode, the program's setting)
// and on its own thread, reports raised off the GUI thread, and the
// process-wide pieces several threads use at once.
#include "tests/orvex/runtime/RuntimeFakeEngine.h"

#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Reports.h"
#include "orvex/runtime/RuntimeSyncManager.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace quorvid::orvex;
using quorvid::orvex::test::TFakeEngine;

namespace {

// Polls Done until it holds, for at most 20 seconds, and returns false on timeout. Each pass pumps
// Qt events for up to 5 ms, because timer-mode deliveries run on this thread and would never
// arrive without it.
template <class Condition> bool WaitFor(Condition Done)
{
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class Worker : public ::testing::Test {
protected:
    // Each test starts with the test home in place and the test application created.
    void SetUp() override
    {
        quorvid::orvex::test::UseTestHome();
        quorvid::orvex::test::TestApp();
    }
};

// What a component received, without the manager's first-idle pass (the
// deferred device selection), which comes whenever the loop first idles.
std::vector<quorvid::orvex::test::TDelivered> Received(const TFakeEngine& Engine)
{
    // Tests compare counts against this filtered list, so an idle pass that lands late never
    // shifts an index or a size check.
    std::vector<quorvid::orvex::test::TDelivered> Out;
    for (auto& D : Engine.Snapshot())
        if (D.What != "task:DeferredSelection")
            Out.push_back(D);
    return Out;
}
std::vector<std::string> ReceivedNames(const TFakeEngine& Engine)
{
    std::vector<std::string> Out;
    for (auto& D : Received(Engine))
        Out.push_back(D.What);
    return Out;
}

// The expected sequence is not the posting order. task:Pause falls between the two recording
// events, and tc_DeviceLost shows up as task:StopGraph followed by OnDeviceLost.
TEST_F(Worker, TimerModeDeliversOnTheGuiThreadInOrder)
{
    TFakeEngine Engine;
    Engine.GraphActive = true;
    Engine.StartRuntime();
    EXPECT_TRUE(Engine.WorkerTimerEnabled());
    // RecordingFileName changes before the second post, so each event must keep the name that was
    // current when it was posted.
    Engine.RecordingFileName = "first.avi";
    Engine.PostEvent(TOrvexEvent::OnRecordingCompleted);
    Engine.RecordingFileName = "second.avi";
    Engine.PostEvent(TOrvexEvent::OnRecordingStarted);
    Engine.PostTask(tc_PlayerPause);
    Engine.PostTask(tc_DeviceLost);
    ASSERT_TRUE(WaitFor([&] { return Received(Engine).size() >= 5; }));
    const auto D = Received(Engine);
    EXPECT_EQ(ReceivedNames(Engine),
              (std::vector<std::string>{"OnRecordingCompleted", "task:Pause", "OnRecordingStarted",
                                        "task:StopGraph", "OnDeviceLost"}));
    EXPECT_EQ(D[0].Args.FileName, "first.avi");
    EXPECT_EQ(D[2].Args.FileName, "second.avi");
    // In timer mode every delivery, task or event, runs on the test's own thread.
    for (const auto& Item : D)
        EXPECT_EQ(Item.Thread, std::this_thread::get_id()) << Item.What;
}

TEST_F(Worker, ThreadModeRunsOnItsOwnThreadAndCanSwitchBack)
{
    TFakeEngine Engine;
    Engine.SetNotificationMethod(nm_Thread);
    Engine.StartRuntime();
    // Thread mode runs without the timer.
    EXPECT_FALSE(Engine.WorkerTimerEnabled());
    Engine.PostTask(tc_PlayerPause);
    Engine.PostEvent(TOrvexEvent::OnInactive);
    ASSERT_TRUE(WaitFor([&] { return Received(Engine).size() >= 2; }));
    auto D = Received(Engine);
    EXPECT_EQ(D[0].What, "task:Pause");
    EXPECT_EQ(D[1].What, "OnInactive");
    // Both deliveries run on one thread, and it is not the test's.
    EXPECT_NE(D[0].Thread, std::this_thread::get_id());
    EXPECT_EQ(D[0].Thread, D[1].Thread);

    EXPECT_TRUE(Engine.WorkerThreadRunning());
    Engine.SetNotificationMethod(nm_Timer);
    // Switching back turns the timer on at once, before the worker thread has stopped.
    EXPECT_TRUE(Engine.WorkerTimerEnabled());
    // The thread parks once its current pass is over.
    ASSERT_TRUE(WaitFor([&] { return !Engine.WorkerThreadRunning(); }));
    Engine.PostEvent(TOrvexEvent::OnDiskFull);
    ASSERT_TRUE(WaitFor([&] { return Received(Engine).size() >= 3; }));
    // The event posted after the thread parks is delivered on the test's thread again.
    EXPECT_EQ(Received(Engine)[2].Thread, std::this_thread::get_id());
}

TEST_F(Worker, AnIdleWorkerSleepsUntilWorkFromAnyThreadWakesIt)
{
    // The same scenario runs in both modes, so a doze that only one mode wakes from would fail
    // here.
    for (TNotificationMethod Mode : {nm_Timer, nm_Thread}) {
        SCOPED_TRACE(Mode == nm_Timer ? "timer" : "thread");
        // A capture poll that can tell when it has frames to take.
        std::atomic<bool> PollTells{false};
        std::atomic<int> Published{0};
        std::atomic<int> HandedOver{0};
        TFakeEngine Engine;
        // Each poll moves every published frame into HandedOver and leaves Published at zero.
        Engine.OnCapturePoll = [&] { HandedOver += Published.exchange(0); };
        // Until PollTells is set, capture is always due (0). After that it is due only while
        // frames wait; otherwise it reports kNothingDue.
        Engine.CaptureDue = [&] {
            if (!PollTells.load())
                return 0;
            return Published.load() > 0 ? 0 : kNothingDue;
        };
        Engine.SetNotificationMethod(Mode);
        Engine.StartRuntime();
        // The worker must be dozing before the rounds start, so each post has to wake it.
        ASSERT_TRUE(WaitFor([&] { return Engine.WorkerDozing(); }));
        for (std::size_t Round = 1; Round <= 5; ++Round) {
            std::thread Streaming([&] { Engine.PostEvent(TOrvexEvent::OnInactive); });
            Streaming.join();
            // The count grows by one per round: round 3 expects exactly three deliveries.
            ASSERT_TRUE(WaitFor([&] { return Received(Engine).size() == Round; }));
            ASSERT_TRUE(WaitFor([&] { return Engine.WorkerDozing(); }));
        }
        // A graph started from another thread is polled until it stops.
        std::thread Builder([&] {
            // These are set from another thread without posting anything, so only the worker's own
            // polling can notice them.
            Engine.EngineState = es_Preview;
            Engine.GraphActive = true;
        });
        Builder.join();
        // While the graph is active and CaptureDue keeps returning 0, the worker keeps polling
        // instead of dozing.
        ASSERT_TRUE(WaitFor([&] { return Engine.Polls.load() >= 3; }));
        EXPECT_FALSE(Engine.WorkerDozing());
        // With nothing to take it dozes, and a frame published on a
        // streaming thread wakes it.
        PollTells = true;
        ASSERT_TRUE(WaitFor([&] { return Engine.WorkerDozing(); }));
        HandedOver = 0;
        // HandedOver is cumulative, so round N waits for exactly N frames. Each one is taken only
        // after NudgeWorker wakes the dozing worker.
        for (int Round = 1; Round <= 3; ++Round) {
            std::thread Source([&] {
                ++Published;
                Engine.NudgeWorker();
            });
            Source.join();
            ASSERT_TRUE(WaitFor([&] { return HandedOver.load() == Round; }));
            ASSERT_TRUE(WaitFor([&] { return Engine.WorkerDozing(); }));
        }
        Engine.GraphActive = false;
        Engine.EngineState = es_Idle;
        // With the graph stopped and the state idle, the worker goes back to dozing.
        ASSERT_TRUE(WaitFor([&] { return Engine.WorkerDozing(); }));
        Engine.StopRuntime();
    }
}

TEST_F(Worker, NoEventIsSleptThroughWhilePostersRaceTheDoze)
{
    // A 1 ms worker dozes and wakes all the time while four threads post:
    // every event still arrives.
    for (TNotificationMethod Mode : {nm_Timer, nm_Thread}) {
        SCOPED_TRACE(Mode == nm_Timer ? "timer" : "thread");
        TFakeEngine Engine;
        Engine.SetNotificationMethod(Mode);
        Engine.SetNotificationSleepTime(1);
        Engine.StartRuntime();
        std::vector<std::thread> Posters;
        // Four threads post 60 events each, 240 in all.
        for (int T = 0; T < 4; ++T)
            Posters.emplace_back([&Engine, T] {
                for (int I = 0; I < 60; ++I) {
                    Engine.PostEvent(TOrvexEvent::OnInactive);
                    // Each thread pauses at different iterations, for example T=0 at I=0, 7, 14,
                    // and T=1 at I=6, 13. This spreads the posts across the worker's doze and wake
                    // transitions.
                    if ((I + T) % 7 == 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
        for (auto& P : Posters)
            P.join();
        ASSERT_TRUE(WaitFor([&] { return Received(Engine).size() == 240; }))
            << Received(Engine).size() << " of 240";
        ASSERT_TRUE(WaitFor([&] { return Engine.WorkerDozing(); }));
    }
}

TEST_F(Worker, ThreadModeTakesTheNotificationPriority)
{
    // The nice value the test thread runs at before any priority is set.
    const int GuiNice = ::getpriority(PRIO_PROCESS, 0);
    TFakeEngine Engine;
    Engine.SetNotificationMethod(nm_Thread);
    Engine.StartRuntime();
    // -100 lies outside the nice range, so any other value shows the handler has run and stored
    // its thread's nice value.
    std::atomic<int> Nice{-100};
    Engine.OnEvent = [&](const TPostedEvent&) { Nice = ::getpriority(PRIO_PROCESS, 0); };
    Engine.PostEvent(TOrvexEvent::OnInactive);
    ASSERT_TRUE(WaitFor([&] { return Nice.load() != -100; }));
    EXPECT_EQ(Nice.load(), GuiNice) << "normal until set";

    Engine.SetNotificationPriority(tpLowest);
    EXPECT_EQ(Engine.NotificationPriority(), tpLowest);
    Nice = -100;
    Engine.PostEvent(TOrvexEvent::OnInactive);
    ASSERT_TRUE(WaitFor([&] { return Nice.load() != -100; }));
    // The larger of the two nice values is expected, so the worker never ends up more favoured
    // than the GUI thread.
    EXPECT_EQ(Nice.load(), std::max(GuiNice, NiceValueOf(tpLowest)));
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), GuiNice) << "the GUI thread keeps its own";
    // 42 is not a valid priority, so the stored setting stays tpLowest.
    Engine.SetNotificationPriority(static_cast<TThreadPriority>(42));
    EXPECT_EQ(Engine.NotificationPriority(), tpLowest) << "out-of-range values are ignored";
}

TEST_F(Worker, OnLogFromAnotherThreadReachesTheGuiThread)
{
    TFakeEngine Engine;
    Engine.StartRuntime();
    std::thread Streaming(
        [&] { ReportIf(&Engine, true, sev_Warning, "from a streaming thread", w_information); });
    Streaming.join();
    ASSERT_TRUE(WaitFor([&] { return !Received(Engine).empty(); }));
    const auto D = Received(Engine);
    EXPECT_EQ(D[0].What, "log");
    // The report arrives as severity and text joined by "|".
    EXPECT_EQ(D[0].Text, "WARNING|from a streaming thread");
    EXPECT_EQ(D[0].Thread, std::this_thread::get_id());
}

TEST_F(Worker, OnLogQueuedForAComponentThatIsGoneIsDropped)
{
    auto Engine = std::make_unique<TFakeEngine>();
    Engine->StartRuntime();
    // The report is queued from another thread while the engine still exists.
    std::thread Other([&] { ReportIf(Engine.get(), true, sev_Error, "late", e_failed); });
    Other.join();
    // The engine is destroyed before the queued report is processed. Pumping events afterwards
    // must not deliver it to the freed component, and the test passes if nothing crashes.
    Engine.reset();
    for (int I = 0; I < 20; ++I)
        QCoreApplication::processEvents();
    SUCCEED();
}

TEST_F(Worker, DestroyingAThreadWorkerWithQueuedTasksJoinsIt)
{
    // Five rounds each destroy the engine with up to 100 items still queued. Destruction has to
    // join the worker thread mid-work.
    for (int Round = 0; Round < 5; ++Round) {
        auto Engine = std::make_unique<TFakeEngine>();
        Engine->SetNotificationMethod(nm_Thread);
        Engine->SetNotificationSleepTime(1);
        Engine->StartRuntime();
        for (int I = 0; I < 50; ++I) {
            Engine->PostTask(tc_PlayerPause);
            Engine->PostEvent(TOrvexEvent::OnInactive);
        }
        Engine.reset();
    }
    SUCCEED();
}

TEST_F(Worker, ConcurrentLogLinesNeverInterleave)
{
    SwitchLogOn();
    // The log is switched on and restarted, so the file holds only the lines written here.
    RestartProcessLog();
    std::vector<std::thread> Threads;
    for (int T = 0; T < 6; ++T)
        Threads.emplace_back([T] {
            for (int I = 0; I < 40; ++I)
                WriteLog('\0', kLogDefault, "thread " + std::to_string(T) + " line " + std::to_string(I));
        });
    for (auto& T : Threads)
        T.join();
    const std::string Raw = quorvid::test::readFile(ProcessLogPath());
    int Lines = 0;
    // Each written line contains " line " once, so 6 threads times 40 lines gives 240. A torn or
    // lost line would change the count.
    for (std::size_t P = Raw.find(" line "); P != std::string::npos; P = Raw.find(" line ", P + 1))
        ++Lines;
    EXPECT_EQ(Lines, 240);
    // The file must end with a closing brace and CRLF.
    EXPECT_EQ(Raw.substr(Raw.size() - 3), "}\r\n");
    for (int T = 0; T < 6; ++T)
        EXPECT_NE(Raw.find("thread " + std::to_string(T) + " line 39\\par\r\n"), std::string::npos);
}

TEST_F(Worker, SequentialNumbersFromSeveralThreadsAreDistinct)
{
    auto M = TSyncManager::Acquire();
    quorvid::test::TempDir Folder;
    std::mutex Mutex;
    std::set<int> Seen;
    int Duplicates = 0;
    std::vector<std::thread> Threads;
    for (int T = 0; T < 4; ++T)
        Threads.emplace_back([&] {
            for (int I = 0; I < 50; ++I) {
                int Index = -1;
                // An empty optional counts as a duplicate, so a failed call also breaks the test.
                const std::optional<int> N = M->NextSequenceNumber(Folder.path(), "snap", "jpg", Index);
                std::lock_guard<std::mutex> Lock(Mutex);
                if (!N || !Seen.insert(*N).second)
                    ++Duplicates;
            }
        });
    for (auto& T : Threads)
        T.join();
    EXPECT_EQ(Duplicates, 0);
    EXPECT_EQ(Seen.size(), 200u);
    // 200 distinct numbers whose highest is 200 means they run from 1 to 200 with no gaps.
    EXPECT_EQ(*Seen.rbegin(), 200);
}

TEST_F(Worker, DeviceChangeNoticesFromAnyThread)
{
    TFakeEngine Engine;
    Engine.StartRuntime();
    auto M = TSyncManager::Current();
    // StartRuntime must have made a manager current for the threads to use.
    ASSERT_TRUE(M);
    std::vector<std::thread> Threads;
    for (int T = 0; T < 4; ++T)
        Threads.emplace_back([M] { M->ScheduleRescan(); });
    for (auto& T : Threads)
        T.join();
    // Four concurrent rescan requests leave the state at 1, so the requests collapse into one
    // pending rescan.
    EXPECT_EQ(M->RescanState(), 1);
}

} // namespace
