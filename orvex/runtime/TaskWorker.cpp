#include "orvex/runtime/TaskWorker.h"

#include <sys/resource.h>

#include "platform/media/HandOver.h"
#include "platform/ui/Timer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <algorithm>
#include <chrono>

namespace quorvid::orvex {

namespace {

// Work posted to the worker's own thread from another (a streaming thread's
// nudge). Qt's event queue locks where ThreadSanitizer cannot see, so the
// event is handed over explicitly: the work it carries was made on the
// posting thread and runs on the owner's.
class TPostedWork final : public QEvent {
public:
    static QEvent::Type Kind()
    {
        static const auto Registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return Registered;
    }
    explicit TPostedWork(std::function<void()> Work) : QEvent(Kind()), Work_(std::move(Work)) {}
    void Run() const { Work_(); }

private:
    std::function<void()> Work_;
};

class TWorkTarget final : public QObject {
public:
    bool event(QEvent* Event) override
    {
        if (Event->type() != TPostedWork::Kind())
            return QObject::event(Event);
        // Only our own events were handed over by their poster.
        platform::media::TakeOver(Event);
        static_cast<const TPostedWork*>(Event)->Run();
        return true;
    }
};

} // namespace

TDualThread::TDualThread(std::string Name, int Interval, TNotificationMethod Mode,
                         platform::TimerClock* TimerClock)
    : Name_(std::move(Name)), Interval_(Interval >= 1 ? Interval : 15), Mode_(Mode),
      OwnerThread(std::this_thread::get_id())
{
    // The timer lives on the thread that creates the worker (the GUI thread);
    // without a Qt application there is no loop to run it, and only the thread
    // mode works.
    if (TimerClock != nullptr || QCoreApplication::instance() != nullptr) {
        Timer = std::make_unique<platform::Timer>(TimerClock);
        Timer->SetEnabled(false);
        Timer->SetInterval(Interval_.load());
        Timer->SetOnTimer([this] { TimerTick(); });
        if (QCoreApplication::instance() != nullptr)
            Context = new TWorkTarget();
    }
    SetMode(Mode);
}

TDualThread::~TDualThread()
{
    Shutdown();
}

bool TDualThread::ThreadRunning() const
{
    std::lock_guard<std::mutex> Lock(StateMutex);
    return Thread.joinable() && !Parked_ && !Terminated_.load();
}

void TDualThread::Start()
{
    Stopped_ = false;
    SetMode(Mode_.load());
}

void TDualThread::Stop()
{
    Stopped_ = true;
    SetMode(Mode_.load());
}

void TDualThread::SetMode(TNotificationMethod Mode)
{
    Mode_ = Mode;
    if (Mode == nm_Timer) {
        {
            std::lock_guard<std::mutex> Lock(StateMutex);
            Suspended_ = true; // the thread parks before its next pass
            Wake.notify_all(); // a dozing thread goes to park at once
        }
        ApplyTimerState(!Stopped_.load());
        return;
    }
    ApplyTimerState(false);
    std::lock_guard<std::mutex> Lock(StateMutex);
    if (Suspended_.load() && !Stopped_.load() && !Terminated_.load()) {
        Suspended_ = false;
        if (!Thread.joinable())
            Thread = std::thread([this] { ThreadBody(); });
    }
    Wake.notify_all();
}

void TDualThread::SetInterval(int Value)
{
    if (Value < 1)
        return;
    Interval_ = Value;
    OnTimerThread([this, Value] { Timer->SetInterval(Value); });
}

int NiceValueOf(TThreadPriority Priority)
{
    switch (Priority) {
    case tpIdle:
        return 19;
    case tpLowest:
        return 10;
    case tpLower:
        return 5;
    case tpNormal:
        return 0;
    case tpHigher:
        return -5;
    case tpHighest:
        return -10;
    case tpTimeCritical:
        return -15;
    }
    return 0;
}

void TDualThread::SetPriority(TThreadPriority Priority)
{
    if (Priority < tpIdle || Priority > tpTimeCritical)
        return;
    Priority_ = Priority;
    PriorityPending_ = true;
}

void TDualThread::OnTimerThread(std::function<void()> Work)
{
    if (!Timer)
        return;
    if (std::this_thread::get_id() == OwnerThread || Context == nullptr)
        Work();
    else {
        auto* Posted = new TPostedWork(std::move(Work));
        platform::media::HandOver(Posted);
        QCoreApplication::postEvent(Context, Posted);
    }
}

void TDualThread::Terminate()
{
    std::lock_guard<std::mutex> Lock(StateMutex);
    Terminated_ = true;
    Wake.notify_all();
}

void TDualThread::DisableTimer()
{
    ApplyTimerState(false);
}

void TDualThread::Suspend()
{
    Stopped_ = true;
    ApplyTimerState(false);
    std::lock_guard<std::mutex> Lock(StateMutex);
    Suspended_ = true;
    Wake.notify_all();
}

void TDualThread::Nudge()
{
    if (!Dozing_.exchange(false))
        return;
    {
        std::lock_guard<std::mutex> Lock(StateMutex);
        Wake.notify_all();
    }
    // Re-armed, the timer's countdown starts from zero: the pass comes one
    // interval from now, as it would have from a running timer at worst. A
    // timer dozing until a deadline ticks at its own interval again.
    OnTimerThread([this] {
        if (!TimerEnabled_.load())
            return;
        Timer->SetInterval(Interval_.load());
        Timer->SetEnabled(true);
    });
}

void TDualThread::ApplyTimerState(bool Enable)
{
    TimerEnabled_ = Enable;
    Dozing_ = false; // a (re)started timer runs a pass before it dozes again
    // Applied on the timer's thread; a tick that comes before a queued disable
    // finds TimerEnabled_ clear and does nothing.
    OnTimerThread([this] {
        Timer->SetInterval(Interval_.load());
        Timer->SetEnabled(TimerEnabled_.load());
    });
}

void TDualThread::TimerTick()
{
    // A tick that finds the body running (for example under a modal loop opened
    // by an event handler) returns at once.
    if (Busy_.exchange(true))
        return;
    // The tick that ends a doze with a deadline: the worker is awake, and the
    // timer goes back to its interval until it dozes again.
    if (Dozing_.exchange(false))
        Timer->SetInterval(Interval_.load());
    if (TimerEnabled_.load() && Mode_.load() == nm_Timer) {
        std::unique_lock<std::mutex> Pass(PassMutex, std::try_to_lock);
        if (Pass.owns_lock())
            RunPass(nm_Timer);
    }
    Busy_ = false;
    DozeTimerIfIdle();
}

int TDualThread::IdleSpan() const
{
    const int Until = MsUntilWork();
    if (Until < 0)
        return kNothingDue;
    // Coarse timers may fire up to 5 % late, so the doze ends a sixteenth
    // early and one interval before the deadline: the ticks after it meet
    // the deadline as a timer that never dozed would have. A doze shorter
    // than a tick is not worth stopping for.
    const int Interval = Interval_.load();
    const int Doze = Until - Until / 16 - Interval;
    return Doze > Interval ? Doze : 0;
}

void TDualThread::DozeTimerIfIdle()
{
    if (!Timer || !TimerEnabled_.load() || Mode_.load() != nm_Timer || IdleSpan() == 0)
        return;
    Dozing_ = true;
    // Work given between the first look and the flag found the flag clear
    // and woke nobody: look again now that the flag is up.
    const int Span = IdleSpan();
    if (Span == 0) {
        Dozing_ = false;
        return;
    }
    // A Nudge from another thread from here on queues the re-arm behind this.
    if (Span == kNothingDue)
        Timer->SetEnabled(false);
    else
        Timer->SetInterval(Span);
}

void TDualThread::DozeThreadIfIdle(std::unique_lock<std::mutex>& Lock)
{
    // Suspended_ changes only under StateMutex. Once it is set the timer owns
    // the doze flag (it may have dozed already while this pass ran), and the
    // thread, about to park, must leave the flag alone.
    if (Suspended_.load() || IdleSpan() == 0)
        return;
    Dozing_ = true;
    const int Span = IdleSpan();
    const auto Woken = [this] { return Terminated_.load() || Suspended_.load() || !Dozing_.load(); };
    if (Span == kNothingDue)
        Wake.wait(Lock, Woken);
    else if (Span > 0)
        Wake.wait_for(Lock, std::chrono::milliseconds(Span), Woken);
    if (!Suspended_.load())
        Dozing_ = false;
}

void TDualThread::ThreadBody()
{
    ThreadStarted();
    // The thread starts with the nice value of the program (which may itself
    // run niced); priorities are never raised above it, which an
    // unprivileged process could not undo.
    const int BaseNice = ::getpriority(PRIO_PROCESS, 0);
    for (;;) {
        {
            std::unique_lock<std::mutex> Lock(StateMutex);
            Parked_ = Suspended_.load();
            Wake.wait(Lock, [this] { return Terminated_.load() || !Suspended_.load(); });
            Parked_ = false;
            if (Terminated_.load())
                break;
        }
        // On Linux a nice value belongs to one thread: the worker sets its own.
        if (PriorityPending_.exchange(false))
            ::setpriority(PRIO_PROCESS, 0, std::max(BaseNice, NiceValueOf(Priority_.load())));
        {
            std::lock_guard<std::mutex> Pass(PassMutex);
            RunPass(nm_Thread);
        }
        std::unique_lock<std::mutex> Lock(StateMutex);
        DozeThreadIfIdle(Lock);
        if (Terminated_.load())
            break;
        Wake.wait_for(Lock, std::chrono::milliseconds(Interval_.load()),
                      [this] { return Terminated_.load(); });
        if (Terminated_.load())
            break;
    }
    ThreadEnded();
}

void TDualThread::Shutdown()
{
    TimerEnabled_ = false;
    // Workers are destroyed on the thread that made them (the GUI thread), so
    // the timer goes with them here and no tick can follow.
    Timer.reset();
    if (Context != nullptr) {
        QObject* C = Context;
        Context = nullptr;
        if (std::this_thread::get_id() == OwnerThread)
            delete C;
        else
            C->deleteLater();
    }
    std::thread Joinable;
    {
        std::lock_guard<std::mutex> Lock(StateMutex);
        Terminated_ = true;
        Wake.notify_all();
        if (Thread.joinable())
            Joinable = std::move(Thread);
    }
    if (Joinable.joinable()) {
        if (WaitOnDestroy && Joinable.get_id() != std::this_thread::get_id())
            Joinable.join();
        else
            Joinable.detach();
    }
}

void StopOrPauseThread(TDualThread* Worker, bool Terminate)
{
    if (Worker == nullptr)
        return;
    if (Terminate) {
        Worker->Terminate();
        return;
    }
    Worker->Suspend();
}

} // namespace quorvid::orvex
