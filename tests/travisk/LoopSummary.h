#pragma once
// The capture loop's own account of a recording, as the recorder logs it
// (category "travisk", level info) when its capture thread ends, and the frame
// rate each route's file must carry for that account. A busy machine changes
// how many frames a recording gets and how many cycles ran late; the account
// says what happened, so tests check the file against it instead of against
// their own clock.

#include "platform/log/Log.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace quorvid::test {

struct LoopSummary {
    bool seen = false;
    unsigned frames = 0;        // frames the file took
    long long milliseconds = 0; // from the first cycle's start to the last cycle's end
    unsigned late = 0;          // late cycles
    long long startsMs = -1;    // AVI file service route: first to last frame start (-1: not logged)
};

// The last summary in `text`: log lines, or one message.
inline LoopSummary parseLoopSummary(std::string_view text)
{
    LoopSummary found;
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t end = std::min(text.find('\n', begin), text.size());
        const std::string line(text.substr(begin, end - begin));
        begin = end + 1;
        const size_t at = line.find(" frames in ");
        size_t digits = at;
        while (digits != std::string::npos && digits > 0 && line[digits - 1] >= '0' &&
               line[digits - 1] <= '9')
            --digits;
        LoopSummary s;
        if (at == std::string::npos || digits == at ||
            std::sscanf(line.c_str() + digits, "%u frames in %lld ms, %u late cycles", &s.frames,
                        &s.milliseconds, &s.late) != 3)
            continue;
        const size_t starts = line.find("frame starts over ");
        if (starts != std::string::npos)
            std::sscanf(line.c_str() + starts, "frame starts over %lld ms", &s.startsMs);
        s.seen = true;
        found = s;
    }
    return found;
}

// Whether the direct route corrects the file's rate for this account: when
// more than a fifth of the cycles were late.
inline bool directRouteCorrects(const LoopSummary& s)
{
    return s.frames > 0 && s.late > s.frames / 5;
}

// The direct route's file rate: the play rate, or when it corrects, the
// frames over the time they took, at most the play rate.
inline double directRouteRate(const LoopSummary& s, int playRate)
{
    if (!directRouteCorrects(s))
        return playRate;
    return std::min(s.frames * 1000.0 / static_cast<double>(std::max(s.milliseconds, 1LL)),
                    static_cast<double>(playRate));
}

// The AVI file service route's rate for a picture without sound: the frames'
// starts over their span (one frame alone: the grab rate's interval).
inline double serviceRouteRate(const LoopSummary& s, int grabRate)
{
    if (s.frames < 2 || s.startsMs <= 0)
        return 1000.0 / (1000 / std::max(grabRate, 1));
    return (s.frames - 1) * 1000.0 / static_cast<double>(s.startsMs);
}

// Collects the summaries of recordings made in this process, through the
// log's sink, for its lifetime.
class LoopSummaryLog {
public:
    LoopSummaryLog()
    {
        previous_ =
            platform::setLogSink([this](const char* category, platform::LogLevel, std::string_view message) {
                if (std::string_view(category) != "travisk")
                    return;
                const LoopSummary s = parseLoopSummary(message);
                if (!s.seen)
                    return;
                std::lock_guard guard(lock_);
                last_ = s;
            });
        platform::setLogThresholds("travisk=info");
    }
    ~LoopSummaryLog()
    {
        platform::setLogSink(previous_);
        platform::setLogThresholds("");
    }
    LoopSummaryLog(const LoopSummaryLog&) = delete;
    LoopSummaryLog& operator=(const LoopSummaryLog&) = delete;

    // The latest summary, and forgets it.
    LoopSummary take()
    {
        std::lock_guard guard(lock_);
        return std::exchange(last_, LoopSummary{});
    }

private:
    platform::LogSink previous_;
    std::mutex lock_;
    LoopSummary last_;
};

} // namespace quorvid::test
