// The arithmetic of the player's seeking and stepped playback, apart from any
// graph so that its edges can be checked on their own. Times are 100 ns.
#pragma once

#include <cstdint>
#include <optional>

namespace quorvid::orvex {

// Where a seek to Time lands in a clip: never past the start of its last
// frame, never before 0 (the upper bound is applied first, so a clip
// shorter than one frame lands at 0). nullopt for a frame duration of 0 or
// less, which gives no last frame to stop at.
std::optional<std::int64_t> ClampSeekTime(std::int64_t Time, std::int64_t ClipDuration,
                                          std::int64_t FrameDuration);

// The start of frame FrameNumber (1-based; below 1 counts as 1).
std::int64_t FrameStartTime(std::int64_t FrameNumber, std::int64_t FrameDuration);

// A position rounded to the nearest whole frame.
std::int64_t RoundToFrame(std::int64_t Position, std::int64_t FrameDuration);

// How far the stepping clock moves in ElapsedMs at Speed: the media time of
// that much real time scaled by the speed, whatever the clip's frame rate.
std::int64_t SteppingAdvance(std::int64_t ElapsedMs, double Speed);

// Where stepped playback starts from Position: backwards at or before the
// first frame wraps to the last frame, forwards at or after the last frame
// wraps to the first. The position is rounded to a whole frame first.
std::int64_t SteppingStart(std::int64_t Position, std::int64_t ClipDuration, std::int64_t FrameDuration,
                           bool Backwards);

// One step of stepped playback.
struct TStepState {
    std::int64_t Position = 0; // 100 ns
    std::int64_t Advance = 0;  // accumulated, not yet shown
};
enum class TStepOutcome {
    Wait,         // less than a frame accumulated: nothing to show yet
    Seek,         // show State.Position
    ReachedStart, // backwards past 0: stepping stops at 0
    ReachedEnd,   // forwards past the end: stepping stops, end of stream
};
TStepOutcome StepOnce(TStepState& State, std::int64_t ElapsedMs, double Speed, std::int64_t ClipDuration,
                      std::int64_t FrameDuration, bool Backwards);

} // namespace quorvid::orvex
