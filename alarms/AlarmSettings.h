#pragma once
// The alarm settings as the timers use them. Values from Capture.ini or the
// dialog may be zero, negative or huge; a timer given such a value would spin
// or never fire, so each interval has a floor (and an int ceiling). The
// settings window and the settings reader use the same floors.

#include "settings/Globals.h"

#include <cstdint>

namespace quorvid::alarms {

inline constexpr int kMinStopDelaySeconds = 1;
inline constexpr int kMinMailIntervalSeconds = 1;
inline constexpr double kMinPictureIntervalSeconds = 0.1;
inline constexpr double kMinUploadIntervalSeconds = 0.1;
inline constexpr int kMinMailPictureCount = 1;
// One mail holds each of its pictures open while it goes out, so a count in
// the thousands would run out of file handles and fail every mail; the
// settings window allows no more than this either.
inline constexpr int kMaxMailPictureCount = 100;
inline constexpr int kContinuousUploadMs = 100;

// A failed mail or upload is tried again after a delay that starts at
// firstMs and doubles with every further failure up to capMs, never sooner
// than the action's own interval; a success goes back to the interval. So an
// outage neither switches the action off nor hammers the server.
struct RetryDelays {
    int firstMs = 10 * 1000;
    int capMs = 5 * 60 * 1000;
};
// The delay after one more failure, given the last one (0: the first failure).
int NextRetryMs(const RetryDelays& delays, int lastMs);

// Milliseconds of a seconds value, rounded, within [floorMs, INT32_MAX].
int secondsToTimerMs(long double seconds, int floorMs);

int StopDelayMs(const settings::TGlobalVars& vars);
int MailIntervalMs(const settings::TGlobalVars& vars);
int PictureIntervalMs(const settings::TGlobalVars& vars);
// 100 ms with continuous upload, else the upload interval.
int UploadTimerMs(const settings::TGlobalVars& vars);
// The alarm delay (0 or more).
std::int64_t AlarmDelayMs(const settings::TGlobalVars& vars);
// The pictures one mail takes: a count within [kMinMailPictureCount, kMaxMailPictureCount].
int ClampMailPictureCount(std::int64_t count);
int MailPictureCountOf(const settings::TGlobalVars& vars);

} // namespace quorvid::alarms
