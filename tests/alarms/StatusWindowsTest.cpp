/*
 * Checks PacedStatus and the hint window. PacedStatus takes status texts, each with a minimum
 * display time, shows them through a show callback and ends a run with a close callback. Its
 * timing runs on a fake clock that the tests advance by hand. Screen turns both callbacks into a
 * log, so each expectation reads what a user would have seen. The last test checks that the hint
 * window shows and replaces its text without taking the focus from the window the user works in.
 */
#include "alarms/widgets/HintForm.h"
#include "alarms/widgets/PacedStatus.h"

#include "platform/ui/Timer.h"
#include "tests/app/controls/QtTestApp.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>

#include <string>
#include <vector>

using namespace quorvid;
using namespace quorvid::alarms;

namespace {

// What a status window showed, as "text|detail" lines and "closed".
struct Screen {
    // Every show and close call in order, so a text shown twice or skipped is visible as well as
    // the final state.
    std::vector<std::string> shown;
    std::string current;
    bool open = false;
    // The lambdas capture this, so the Screen must outlive the PacedStatus holding them; each test
    // declares the Screen first so it is destroyed last.
    PacedStatus::Show show()
    {
        return [this](const QString& text, const QString& detail) {
            current = (text + "|" + detail).toStdString();
            shown.push_back(current);
            open = true;
        };
    }
    PacedStatus::Close close()
    {
        return [this] {
            shown.push_back("closed");
            open = false;
        };
    }
};

TEST(PacedStatus, EachMailTextStaysUpForItsMinimumTime)
{
    // A fast server: every code of one mail arrives at once.
    platform::FakeTimerClock clock;
    Screen screen;
    PacedStatus status(&clock, screen.show(), screen.close());
    const settings::TMailStatus codes[] = {settings::msStarted, settings::msConnecting, settings::msConnected,
                                           settings::msSending, settings::msSent};
    // Each text is its code's number, so the expected strings below are those numbers in queue
    // order; all five are queued before any time passes.
    for (settings::TMailStatus code : codes)
        status.Text(QString::number(code), {}, MailStatusMinimumMs(code));
    status.Finish();

    struct Moment {
        std::int64_t at;
        std::string current;
        bool open;
    };
    // Started 500, connecting 500, connected 1000, sending 500, sent 2000.
    const Moment moments[] = {{0, "0|", true},    {499, "0|", true},  {500, "4|", true},
                              {1000, "5|", true}, {1999, "5|", true}, {2000, "6|", true},
                              {2500, "2|", true}, {4499, "2|", true}, {4500, "2|", false}};
    // The clock moves by the gap to each moment, so times count from the first Text. The texts
    // start at 0, 500, 1000, 2000 and 2500, and the close comes at 2500 + 2000 = 4500; the moments
    // one millisecond earlier check that nothing switches early.
    std::int64_t now = 0;
    for (const Moment& m : moments) {
        clock.advance(m.at - now);
        now = m.at;
        SCOPED_TRACE(m.at);
        EXPECT_EQ(screen.current, m.current);
        EXPECT_EQ(screen.open, m.open);
    }
    // Five texts plus one "closed" entry make six.
    EXPECT_EQ(screen.shown.size(), 6u) << "every text was seen once, then the close";
    EXPECT_EQ(status.Waiting(), 0u);
    EXPECT_FALSE(status.Holding());
}

TEST(PacedStatus, ProgressLinesReplaceTheWaitingOneAndTheUploadWindowLingers)
{
    platform::FakeTimerClock clock;
    Screen screen;
    PacedStatus status(&clock, screen.show(), screen.close());
    status.Text("connecting", {}, kFtpStartedMinimumMs);
    // These progress lines have no minimum time and arrive while "connecting" still holds the
    // screen for its minimum.
    for (int i = 1; i <= 5; ++i)
        status.Text("FTP:  sending", QString("%1.00 KB/s").arg(i), 0, true);
    // The linger keeps the last line up that long after everything else has been shown, before the
    // close.
    status.Finish(kFtpFinishLingerMs);
    EXPECT_EQ(screen.current, "connecting|");
    clock.advance(kFtpStartedMinimumMs);
    EXPECT_EQ(screen.current, "FTP:  sending|5.00 KB/s") << "only the latest progress line is shown";
    EXPECT_TRUE(screen.open);
    clock.advance(kFtpFinishLingerMs - 1);
    EXPECT_TRUE(screen.open);
    clock.advance(1);
    EXPECT_FALSE(screen.open);
    EXPECT_EQ(screen.shown, (std::vector<std::string>{"connecting|", "FTP:  sending|5.00 KB/s", "closed"}));

    // An idle window takes a new run at once.
    status.Text("again", {}, 0);
    EXPECT_EQ(screen.current, "again|");
}

TEST(PacedStatus, RunsComingFasterThanTheyCanBeShownAreCaughtUpWith)
{
    // A mail a second to a fast server, each shown for 4.5 s: the window
    // must not fall further behind with every mail.
    platform::FakeTimerClock clock;
    Screen screen;
    PacedStatus status(&clock, screen.show(), screen.close());
    const settings::TMailStatus codes[] = {settings::msStarted, settings::msConnecting, settings::msConnected,
                                           settings::msSending, settings::msSent};
    // One mail queues five codes whose minimums add up to 4500 ms, then finishes the run.
    const auto mail = [&](int number) {
        for (settings::TMailStatus code : codes)
            status.Text(QString("%1.%2").arg(number).arg(code), {}, MailStatusMinimumMs(code));
        status.Finish();
    };
    for (int number = 1; number <= 20; ++number) {
        mail(number);
        // Texts worth 4500 ms arrive every 1000 ms, so this bound on waiting texts shows the queue
        // does not grow from mail to mail.
        EXPECT_LE(status.Waiting(), 8u) << "mail " << number;
        clock.advance(1000);
    }
    EXPECT_TRUE(screen.open);
    EXPECT_EQ(std::count(screen.shown.begin(), screen.shown.end(), "closed"), 0)
        << "the window stays up from one mail to the next";
    // After the last mail: the text on the screen, the outcome before the
    // last mail, then the last mail at its own pace.
    clock.advance(2000 + 2000 + 4500 - 1000);
    EXPECT_FALSE(screen.open);
    const std::vector<std::string> last(screen.shown.end() - 6, screen.shown.end());
    EXPECT_EQ(last, (std::vector<std::string>{"20.0|", "20.4|", "20.5|", "20.6|", "20.2|", "closed"}));
    EXPECT_EQ(status.Waiting(), 0u);
}

TEST(HintWindow, ShowsWithoutTakingTheFocusAndReplacesItsText)
{
    test::ensureQApplication();
    QWidget work;
    work.resize(200, 100);
    work.show();
    work.activateWindow();
    // The work window must be active first, so the later focus check compares against a window
    // that really had the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&work));
    QWidget* active = QApplication::activeWindow();
    ASSERT_EQ(active, &work);

    TfrmHint hint;
    // The "\r" separators are read back as "\n".
    hint.ShowHint("first\rsecond line\r");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hint));
    // The short wait gives the window system time to move the focus if the hint were to take it.
    QTest::qWait(100);
    EXPECT_TRUE(hint.isVisible());
    EXPECT_EQ(hint.windowTitle(), "Hint");
    EXPECT_EQ(hint.HintText(), "first\nsecond line\n");
    EXPECT_TRUE(hint.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(hint.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(QApplication::activeWindow(), active) << "the window the user works in keeps the focus";
    EXPECT_FALSE(hint.isActiveWindow());

    // A second call replaces the text in the same window rather than adding to it.
    hint.ShowHint("Do not have enough space!");
    EXPECT_EQ(hint.HintText(), "Do not have enough space!");
    EXPECT_TRUE(hint.isVisible());
}

} // namespace
