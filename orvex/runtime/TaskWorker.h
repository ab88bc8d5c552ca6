// Workers that run either from a timer on the GUI thread or on a thread of
// their own, and the locked lists they drain.
//
// TDualThread runs its body either from a timer on the GUI thread (nm_Timer)
// or on a thread of its own (nm_Thread), and can switch between the two while
// it runs. It knows nothing of engines: the component's own workers
// (TTaskThread, orvex/runtime/EngineRuntime.h) derive from it.
//
// A worker that can tell when it has nothing to do (MsUntilWork) dozes after
// an idle pass: its timer stops, or its thread sleeps, so an idle program
// does not wake every few milliseconds. A worker with a periodic duty (a
// check once a second) dozes until that duty is due and no longer. Whoever
// gives it work calls Nudge, and the next pass comes one interval later, as
// a tick would.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QObject;

namespace quorvid::platform {
class Timer;
class TimerClock;
} // namespace quorvid::platform

namespace quorvid::orvex {

enum TNotificationMethod : int {
    nm_Timer = 0,  // the body runs from a timer on the GUI thread
    nm_Thread = 1, // the body runs on the worker's own thread
};

// MsUntilWork's answer for a worker with nothing due at all: it dozes until
// Nudge.
inline constexpr int kNothingDue = -1;

// Priorities of a worker's own thread, lowest to highest. On Linux they are
// nice values of that thread (tpNormal 0); a priority above the one the
// process may take without privilege stays unapplied.
enum TThreadPriority : int { tpIdle = 0, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };
int NiceValueOf(TThreadPriority Priority);

// A list guarded by its own mutex, held for one add, remove or step only.
template <class T> class TCSList {
public:
    void Add(T Item)
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        Items.push_back(std::move(Item));
    }
    std::optional<T> TakeFirst()
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        if (Items.empty())
            return std::nullopt;
        T Item = std::move(Items.front());
        Items.pop_front();
        return Item;
    }
    // The first item, taken only when Ready accepts it (it stays first otherwise).
    template <class Pred> std::optional<T> TakeFirstIf(Pred Ready)
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        if (Items.empty() || !Ready(Items.front()))
            return std::nullopt;
        T Item = std::move(Items.front());
        Items.pop_front();
        return Item;
    }
    template <class Pred> std::size_t RemoveIf(Pred P)
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        std::size_t Before = Items.size();
        for (auto It = Items.begin(); It != Items.end();)
            It = P(*It) ? Items.erase(It) : It + 1;
        return Before - Items.size();
    }
    std::size_t Count() const
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        return Items.size();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        Items.clear();
    }
    std::vector<T> Snapshot() const
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        return std::vector<T>(Items.begin(), Items.end());
    }
    // Cursor walk: each step re-reads the count under the lock, so the list may
    // change between two steps.
    std::optional<T> First(std::size_t& Cursor) const
    {
        Cursor = 0;
        return Next(Cursor);
    }
    std::optional<T> Next(std::size_t& Cursor) const
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        if (Cursor >= Items.size())
            return std::nullopt;
        return Items[Cursor++];
    }

private:
    mutable std::mutex Mutex;
    std::deque<T> Items;
};

class TDualThread {
public:
    // Created "suspended" and stopped: nothing runs until Start. Timer-mode
    // ticks come from TimerClock (it must outlive the worker); without one,
    // from the GUI loop when a Qt application exists, else only the thread
    // mode works.
    TDualThread(std::string Name, int Interval, TNotificationMethod Mode,
                platform::TimerClock* TimerClock = nullptr);
    virtual ~TDualThread();
    TDualThread(const TDualThread&) = delete;
    TDualThread& operator=(const TDualThread&) = delete;

