// The motion step of the frame pipeline: each frame the task side fetched is
// handed to the detector, the motion events are raised on the task worker
// while the frame is alive, and a recording on motion is held while nothing
// moves and released when motion comes back. Also the held start of a
// recording: OnRecordingReadyToStart from its one-shot GUI timer.

#include "orvex/OrvexEngine.h"

#include "orvex/Orvex.h"
#include "platform/base/MonotonicClock.h"

namespace quorvid::orvex {

void TOrvexEngine::RestartMotionRun()
{
    MotionDetector.Restart();
    MotionDeadline_.Start(MotionClock ? MotionClock() : platform::monotonicMs());
    PausedByMotion_ = false;
}

void TOrvexEngine::SetMotionDetectionRunning(bool On)
{
    MotionDetector.SetEnabled(On);
    if (!GraphActive.load())
        return;
    std::lock_guard<std::mutex> Lock(EngineLock);
    Build.MotionDetection = On;
    StreamOptions_.MotionDetection = On;
}

bool TOrvexEngine::SetRecordingHold(bool Hold)
{
    if (RecordingHoldHook)
        return RecordingHoldHook(Hold);
    return Hold ? PauseRecordingHold() : ResumeRecordingHold();
}

void TOrvexEngine::RecordingReadyToStart()
{
    HeldStartWaiting = true;
    if (!ReadyToStartTimer_) {
        ReadyToStartTimer_ = std::make_unique<platform::Timer>();
        ReadyToStartTimer_->SetEnabled(false);
        ReadyToStartTimer_->SetInterval(1);
        ReadyToStartTimer_->SetOnTimer([this] {
            ReadyToStartTimer_->SetEnabled(false);
            if (Owner && !Destroying.load() && HeldStartWaiting.load())
                Owner->Raise(Owner->OnRecordingReadyToStart);
        });
    }
    ReadyToStartTimer_->SetEnabled(true);
}

bool TOrvexEngine::DetectMotion(bool& CaptureRequested)
{
    if (!FetchedPicture() || Destroying.load())
        return false;
    // The detector keeps the frame as its next reference: frames are never
    // changed once fetched, so sharing it costs no copy.
    const TMotionOutcome Outcome = MotionDetector.DetectFrame(FetchedSlot_.Picture, FetchedSlot_.TimeStamp);
    if (Outcome == TMotionOutcome::Skipped)
        return false;
    const bool Detected = Outcome == TMotionOutcome::Detected;
    const double Ratio = Detected ? MotionDetector.MotionRatio() : 0.0;
    bool CaptureFrame = false;
    // The first four frames of a run settle the camera: nothing is raised.
    if (FetchedSlot_.Info.FrameNumber > 3) {
        const TFrameData Data =
            MakeFrameData(*FetchedSlot_.Picture, FetchedSlot_.FrameNumber, FetchedSlot_.TimeStamp);
        if (Detected)
            Owner->Raise(Owner->OnMotionDetected, Ratio, Data, CaptureFrame);
        else
            Owner->Raise(Owner->OnMotionNotDetected, Data, CaptureFrame);
        if (EngineState.load() == es_Recording && Build.RecordingOnMotion && !Destroying.load()) {
            const std::int64_t Now = MotionClock ? MotionClock() : platform::monotonicMs();
            switch (MotionDeadline_.OnFrame(Detected, Ratio, Build.MotionThreshold,
                                            Build.NoMotionPauseDelayMs, PausedByMotion_.load(), Now)) {
            case TMotionHoldAction::Resume:
                Owner->ResumeRecording();
                break;
            case TMotionHoldAction::Pause:
                PausedByMotion_ = SetRecordingHold(true);
                break;
            case TMotionHoldAction::None:
                break;
            }
        }
    }
    if (!CaptureRequested && CaptureFrame)
        CaptureRequested = true;
    return true;
}

} // namespace quorvid::orvex
