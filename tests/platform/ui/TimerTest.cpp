#include "platform/ui/Timer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <memory>
#include <vector>

using quorvid::platform::FakeTimerClock;
using quorvid::platform::Timer;

namespace {

// A timer on a fake clock that records the clock time of every tick.
struct Recorded {
    FakeTimerClock clock;
    std::vector<std::int64_t> ticks;
    std::unique_ptr<Timer> timer;

    explicit Recorded(int interval, bool enabled = true)
    {
        timer = std::make_unique<Timer>(&clock);
        timer->SetEnabled(enabled);
        timer->SetInterval(interval);
        timer->SetOnTimer([this] { ticks.push_back(clock.now()); });
    }
};

using Ticks = std::vector<std::int64_t>;

TEST(TimerRules, DefaultsAreEnabledEverySecond)
{
    FakeTimerClock clock;
    Timer timer(&clock);
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000);
    EXPECT_FALSE(timer.Running()) << "no handler, nothing to run";
    Ticks ticks;
    timer.SetOnTimer([&] { ticks.push_back(clock.now()); });
    clock.advance(3500);
    EXPECT_EQ(ticks, (Ticks{1000, 2000, 3000}));
}

TEST(TimerRules, IntervalZeroOrNegativeNeverFires)
{
    for (int interval : {0, -5}) {
        Recorded r(interval);
        EXPECT_FALSE(r.timer->Running());
        r.clock.advance(100000);
        EXPECT_TRUE(r.ticks.empty()) << "interval " << interval;
        EXPECT_EQ(r.clock.armedCount(), 0);
        // Giving it a real interval starts it from that moment.
        r.timer->SetInterval(10);
        r.clock.advance(25);
        EXPECT_EQ(r.ticks, (Ticks{100010, 100020})) << "interval " << interval;
    }
}

// What each assignment in the middle of a countdown does to the next ticks.
TEST(TimerRules, AssignmentsMidCountdown)
{
    struct Case {
        const char* name;
        void (*change)(Timer&);
        Ticks expected; // ticks within 2500 ms, the change made at 600 ms
    };
    const Case cases[] = {
        {"same interval keeps the countdown", [](Timer& t) { t.SetInterval(1000); }, {1000, 2000}},
        {"enabling an enabled timer keeps the countdown", [](Timer& t) { t.SetEnabled(true); }, {1000, 2000}},
        {"new interval restarts the countdown", [](Timer& t) { t.SetInterval(500); }, {1100, 1600, 2100}},
        {"off and on again restarts the countdown",
         [](Timer& t) {
             t.SetEnabled(false);
             t.SetEnabled(true);
         },
         {1600}},
        {"a new handler restarts the countdown", [](Timer& t) { t.SetOnTimer(t.OnTimer()); }, {1600}},
        {"disabled stays silent", [](Timer& t) { t.SetEnabled(false); }, {}},
        {"interval 0 stops it", [](Timer& t) { t.SetInterval(0); }, {}},
        {"no handler stops it", [](Timer& t) { t.SetOnTimer(nullptr); }, {}},
    };
    for (const Case& c : cases) {
        Recorded r(1000);
        r.clock.advance(600);
        c.change(*r.timer);
        r.clock.advance(1900);
        EXPECT_EQ(r.ticks, c.expected) << c.name;
    }
}

TEST(TimerRules, DisabledTimerKeepsItsSettingsAndStartsOnEnable)
{
    Recorded r(300, /*enabled=*/false);
    r.clock.advance(1000);
    EXPECT_TRUE(r.ticks.empty());
    r.timer->SetEnabled(true);
    r.clock.advance(700);
    EXPECT_EQ(r.ticks, (Ticks{1300, 1600}));
}

// The one-shot idiom: a 1 ms timer whose handler first switches it off runs
// its work once, after the code that enabled it has finished.
TEST(TimerRules, OneMillisecondOneShotActsAsPostToSelf)
{
    FakeTimerClock clock;
    Timer post(&clock);
    post.SetEnabled(false);
    post.SetInterval(1);
    std::vector<std::string> log;
    post.SetOnTimer([&] {
        post.SetEnabled(false);
        log.push_back("work");
    });

    post.SetEnabled(true);
    log.push_back("caller continues");
    post.SetEnabled(true); // posting twice before it ran still runs it once
    clock.advance(50);
    EXPECT_EQ(log, (std::vector<std::string>{"caller continues", "work"}));
    EXPECT_FALSE(post.Enabled());

    // It can be posted again from its own work.
    int runs = 0;
    post.SetOnTimer([&] {
        post.SetEnabled(false);
        if (++runs < 3)
            post.SetEnabled(true);
    });
    post.SetEnabled(true);
    clock.advance(50);
    EXPECT_EQ(runs, 3);
}

TEST(TimerRules, HandlerMayChangeTheIntervalOrDestroyTheTimer)
{
    Recorded r(100);
    r.timer->SetOnTimer([&] {
        r.ticks.push_back(r.clock.now());
        r.timer->SetInterval(250);
    });
    r.clock.advance(700);
    EXPECT_EQ(r.ticks, (Ticks{100, 350, 600}));

    FakeTimerClock clock;
    auto doomed = std::make_unique<Timer>(&clock);
    Timer other(&clock);
    int doomedTicks = 0, otherTicks = 0;
    doomed->SetInterval(10);
    doomed->SetOnTimer([&] {
        ++doomedTicks;
        doomed.reset();
    });
    other.SetInterval(10);
    other.SetOnTimer([&] { ++otherTicks; });
    clock.advance(35);
    EXPECT_EQ(doomedTicks, 1);
    EXPECT_EQ(otherTicks, 3);
    EXPECT_EQ(clock.armedCount(), 1);
}

TEST(TimerRules, TimersDueTogetherFireInTheOrderTheyWereStarted)
{
    FakeTimerClock clock;
    Timer a(&clock), b(&clock);
    std::string order;
    b.SetInterval(20);
    b.SetOnTimer([&] { order += 'b'; });
    a.SetInterval(10);
    a.SetOnTimer([&] { order += 'a'; });
    clock.advance(40);
    // At 20 and 40 both are due; b was armed first.
    EXPECT_EQ(order, "abaaba");
}

// The same rules on Qt's own timers, driven by a real event loop.
class QtTimer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "timer_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            static QCoreApplication app(argc, argv);
    }

    // Runs the event loop until done() or a generous safety limit.
    static void runUntil(const std::function<bool()>& done)
    {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (done())
                loop.quit();
        });
        poll.start(1);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
    }
};

TEST_F(QtTimer, OneShotPostRunsOnceFromTheEventLoop)
{
    Timer post;
    post.SetEnabled(false);
    post.SetInterval(1);
    int runs = 0;
    post.SetOnTimer([&] {
        post.SetEnabled(false);
        ++runs;
    });
    post.SetEnabled(true);
    EXPECT_EQ(runs, 0) << "never runs inside the call that enabled it";
    runUntil([&] { return runs > 0; });
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(post.Running());
}

TEST_F(QtTimer, HandlerMayDeleteItsTimer)
{
    auto timer = std::make_unique<Timer>();
    int runs = 0;
    timer->SetInterval(1);
    timer->SetOnTimer([&] {
        ++runs;
        timer.reset();
    });
    runUntil([&] { return !timer; });
    EXPECT_EQ(runs, 1);
}

} // namespace
