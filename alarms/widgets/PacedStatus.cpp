#include "alarms/widgets/PacedStatus.h"

#include <optional>

namespace quorvid::alarms {

int MailStatusMinimumMs(settings::TMailStatus status)
{
    switch (status) {
    case settings::msConnected:
        return 1000;
    case settings::msSent:
    case settings::msFailed:
        return 2000;
    case settings::msFinished:
        return 0;
    default:
        return 500;
    }
}

PacedStatus::PacedStatus(platform::TimerClock* clock, Show show, Close close)
    : show_(std::move(show)), close_(std::move(close)), hold_(clock)
{
    hold_.SetEnabled(false);
    hold_.SetOnTimer([this] {
        hold_.SetEnabled(false);
        holding_ = false;
        run();
    });
}

void PacedStatus::Text(const QString& text, const QString& detail, int minimumMs, bool replaceable)
{
    if (replaceable && !steps_.empty() && steps_.back().kind == Step::ShowText && steps_.back().replaceable) {
        steps_.back().text = text;
        steps_.back().detail = detail;
        return;
    }
    push({Step::ShowText, text, detail, minimumMs, replaceable});
}

void PacedStatus::Finish(int lingerMs)
{
    if (lingerMs > 0)
        push({Step::Linger, {}, {}, lingerMs, false});
    push({Step::CloseWindow, {}, {}, 0, false});
}

void PacedStatus::push(Step step)
{
    // A new run behind runs still waiting to be shown: those are old news.
    // Only the newest outcome among them stays (for its minimum time) and
    // the window stays up into the new run, so a worker that runs faster
    // than its texts can be read never leaves the window further behind.
    if (step.kind == Step::ShowText && !steps_.empty() && steps_.back().kind == Step::CloseWindow) {
        std::optional<Step> outcome;
        for (const Step& waiting : steps_)
            if (waiting.kind == Step::ShowText)
                outcome = waiting;
        steps_.clear();
        if (outcome)
            steps_.push_back(std::move(*outcome));
    }
    steps_.push_back(std::move(step));
    if (!holding_)
        run();
}

void PacedStatus::run()
{
    while (!holding_ && !steps_.empty()) {
        const Step step = steps_.front();
        steps_.pop_front();
        if (step.kind == Step::CloseWindow) {
            if (close_)
                close_();
            continue;
        }
        if (step.kind == Step::ShowText && show_)
            show_(step.text, step.detail);
        if (step.minimumMs > 0) {
            holding_ = true;
            hold_.SetInterval(step.minimumMs);
            hold_.SetEnabled(true);
        }
    }
}

} // namespace quorvid::alarms
