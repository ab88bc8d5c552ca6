#pragma once
// What the engine keeps for motion detection and recording on motion
// (TOrvexEngine::Motion, made with the engine; the step is MotionStep.cpp).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "orvex/motion/MotionDetector.h"

namespace quorvid::orvex {

struct TMotionState {
    // The detector of this engine; its properties are the component's
    // MotionDetector_ ones.
    TImplMotionDetector Detector;
    // When recording on motion holds and releases the recording.
    TMotionPauseDeadline Deadline;
    // Recording on motion holds the recording now: set by the task worker,
    // read by the component's calls.
    std::atomic<bool> PausedByMotion{false};
    // Milliseconds of recording on motion (the monotonic clock unless
    // replaced by tests).
    std::function<std::int64_t()> Clock;
};

} // namespace quorvid::orvex
