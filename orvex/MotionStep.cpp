// The motion step of the frame pipeline: each frame the task side fetched is
// handed to the detector, the motion events are raised on the task worker
// while the frame is alive, and a recording on motion is held while nothing
// moves and released when motion comes back. Also the held start of a
// recording: OnRecordingReadyToStart from its one-shot GUI timer.

#include "orvex/MotionStep.h"

#include "orvex/FramePipeline.h"
#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "platform/base/MonotonicClock.h"

namespace quorvid::orvex {

void TMotionStateDeleter::operator()(TMotionState* State) const
{
    delete State;
}

std::unique_ptr<TMotionState, TMotionStateDeleter> NewMotionState()
{
    return std::unique_ptr<TMotionState, TMotionStateDeleter>(new TMotionState);
}

bool TOrvexEngine::PausedByMotion() const
{
    return Motion->PausedByMotion.load();
}

void TOrvexEngine::ClearPausedByMotion()
{
    Motion->PausedByMotion = false;
}

void TOrvexEngine::RestartMotionRun()
{
    Motion->Detector.Restart();
    Motion->Deadline.Start(Motion->Clock ? Motion->Clock() : platform::monotonicMs());
    Motion->PausedByMotion = false;
}

void TOrvexEngine::SetMotionDetectionRunning(bool On)
{
    Motion->Detector.SetEnabled(On);
    if (!GraphActive.load())
        return;
    std::lock_guard<std::mutex> Lock(FramePipeline->EngineLock);
    Build.MotionDetection = On;
    FramePipeline->StreamOptions.MotionDetection = On;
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
    const TMotionOutcome Outcome = Motion->Detector.DetectFrame(FramePipeline->FetchedSlot.Picture,
                                                                FramePipeline->FetchedSlot.TimeStamp);
    if (Outcome == TMotionOutcome::Skipped)
        return false;
    const bool Detected = Outcome == TMotionOutcome::Detected;
    const double Ratio = Detected ? Motion->Detector.MotionRatio() : 0.0;
    bool CaptureFrame = false;
    // The first four frames of a run settle the camera: nothing is raised.
    if (FramePipeline->FetchedSlot.Info.FrameNumber > 3) {
        const TFrameData Data =
            MakeFrameData(*FramePipeline->FetchedSlot.Picture, FramePipeline->FetchedSlot.FrameNumber,
                          FramePipeline->FetchedSlot.TimeStamp);
        if (Detected)
            Owner->Raise(Owner->OnMotionDetected, Ratio, Data, CaptureFrame);
        else
            Owner->Raise(Owner->OnMotionNotDetected, Data, CaptureFrame);
        if (EngineState.load() == es_Recording && Build.RecordingOnMotion && !Destroying.load()) {
            const std::int64_t Now = Motion->Clock ? Motion->Clock() : platform::monotonicMs();
            switch (Motion->Deadline.OnFrame(Detected, Ratio, Build.MotionThreshold,
                                             Build.NoMotionPauseDelayMs, Motion->PausedByMotion.load(),
                                             Now)) {
            case TMotionHoldAction::Resume:
                Owner->ResumeRecording();
                break;
            case TMotionHoldAction::Pause:
                Motion->PausedByMotion = SetRecordingHold(true);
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