    void Start(); // Stopped := false, then SetMode(Mode)
    void Stop();  // Stopped := true, then SetMode(Mode); a running thread is not suspended
    void SetMode(TNotificationMethod Mode);
    void SetInterval(int Value); // 1 and above; other values are ignored
    // Thread mode: taken by the thread before its next pass (the timer of timer
    // mode runs on the GUI thread, whose priority is not ours to change).
    void SetPriority(TThreadPriority Priority);
    TThreadPriority Priority() const { return Priority_.load(); }
    // Asks the thread body to end (it ends after its current pass).
    void Terminate();
    // Parks the thread after its current pass and stops the timer, whichever
    // mode runs; Start resumes it.
    void Suspend();
    // Work has arrived: a dozing worker runs again. Any thread; cheap when
    // the worker is awake.
    void Nudge();

    const std::string& Name() const { return Name_; }
    TNotificationMethod Mode() const { return Mode_.load(); }
    int Interval() const { return Interval_.load(); }
    bool Stopped() const { return Stopped_.load(); }
    bool Terminated() const { return Terminated_.load(); }
    bool TimerEnabled() const { return TimerEnabled_.load(); }
    // Started but idle: no tick and no pass until Nudge or the deadline that
    // MsUntilWork gave.
    bool Dozing() const { return Dozing_.load(); }
    // The thread exists and is not parked (a switch to timer mode or Suspend
    // parks it once its current pass is over).
    bool ThreadRunning() const;

    bool WaitOnDestroy = true;

protected:
    // One pass of the body; the base class loops and sleeps around it.
    virtual void RunPass(TNotificationMethod Mode) = 0;
    // 0 when a pass now has something to do; kNothingDue when no pass is
    // needed until Nudge; else the milliseconds until one is (a periodic
    // duty). A deadline no further than one interval keeps the worker
    // ticking. Called on the thread that runs the passes; must not call
    // Nudge. A worker that cannot tell keeps ticking.
    virtual int MsUntilWork() const { return 0; }
    // Thread mode: called on the worker's thread when it starts and ends.
    virtual void ThreadStarted() {}
    virtual void ThreadEnded() {}
    // Ends the thread and frees the timer; derived destructors call it first so
    // that no pass runs into a half-destroyed object.
    void Shutdown();
    void DisableTimer();

private:
    void ThreadBody();
    void TimerTick();
    void ApplyTimerState(bool Enable);
    // MsUntilWork, with a deadline the next tick meets anyway as 0.
    int IdleSpan() const;
    void DozeTimerIfIdle();
    void DozeThreadIfIdle(std::unique_lock<std::mutex>& Lock);
    void OnTimerThread(std::function<void()> Work);

    std::string Name_;
    std::atomic<int> Interval_;
    std::atomic<TNotificationMethod> Mode_;
    std::atomic<bool> Stopped_{true};
    std::atomic<bool> Suspended_{true};
    std::atomic<bool> Terminated_{false};
    std::atomic<bool> Busy_{false};
    std::atomic<bool> TimerEnabled_{false};
    // Set by the worker when an idle pass lets it doze, cleared by whoever
    // wakes it or by the tick its deadline brings. The worker sets it before
    // looking for work once more, and a giver of work adds the work before
    // clearing it, so one of the two always sees the other: no work is left
    // asleep.
    std::atomic<bool> Dozing_{false};
    std::atomic<TThreadPriority> Priority_{tpNormal};
    std::atomic<bool> PriorityPending_{false};
    std::mutex PassMutex; // one pass at a time, whichever mode runs it
    mutable std::mutex StateMutex;
    bool Parked_ = false; // guarded by StateMutex
    std::condition_variable Wake;
    std::thread Thread;
    // The timer of timer mode (a component-style timer on the GUI loop) lives
    // on the thread that made the worker; calls from other threads reach it
    // through Context.
    std::unique_ptr<platform::Timer> Timer;
    QObject* Context = nullptr;
    std::thread::id OwnerThread;
};

// With Terminate: ask the worker to end (a parked thread is woken for it).
// Without: park it (thread mode) or stop its timer (timer mode), unless it is
// already stopped.
void StopOrPauseThread(TDualThread* Worker, bool Terminate);
// Frees the worker when there is one (waiting for its thread when it was
// made to) and clears the reference.
template <class T> void FreeAndNilWorker(std::unique_ptr<T>& Worker)
{
    Worker.reset();
}

} // namespace quorvid::orvex
