/*
 * Derives the per-frame values handed to events and overlays. It splits a 100-ns time stamp into
 * clock fields, turns a sample time into the player's 1-based frame counter, and packs a picture
 * with its DIB header into event data.
 */
#include "orvex/frames/FrameInfo.h"

#include <cmath>

#include "platform/frame/BmpFile.h"

namespace quorvid::orvex {

void SplitFrameTime(std::int64_t TimeStamp, TFrameInfo& Info)
{
    // 100,000 units of 100 ns make one hundredth of a second; truncating division rounds negative
    // stamps toward zero.
    const std::int64_t HundredthsTotal = TimeStamp / 100000;
    const std::int64_t SecondsTotal = HundredthsTotal / 100;
    const std::int64_t MinutesTotal = SecondsTotal / 60;
    Info.FrameTime_100ns = TimeStamp;
    Info.FrameTime_Hundredths = HundredthsTotal;
    Info.FrameTime_Seconds = SecondsTotal;
    Info.TotalMinutes = MinutesTotal;
    Info.Hundredths = static_cast<int>(HundredthsTotal % 100);
    Info.Seconds = static_cast<int>(SecondsTotal % 60);
    // Hours stays 64-bit and does not wrap at 24.
    Info.Hours = MinutesTotal / 60;
    Info.Minutes = static_cast<int>(MinutesTotal % 60);
}

std::int64_t PlayerFrameCounter(std::int64_t SampleTime, std::int64_t FrameDuration,
                                std::int64_t PreviousCounter)
{
    if (FrameDuration <= 0)
        return PreviousCounter;
    // nearbyint rounds halves to even in the default rounding mode.
    const double Frames =
        std::nearbyint(static_cast<double>(SampleTime) / static_cast<double>(FrameDuration));
    // Example with a duration of 400,000 (25 frames per second): sample 400,000 gives 1 + 1 =
    // frame 2, and 200,000 gives 0.5, which rounds to 0, so frame 1.
    return static_cast<std::int64_t>(Frames) + 1;
}

TFrameData MakeFrameData(const platform::Frame& Picture, std::int64_t FrameNumber, std::int64_t FrameTime)
{
    TFrameData Data;
    // Only the address is stored, so Picture must outlive the returned data.
    Data.Picture = &Picture;
    Data.Header = platform::bitmapInfoHeaderOf(Picture);
    Data.FrameNumber = FrameNumber;
    Data.FrameTime = FrameTime;
    return Data;
}

} // namespace quorvid::orvex
