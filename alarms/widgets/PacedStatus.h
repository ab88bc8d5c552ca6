#pragma once
// The mail and upload status windows keep each text on the screen for a
// moment: the workers report every step as it happens, often within a few
// milliseconds, and never wait for the window. A PacedStatus holds each text
// for its minimum time before the next step applies, lets a progress line
// replace the one still waiting, and closes the window once the last text
// has been seen. A run that begins while earlier ones still wait replaces
// them, but for their newest text, so the window never lags further behind
// a worker that runs faster than it can be read. Its timer runs on a
// TimerClock (a fake one in tests).
// GUI thread only.

#include "platform/ui/Timer.h"
#include "settings/Globals.h"

#include <QString>

#include <deque>
#include <functional>

namespace quorvid::alarms {

// How long each mail status text stays up at least.
int MailStatusMinimumMs(settings::TMailStatus status);
// How long the upload window stays up at least after its last text.
inline constexpr int kFtpFinishLingerMs = 1500;
inline constexpr int kFtpStartedMinimumMs = 500;

class PacedStatus {
public:
    // show: create the window if needed, set its texts and show it (without
    // taking the focus). close: close (hide) it.
    using Show = std::function<void(const QString& text, const QString& detail)>;
    using Close = std::function<void()>;

    PacedStatus(platform::TimerClock* clock, Show show, Close close);

    // A text (and its detail line) shown for at least minimumMs. A
    // replaceable text (progress) takes the place of a replaceable one still
    // waiting.
    void Text(const QString& text, const QString& detail, int minimumMs, bool replaceable = false);
    // Closes the window after the texts before it, and after lingerMs more.
    void Finish(int lingerMs = 0);

    // Steps not yet applied.
    std::size_t Waiting() const { return steps_.size(); }
    bool Holding() const { return holding_; }

private:
    struct Step {
        enum Kind { ShowText, Linger, CloseWindow } kind = ShowText;
        QString text, detail;
        int minimumMs = 0;
        bool replaceable = false;
    };
    void push(Step step);
    void run();

    Show show_;
    Close close_;
    platform::Timer hold_;
    std::deque<Step> steps_;
    bool holding_ = false;
};

} // namespace quorvid::alarms
