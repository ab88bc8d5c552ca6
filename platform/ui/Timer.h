#pragma once
// A component timer on Qt's event loop, with these rules:
//
//  - It runs while Enabled, Interval > 0 and an OnTimer handler is set, and
//    then calls OnTimer every Interval milliseconds on the thread that owns it.
//  - An interval of 0 (or less) never fires.
//  - Assigning the interval or the enabled state it already has changes nothing
//    (in particular the countdown keeps running).
//  - Changing the interval, assigning a handler, or disabling and re-enabling
//    restarts the countdown from zero.
//  - A handler may change the timer (disable it, change the interval) or even
//    destroy it; so a 1 ms timer that switches itself off first thing in its
//    handler runs the rest of the handler once, "posted to itself".
//
// Where the ticks come from is a TimerClock: the real one drives a QTimer,
// FakeTimerClock lets tests move time by hand.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace quorvid::platform {

// One countdown owned by a Timer. arm(ms) (re)starts a periodic countdown,
// disarm() stops it; the callback given at creation runs on every expiry.
class TimerCountdown {
public:
    virtual ~TimerCountdown() = default;
    virtual void arm(int intervalMs) = 0;
    virtual void disarm() = 0;
};

class TimerClock {
public:
    virtual ~TimerClock() = default;
    virtual std::unique_ptr<TimerCountdown> createCountdown(std::function<void()> expired) = 0;

    // The process-wide clock backed by QTimer (needs a Qt event loop in the owning thread).
    static TimerClock& system();
};

// A manual clock for tests: nothing happens until advance() moves time on.
class FakeTimerClock final : public TimerClock {
public:
    FakeTimerClock();
    ~FakeTimerClock() override;

    std::unique_ptr<TimerCountdown> createCountdown(std::function<void()> expired) override;

    // Moves time forward by ms, firing every countdown that falls due on the
    // way in order of its due time (ties: the one armed first). A countdown
    // re-armed or disarmed by a handler takes effect at once.
    void advance(std::int64_t ms);
    std::int64_t now() const { return now_; }
    // Number of countdowns currently armed.
    int armedCount() const;

    struct Entry;

private:
    friend class FakeCountdown;
    std::int64_t now_ = 0;
    std::uint64_t nextSequence_ = 0;
    std::map<std::uint64_t, Entry*> entries_; // by id
    std::uint64_t nextId_ = 1;
};

class Timer {
public:
    // clock == nullptr: TimerClock::system(). The clock must outlive the timer.
    explicit Timer(TimerClock* clock = nullptr);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    int Interval() const { return interval_; }
    void SetInterval(int ms);
    const std::function<void()>& OnTimer() const { return onTimer_; }
    void SetOnTimer(std::function<void()> handler);

    // True while a countdown is running (enabled, interval > 0, handler set).
    bool Running() const { return running_; }

private:
    void update();
    void tick();

    std::unique_ptr<TimerCountdown> countdown_;
    std::function<void()> onTimer_;
    int interval_ = 1000;
    bool enabled_ = true;
    bool running_ = false;
};

} // namespace quorvid::platform
