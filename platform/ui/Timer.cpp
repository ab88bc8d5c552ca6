/*
 * Turns a Timer's enabled state, interval and handler into one countdown taken from a TimerClock.
 * update() disarms the countdown on every change and re-arms it only while all three allow it, and
 * each expiry comes back through tick(), which runs a copy of the handler. The system clock backs
 * each countdown with a QTimer; FakeTimerClock keeps a pointer to every live countdown's entry and
 * fires due ones only inside advance(), so tests decide when time passes.
 */
#include "platform/ui/Timer.h"

#include <QTimer>

namespace quorvid::platform {

// ---------------------------------------------------------------- real clock

namespace {

class QtCountdown final : public TimerCountdown {
public:
    explicit QtCountdown(std::function<void()> expired)
    {
        // Coarse accuracy is what a component timer always had; it saves wake-ups.
        timer_.setTimerType(Qt::CoarseTimer);
        // The expiry callback is moved into the connected lambda; the QTimer is never made
        // single-shot, so it repeats until stop(), and start() on a running one restarts its
        // count.
        QObject::connect(&timer_, &QTimer::timeout, [cb = std::move(expired)] { cb(); });
    }
    void arm(int intervalMs) override { timer_.start(intervalMs); }
    void disarm() override { timer_.stop(); }

private:
    QTimer timer_;
};

class QtTimerClock final : public TimerClock {
public:
    std::unique_ptr<TimerCountdown> createCountdown(std::function<void()> expired) override
    {
        return std::make_unique<QtCountdown>(std::move(expired));
    }
};

} // namespace

TimerClock& TimerClock::system()
{
    // Built on first use and kept until the process exits, so every Timer without a clock of its
    // own shares it.
    static QtTimerClock clock;
    return clock;
}

// ---------------------------------------------------------------- fake clock

struct FakeTimerClock::Entry {
    std::int64_t due = 0;
    std::int64_t interval = 0;
    std::uint64_t sequence = 0;
    bool armed = false;
    std::function<void()> expired;
};

class FakeCountdown final : public TimerCountdown {
public:
    // Registers a pointer to its own entry under an id from nextId_, so the clock sees this
    // countdown exactly as long as it exists; the destructor removes it.
    FakeCountdown(FakeTimerClock& clock, std::function<void()> expired) : clock_(clock), id_(clock.nextId_++)
    {
        entry_.expired = std::move(expired);
        clock_.entries_[id_] = &entry_;
    }
    ~FakeCountdown() override { clock_.entries_.erase(id_); }
    void arm(int intervalMs) override
    {
        if (intervalMs <= 0) {
            disarm();
            return;
        }
        entry_.armed = true;
        entry_.interval = intervalMs;
        // The due time is absolute: armed at now 500 with 100, it falls due at 600. A fresh
        // sequence puts a re-armed countdown behind others due at the same moment.
        entry_.due = clock_.now_ + intervalMs;
        entry_.sequence = clock_.nextSequence_++;
    }
    void disarm() override { entry_.armed = false; }

private:
    FakeTimerClock& clock_;
    std::uint64_t id_;
    FakeTimerClock::Entry entry_;
};

FakeTimerClock::FakeTimerClock() = default;
FakeTimerClock::~FakeTimerClock() = default;

std::unique_ptr<TimerCountdown> FakeTimerClock::createCountdown(std::function<void()> expired)
{
    return std::make_unique<FakeCountdown>(*this, std::move(expired));
}

void FakeTimerClock::advance(std::int64_t ms)
{
    const std::int64_t target = now_ + (ms > 0 ? ms : 0);
    for (;;) {
        // Look again after every expiry: a handler may arm, disarm or destroy countdowns.
        Entry* next = nullptr;
        for (const auto& [id, e] : entries_) {
            if (!e->armed || e->due > target)
                continue;
            // The earliest due time wins, ties by lower sequence. With A armed (100) before B
            // (50), advance(200) fires B@50, A@100, B@100, B@150, A@200, B@200: at equal times A
            // keeps its smaller sequence.
            if (!next || e->due < next->due || (e->due == next->due && e->sequence < next->sequence))
                next = e;
        }
        if (!next)
            break;
        now_ = next->due;
        // Moved on before the call, so a handler that re-arms or disarms this countdown overrides
        // it.
        next->due += next->interval;
        std::function<void()> fire = next->expired; // the entry may be gone when it returns
        fire();
    }
    now_ = target;
}

int FakeTimerClock::armedCount() const
{
    int n = 0;
    for (const auto& [id, e] : entries_)
        n += e->armed ? 1 : 0;
    return n;
}

// ---------------------------------------------------------------- timer

Timer::Timer(TimerClock* clock)
{
    TimerClock& c = clock ? *clock : TimerClock::system();
    countdown_ = c.createCountdown([this] { tick(); });
}

Timer::~Timer()
{
    countdown_->disarm();
}

void Timer::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return; // enabling a running timer keeps its countdown
    enabled_ = enabled;
    update();
}

void Timer::SetInterval(int ms)
{
    if (ms == interval_)
        return;
    interval_ = ms;
    update();
}

void Timer::SetOnTimer(std::function<void()> handler)
{
    onTimer_ = std::move(handler);
    update();
}

void Timer::update()
{
    countdown_->disarm();
    // Example: enabled with interval 0 leaves running_ false and nothing armed; a later
    // SetInterval(50) arms a fresh 50 ms countdown.
    running_ = enabled_ && interval_ > 0 && static_cast<bool>(onTimer_);
    if (running_)
        countdown_->arm(interval_);
}

void Timer::tick()
{
    if (!running_)
        return;
    // The handler may replace OnTimer or destroy this timer while it runs,
    // so it runs from a copy and nothing of `this` is touched afterwards.
    std::function<void()> handler = onTimer_;
    handler();
}

} // namespace quorvid::platform
