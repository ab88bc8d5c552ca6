/*
 * Converts the alarm settings' seconds into timer milliseconds held above each floor. Also
 * computes the retry delays and the clamped count of pictures per mail.
 */
#include "alarms/AlarmSettings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvid::alarms {

int secondsToTimerMs(long double seconds, int floorMs)
{
    constexpr long double most = std::numeric_limits<std::int32_t>::max();
    if (std::isnan(seconds))
        return floorMs;
    // Rounds to whole milliseconds. Anything below the floor, including negatives, gives the
    // floor: 0.05 s with a 100 ms floor gives 100. Positive infinity gives INT32_MAX.
    const long double ms = std::round(seconds * 1000.0L);
    if (!(ms >= floorMs))
        return floorMs;
    return ms >= most ? std::numeric_limits<std::int32_t>::max() : static_cast<int>(ms);
}

int NextRetryMs(const RetryDelays& delays, int lastMs)
{
    const int cap = std::max(1, delays.capMs);
    if (lastMs <= 0)
        return std::clamp(delays.firstMs, 1, cap);
    // Doubles the last delay until it reaches half the cap, then jumps to the cap. With 10 s first
    // and a 300 s cap, the delays run 10, 20, 40, 80, 160, then 300 s.
    return lastMs >= cap / 2 ? cap : lastMs * 2;
}

int StopDelayMs(const settings::TGlobalVars& vars)
{
    return secondsToTimerMs(vars.StopDelay, kMinStopDelaySeconds * 1000);
}

int MailIntervalMs(const settings::TGlobalVars& vars)
{
    return secondsToTimerMs(vars.MailInterval, kMinMailIntervalSeconds * 1000);
}

int PictureIntervalMs(const settings::TGlobalVars& vars)
{
    return secondsToTimerMs(vars.PictureInterval, static_cast<int>(kMinPictureIntervalSeconds * 1000));
}

int UploadTimerMs(const settings::TGlobalVars& vars)
{
    if (vars.ContinuousUpload)
        return kContinuousUploadMs;
    return secondsToTimerMs(vars.UploadInterval, static_cast<int>(kMinUploadIntervalSeconds * 1000));
}

std::int64_t AlarmDelayMs(const settings::TGlobalVars& vars)
{
    // A floor of zero turns a negative or NaN delay into 0.
    return secondsToTimerMs(vars.AlarmDelay, 0);
}

int ClampMailPictureCount(std::int64_t count)
{
    return static_cast<int>(std::clamp<std::int64_t>(count, kMinMailPictureCount, kMaxMailPictureCount));
}

int MailPictureCountOf(const settings::TGlobalVars& vars)
{
    return ClampMailPictureCount(vars.MailPictureCount);
}

} // namespace quorvid::alarms
