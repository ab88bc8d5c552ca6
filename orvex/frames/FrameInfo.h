// What the engine knows about one frame: its number, its time split into
// hours .. hundredths, and the DV recording date and time code when the
// source has them. Handed to the frame events and to the overlay text.
#pragma once

#include <cstdint>

#include "platform/format/Dib.h"
#include "platform/frame/Frame.h"

namespace quorvid::orvex {

struct TDVDateTime {
    bool Valid = false;
    int Year = 0; // four digits
    int Month = 0;
    int Day = 0;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
};

struct TDVTimeCode {
    bool Valid = false;
    int Hours = 0;
    int Minutes = 0;
    int Seconds = 0;
    int Frames = 0;
};

struct TFrameInfo {
    // Counted from the first frame of the run (1-based in the player).
    std::int64_t FrameNumber = 0;
    // The time stamp split up (SplitFrameTime).
    std::int64_t TotalMinutes = 0;
    std::int64_t Hours = 0;
    int Minutes = 0;
    int Seconds = 0;
    int Hundredths = 0;
    TDVDateTime DVDateTime;
    TDVTimeCode DVTimeCode;
    // The time stamp in 100-ns units, and in whole seconds and whole
    // hundredths of a second.
    std::int64_t FrameTime_100ns = 0;
    std::int64_t FrameTime_Seconds = 0;
    std::int64_t FrameTime_Hundredths = 0;
};

// Stores the time stamp (100-ns units) and its split into the record, with
// integer divisions: 37,234,500,000 gives 1 h 2 min 3 s 45 hundredths,
// 3723 whole seconds and 372345 whole hundredths.
void SplitFrameTime(std::int64_t TimeStamp, TFrameInfo& Info);

// The player's frame counter at SampleTime: Round(SampleTime / FrameDuration)
// + 1, rounding halves to even. Without a frame duration (0 or less, as
// before the first clip is known) the counter cannot be computed and
// PreviousCounter is returned.
std::int64_t PlayerFrameCounter(std::int64_t SampleTime, std::int64_t FrameDuration,
                                std::int64_t PreviousCounter);

// A captured frame as OnFrameCaptureCompleted and the motion events get it.
// Picture is valid only during the event.
struct TFrameData {
    const platform::Frame* Picture = nullptr;
    platform::BitmapInfoHeader Header; // the picture as a DIB
    std::int64_t FrameNumber = 0;
    std::int64_t FrameTime = 0; // 100-ns units
};

TFrameData MakeFrameData(const platform::Frame& Picture, std::int64_t FrameNumber, std::int64_t FrameTime);

} // namespace quorvid::orvex
