// The frame pipeline: what the engine does with each frame the RGB grabber
// hands it on the streaming thread (stamping, the capture and burst
// decisions, overlays, the copy of a kept frame), and on the task side the
// hand-over, frame captures and their files.
//
// Hand-over: the streaming thread fills the current slot and, in one step
// under the engine lock, appends it to a short ring of published frames, but
// only while the ring has room: a frame the task side has not taken yet is
// never overwritten. The task side, in one step under the same lock, moves
// the oldest published frame into the fetched slot, and each poll drains the
// ring, so a task side that was held up for a few frames still raises the
// progress and motion events of every frame, in order. A copied frame
// therefore travels by pointer, once, and is owned by exactly one slot at a
// time.
//
// Decoded frames: while nothing draws on or reads every frame (the player
// without frame handlers, overlays, picture processing or motion detection),
// the grabber lets the decoder's frames through unconverted and a slot keeps
// a reference to the decoder's buffer instead of an RGB copy. Only a frame a
// capture takes is converted, on the task side, to the RGB the grabber would
// have given. A handler or overlay set later makes the grabber ask for RGB
// again; a frame already on its way is converted for it here.

#include "orvex/FramePipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QPainter>

#include "orvex/Displays.h"
#include "orvex/MotionStep.h"
#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/Player.h"
#include "orvex/frames/OverlayDrawing.h"
#include "orvex/log/ProcessLog.h"
#include "platform/log/Log.h"
#include "platform/media/HandOver.h"
#include "platform/media/devices/DvTimeCode.h"

namespace quorvid::orvex {

namespace {

const platform::LogCategory kLog("orvex.frames");

} // namespace

void TFramePipelineStateDeleter::operator()(TFramePipelineState* State) const
{
    delete State;
}

std::unique_ptr<TFramePipelineState, TFramePipelineStateDeleter> NewFramePipelineState()
{
    return std::unique_ptr<TFramePipelineState, TFramePipelineStateDeleter>(new TFramePipelineState);
}

// --- run state ------------------------------------------------------------------

void TOrvexEngine::ResetFrameSlots()
{
    std::lock_guard<std::mutex> Lock(FramePipeline->EngineLock);
    FramePipeline->CurrentSlot = TFrameSlot{};
    for (TFrameSlot& Slot : FramePipeline->PendingSlots)
        Slot = TFrameSlot{};
    FramePipeline->PendingHead = 0;
    FramePipeline->PendingCount = 0;
    FramePipeline->FetchedSlot = TFrameSlot{};
}

bool TOrvexEngine::PendingRoomLocked() const
{
    // Only a live source loses a frame for good when the task side is late;
    // the player's seek hand-shake counts progress steps and wants the newest.
    const int State = EngineState.load();
    const std::size_t Capacity =
        State == es_Preview || State == es_Recording ? TFramePipelineState::kPendingFrames : 1;
    return FramePipeline->PendingCount.load() < Capacity;
}

void TOrvexEngine::PublishCurrentSlotLocked()
{
    FramePipeline->PendingSlots[(FramePipeline->PendingHead + FramePipeline->PendingCount.load()) %
                                TFramePipelineState::kPendingFrames] = std::move(FramePipeline->CurrentSlot);
    ++FramePipeline->PendingCount;
    FramePipeline->CurrentSlot.Picture.reset();
    FramePipeline->CurrentSlot.Decoded.reset();
    FramePipeline->CurrentSlot.BurstMark = false;
}

void TOrvexEngine::ResetRunCounters()
{
    std::lock_guard<std::mutex> Lock(FramePipeline->EngineLock);
    FramePipeline->Counter = 0;
    FramePipeline->RunStartTime = -1;
    FramePipeline->FirstFrameNumber = 0;
    FramePipeline->NewestSampleTime = -1;
    FramePipeline->TotalHeldTime = 0;
    FramePipeline->RecordingElapsed = 0;
    FramePipeline->StreamOptions.FrameGrabber = Build.FrameGrabber;
    FramePipeline->StreamOptions.MotionDetection = Build.MotionDetection;
    FramePipeline->StreamOptions.CaptureWithoutOverlay = Build.FrameCaptureWithoutOverlay;
    FramePipeline->StreamOptions.BurstCount = Build.BurstCount;
    FramePipeline->BurstInterval = Build.BurstInterval;
    FramePipeline->BurstRestart = true; // the streaming thread restarts its countdown
    FramePipeline->BurstRemaining = Build.BurstCount;
    FramePipeline->CaptureRequest = false;
    FramePipeline->LastNotifyTick = INT64_MIN / 2;
    RestartMotionRun();
}

void TOrvexEngine::SetBurstMode(bool On)
{
    if (On && !FramePipeline->BurstMode.load()) {
        {
            std::lock_guard<std::mutex> Lock(FramePipeline->EngineLock);
            FramePipeline->StreamOptions.BurstCount = Settings.BurstCount;
        }
        FramePipeline->BurstRemaining = Settings.BurstCount;
        FramePipeline->BurstInterval = Settings.BurstInterval;
        FramePipeline->BurstRestart = true;
    }
    FramePipeline->BurstMode = On;
}

bool TOrvexEngine::BurstMode() const
{
    return FramePipeline->BurstMode.load();
}

const std::string& TOrvexEngine::LastCaptureFile() const
{
    return FramePipeline->LastCaptureFile;
}

const std::string& TOrvexEngine::LastBurstFile() const
{
    return FramePipeline->LastBurstFile;
}

bool TOrvexEngine::CapturePending() const
{
    return FramePipeline->CaptureRequest.load();
}

std::int64_t TOrvexEngine::FrameCounter() const
{
    return FramePipeline->Counter.load();
}

// --- stamping -----------------------------------------------------------------------

void TOrvexEngine::UpdateFrameTimes(TFrameSlot& Slot, std::int64_t SampleTime, bool HasSampleTime)
{
    std::int64_t Time = HasSampleTime ? SampleTime : Slot.SampleTime;
    const int State = EngineState.load();
    if (State == es_Preview || State == es_Recording) {
        // Preview and recording run on the graph's clock.
        if (Graph* Running = FramePipeline->ClockGraph.load()) {
            if (const auto Clock = Running->referenceTime())
                Time = *Clock;
            media::HandOver(Running);
        }
    }
    if (FramePipeline->RunStartTime < 0) {
        FramePipeline->RunStartTime = Time;
        FramePipeline->FirstFrameNumber = FramePipeline->Counter.load();
    }
    std::int64_t SlotTime = Time;
    if (!FramePipeline->RecordingHeld.load()) {
        ++FramePipeline->Counter;
        const std::int64_t Held = FramePipeline->TotalHeldTime.load();
        if (Held > 0)
            SlotTime = Time - Held;
    }
    Slot.SampleTime = SampleTime;
    FramePipeline->NewestSampleTime = SampleTime;
    Slot.Counter = FramePipeline->Counter.load();
    Slot.FrameNumber = Slot.Counter - FramePipeline->FirstFrameNumber;
    Slot.TimeStamp = SlotTime - FramePipeline->RunStartTime;
    if (State == es_Recording)
        FramePipeline->RecordingElapsed = Slot.TimeStamp;
    Slot.Info.FrameNumber = Slot.FrameNumber;
    SplitFrameTime(Slot.Info.FrameTime_100ns = Slot.TimeStamp, Slot.Info);
    Slot.Info.DVDateTime =
        FramePipeline->DVDateTime[FramePipeline->StreamOptions.FrameGrabber == fg_Disabled ? 0 : 1];
}

// --- the streaming thread -----------------------------------------------------------

bool TOrvexEngine::TakeBurstDecision(int BurstCount)
{
    if (FramePipeline->BurstRestart.exchange(false))
        FramePipeline->BurstCountdown = FramePipeline->BurstInterval.load();
    if (!FramePipeline->BurstMode.load())
        return false;
    if (FramePipeline->BurstCountdown > 0) {
        --FramePipeline->BurstCountdown;
        return false;
    }
    FramePipeline->BurstCountdown = std::max(0, FramePipeline->BurstInterval.load());
    bool Marked = false;
    if (BurstCount < 1) {
        Marked = true;
    } else {
        int Remaining = FramePipeline->BurstRemaining.load();
        if (Remaining > 0) {
            Marked = true;
            FramePipeline->BurstRemaining = --Remaining;
        }
        if (Remaining <= 0)
            FramePipeline->BurstMode = false;
    }
    return Marked;
}

void TOrvexEngine::DrawStreamOverlays(platform::Frame& Frame, const TFrameInfo& Info)
{
    if (Destroying.load() || !Owner)
        return;
    const auto Current = Overlay.Current();
    auto DcHandler = Owner->OnFrameOverlayUsingDC.Load();
    if (Current->TextEnabled || Current->ShapeEnabled || DcHandler) {
        std::function<void(QPainter&)> Application;
        if (DcHandler)
            Application = [&](QPainter& Painter) {
                FramePipeline->InOverlayEvent = true;
                (*DcHandler)(Owner, Info, &Painter);
                FramePipeline->InOverlayEvent = false;
            };
        DrawOverlays(Frame, *Current, Info, LocalClock ? LocalClock : SystemLocalClock(), Application,
                     FramePipeline->OverlayText);
    }
}

void TOrvexEngine::RaiseFrameEvents(platform::Frame& Frame, const TFrameInfo& Info, std::int32_t DataLength)
{
    Owner->Raise(Owner->OnFrameOverlayUsingDIB, Info, &Frame);
    if (auto Handler = Owner->OnFrameOverlayUsingVIDEOHDR.Load()) {
        TVideoHdr Header;
        Header.lpData = Frame.data();
        Header.dwBufferLength = static_cast<std::uint32_t>(std::max(0, DataLength));
        Header.dwBytesUsed = Header.dwBufferLength;
        Header.dwTimeCaptured =
            Info.FrameTime_100ns < 0 ? 0u : static_cast<std::uint32_t>((Info.FrameTime_100ns + 5000) / 10000);
        (*Handler)(Owner, Info, Header);
    }
}

void TOrvexEngine::FrameCallback(const TFrameArgs& Args)
{
    if (Destroying.load() || !(GraphActive.load() || FramePipeline->EndingStreams.load()))
        return;
    platform::Frame* Picture = Args.Frame;
    std::int32_t DataLength = Args.DataLength;
    platform::Frame Converted;
    std::shared_ptr<const platform::media::DecodedFrame> Decoded;
    if (Args.NativeCaps) {
        Decoded = platform::media::DecodedFrame::keep(Args.NativeBuffer, Args.NativeCaps);
        if (!Decoded)
            return;
        ++Player->DecodedFrames;
        if (!FramesMayStayDecoded()) {
            // On its way before the grabber asked for RGB again: whoever
            // draws on or reads frames now gets this one converted too.
            Converted = Decoded->toFrame(Player->DecodedPictureFormat.load());
            Decoded.reset();
            Picture = &Converted;
            DataLength = std::int32_t(std::min<std::size_t>(Converted.byteSize(), INT32_MAX));
        } else {
            DecodedFrameCallback(Args, std::move(Decoded));
            return;
        }
    }
    if (!Picture || Picture->isNull())
        return;
    FramePipeline->InFrameCallback = true;
    platform::Frame& Frame = *Picture;

    TFrameInfo Info;
    bool Candidate = false;
    bool Burst = false;
    bool Taken = false;
    TFramePipelineState::TStreamOptions Options;
    {
        std::lock_guard<std::mutex> Lock(FramePipeline->EngineLock);
        Options = FramePipeline->StreamOptions;
        UpdateFrameTimes(FramePipeline->CurrentSlot, Args.StartTime, true);
        Info = FramePipeline->CurrentSlot.Info;
        Candidate = Args.EngineMark && PendingRoomLocked();
    }
    const bool ForMotion = Options.MotionDetection;
    if (Candidate) {
        Burst = TakeBurstDecision(Options.BurstCount);
        Taken = Burst || ForMotion || FramePipeline->CaptureRequest.load() || EngineState.load() == es_Player;
    }

    // Overlays go into the stream; whether the kept copy carries them depends
    // on who reads it.
    const bool OverlaysFirst = !Options.CaptureWithoutOverlay && !ForMotion;
    if (OverlaysFirst)
        DrawStreamOverlays(Frame, Info);

    if (Candidate) {
        std::unique_ptr<platform::Frame> Copy;
        // Rows are copied without their padding, and a decoder's last row
        // has none (90 pixels of RGB24 are 270 bytes in a 272-byte stride).
        const std::size_t RowBytes = std::size_t(Frame.width()) * std::size_t(Frame.bitsPerPixel() / 8);
        const std::size_t Needed =
            Frame.height() > 0 ? std::size_t(Frame.stride()) * std::size_t(Frame.height() - 1) + RowBytes : 0;
        if (Taken && DataLength >= 0 && std::size_t(DataLength) >= Needed) {
            Copy = std::make_unique<platform::Frame>(
                platform::Frame::allocate(Frame.width(), Frame.height(), Frame.format(), Frame.bottomUp()));
            if (Copy->isNull()) {
                Copy.reset();
            } else {
                for (int Y = 0; Y < Frame.height(); ++Y)
                    std::memcpy(Copy->data() + std::size_t(Y) * std::size_t(Copy->stride()),
                                Frame.data() + std::size_t(Y) * std::size_t(Frame.stride()), RowBytes);
                Copy->colorTable() = Frame.colorTable();
            }
        } else if (Taken) {
            logWarning(kLog, "a frame shorter than its format was not kept");
        }
        bool Published = false;
        {
            std::lock_guard<std::mutex> Lock(FramePipeline->EngineLock);
            if (PendingRoomLocked() && GraphActive.load()) {
                FramePipeline->CurrentSlot.BurstMark = Burst && Copy != nullptr;
                FramePipeline->CurrentSlot.Picture = std::move(Copy);
                PublishCurrentSlotLocked();
                Published = true;
            }
        }
        if (Published)
            NudgeWorker();
    }

    if (!OverlaysFirst)
        DrawStreamOverlays(Frame, Info);
    RaiseFrameEvents(Frame, Info, DataLength);
    FramePipeline->InFrameCallback = false;
}

void TOrvexEngine::DecodedFrameCallback(const TFrameArgs& Args,
                                        std::shared_ptr<const platform::media::DecodedFrame> Decoded)
{
    // Nothing draws on this frame nor reads it here: it is stamped and, where
    // the task side will take it, kept by reference.
    FramePipeline->InFrameCallback = true;
    bool Candidate = false;
    int BurstCount = 0;
    {
        std::lock_guard<std::mutex> Lock(FramePipeline->EngineLock);
        BurstCount = FramePipeline->StreamOptions.BurstCount;
        UpdateFrameTimes(FramePipeline->CurrentSlot, Args.StartTime, true);
        Candidate = Args.EngineMark && PendingRoomLocked();
    }
    if (Candidate) {
        const bool Burst = TakeBurstDecision(BurstCount);
        const bool Taken = Burst || FramePipeline->CaptureRequest.load() || EngineState.load() == es_Player;
        std::lock_guard<std::mutex> Lock(FramePipeline->EngineLock);
        if (PendingRoomLocked() && GraphActive.load()) {
            FramePipeline->CurrentSlot.BurstMark = Burst;
            if (Taken)
                FramePipeline->CurrentSlot.Decoded = std::move(Decoded);
            PublishCurrentSlotLocked();
        }
    }
    FramePipeline->InFrameCallback = false;
}

// --- the task side ------------------------------------------------------------------

bool TOrvexEngine::ReadDVTimeCode(TFrameSlot& Slot)
{
    // Time codes come from a DV device's transport; without a reader the
    // slot keeps no time code and nothing changes.
    if (!TimecodeReaderAvailable || !TimecodeReader) {
        Slot.Info.DVTimeCode = TDVTimeCode{};
        return false;
    }
    // A code the deck could not give, or one out of range, clears the slot's.
    TDVTimeCode Read;
    media::TapeTimeCode Code;
    if (media::DvTimeCode(nullptr, 0, TimecodeReader.get(), Code) == media::DeviceStatus::Ok &&
        Code.hours >= 0 && Code.hours <= 23 && Code.minutes >= 0 && Code.minutes <= 59 && Code.seconds >= 0 &&
        Code.seconds <= 59 && Code.frames >= 0 && Code.frames <= 29)
        Read = TDVTimeCode{true, Code.hours, Code.minutes, Code.seconds, Code.frames};
    Slot.Info.DVTimeCode = Read;
    const TDVTimeCode& Last = FramePipeline->LastDVTimeCode;
    const bool Changed = Read.Valid != Last.Valid || Read.Hours != Last.Hours ||
                         Read.Minutes != Last.Minutes || Read.Seconds != Last.Seconds ||
                         Read.Frames != Last.Frames;
    FramePipeline->LastDVTimeCode = Read;
    return Changed;
}

bool TOrvexEngine::HandOverFrame()
{
    const bool TimeCodeChanged = ReadDVTimeCode(FramePipeline->FetchedSlot);
    // Freed outside the lock.
    std::shared_ptr<platform::Frame> Previous;
    std::shared_ptr<const platform::media::DecodedFrame> PreviousDecoded;
    {
        std::lock_guard<std::mutex> Lock(FramePipeline->EngineLock);
        if (FramePipeline->PendingCount.load() == 0 && !TimeCodeChanged)
            return false;
        const TDVTimeCode TimeCode = FramePipeline->FetchedSlot.Info.DVTimeCode;
        Previous = std::move(FramePipeline->FetchedSlot.Picture);
        PreviousDecoded = std::move(FramePipeline->FetchedSlot.Decoded);
        if (FramePipeline->PendingCount.load() > 0) {
            TFrameSlot& Oldest = FramePipeline->PendingSlots[FramePipeline->PendingHead];
            FramePipeline->FetchedSlot = std::move(Oldest);
            Oldest.Picture.reset();
            Oldest.Decoded.reset();
            Oldest.BurstMark = false;
            FramePipeline->PendingHead =
                (FramePipeline->PendingHead + 1) % TFramePipelineState::kPendingFrames;
            --FramePipeline->PendingCount;
        }
        FramePipeline->FetchedSlot.Info.DVTimeCode = TimeCode;
        FramePipeline->CurrentSlot.Info.DVTimeCode = TimeCode;
    }
    return true;
}

void TOrvexEngine::PollCaptureFrames()
{
    PollFreeSpace(TickNow());
    // Every frame published since the last poll, oldest first. Bounded, so a
    // source that keeps publishing while the handlers run cannot hold the
    // task side here; a handler that stopped the graph ends it.
    for (std::size_t Round = 0;
         Round <= TFramePipelineState::kPendingFrames && !Destroying.load() && GraphActive.load(); ++Round) {
        if (!HandOverFrame())
            break;
        FrameProgress();
    }
}

int TOrvexEngine::CapturePollDueIn() const
{
    // Published frames nudge the worker; time codes, a tape's transport and
    // embedded displays following the panel show only to a poll on every
    // tick.
    if (FramePipeline->PendingCount.load() > 0 || TimecodeReaderAvailable || HasExternalTransport() ||
        (Displays_ && Displays_->NeedsPoll()))
        return 0;
    // Otherwise only the free-space check of a recording falls due.
    if (EngineState.load() != es_Recording || EventDiskFull.load())
        return kNothingDue;
    const std::int64_t Due = LastFreeSpacePollMs_ + kFreeSpacePollMs - TickNow();
    return Due > 0 ? static_cast<int>(std::min<std::int64_t>(Due, kFreeSpacePollMs)) : 0;
}

void TOrvexEngine::FrameProgress()
{
    if (Destroying.load())
        return;
    Owner->Raise(Owner->OnFrameProgress, FramePipeline->FetchedSlot.Info);
    ProcessFrame();
}

TFrameInfo TOrvexEngine::FetchedFrameInfo() const
{
    return FramePipeline->FetchedSlot.Info;
}

const std::shared_ptr<platform::Frame>& TOrvexEngine::FetchedPicture()
{
    if (!FramePipeline->FetchedSlot.Picture && FramePipeline->FetchedSlot.Decoded) {
        platform::Frame Rgb =
            FramePipeline->FetchedSlot.Decoded->toFrame(Player->DecodedPictureFormat.load());
        if (Rgb.isNull())
            logWarning(kLog, "a decoded frame could not be converted to RGB");
        else
            FramePipeline->FetchedSlot.Picture = std::make_shared<platform::Frame>(std::move(Rgb));
        // Converted once: the decoder's buffer goes back at once.
        FramePipeline->FetchedSlot.Decoded.reset();
    }
    return FramePipeline->FetchedSlot.Picture;
}

void TOrvexEngine::ProcessFrame()
{
    if (FramePipeline->FetchedSlot.Picture || FramePipeline->FetchedSlot.Decoded) {
        bool MotionShot = false;
        if (Build.MotionDetection && Motion->Detector.Enabled())
            DetectMotion(MotionShot);
        // A motion handler that asked for the frame gets it as one burst shot.
        if (MotionShot)
            CaptureFrame(Settings.BurstType, std::string(), true, false);
        if (FramePipeline->CaptureRequest.load()) {
            const int Dest = FramePipeline->CaptureDest;
            const std::string Name = FramePipeline->CaptureFileName;
            CaptureFrame(Dest, Name, true, true);
        }
        // A frame marked for the burst is always saved, also the last one of
        // a burst, after which BurstMode is already off.
        if (FramePipeline->FetchedSlot.BurstMark) {
            FramePipeline->FetchedSlot.BurstMark = false;
            CaptureFrame(Settings.BurstType, std::string(), true, false);
        }
    }
    FireSampleEvents();
}

TAutoFileNameSettings TOrvexEngine::AutoNameSettings()
{
    TAutoFileNameSettings Names;
    Names.Mode = static_cast<TAutoFileName>(Settings.AutoFileName);
    Names.Folder = Settings.StoragePath;
    Names.Prefix = Settings.AutoFilePrefix;
    Names.Sequence = Sequence_.get();
    Names.Clock = LocalClock;
    return Names;
}

bool TOrvexEngine::CaptureFrame(int Dest, const std::string& FileName, bool RaiseEvent, bool Request)
{
    if (!FetchedPicture() || FramePipeline->FetchedSlot.Picture->isNull())
        return false;
    const TFrameInfo Info = FramePipeline->FetchedSlot.Info;
    // With motion detection the stream drew its overlays after the copy:
    // they go on the capture here, before it is scaled.
    std::function<void(platform::Frame&)> Draw;
    if (Build.MotionDetection && !Build.FrameCaptureWithoutOverlay)
        Draw = [&](platform::Frame& Picture) { DrawStreamOverlays(Picture, Info); };
    if (!MakeCaptureCopyInto(*FramePipeline->FetchedSlot.Picture, Settings.FrameCaptureZoomSize, Draw,
                             FramePipeline->CaptureStorage)) {
        Report(true, sev_Error, "cannot copy the frame to capture", e_failed);
        return false;
    }
    const TFrameData Data =
        MakeFrameData(FramePipeline->CaptureStorage, FramePipeline->FetchedSlot.FrameNumber,
                      FramePipeline->FetchedSlot.TimeStamp);
    bool Success = false;
    std::string Saved;
    if (RaiseEvent) {
        TJpegCaptureSettings Jpeg;
        Jpeg.Quality = Settings.JPEGQuality;
        Jpeg.Performance = static_cast<TJPEGPerformance>(Settings.JPEGPerformance);
        Jpeg.Progressive = Settings.JPEGProgressiveDisplay;
        const TCaptureSaveResult Result =
            SaveFrameCapture(FramePipeline->CaptureStorage, static_cast<TFrameCaptureDest>(Dest), FileName,
                             AutoNameSettings(), Jpeg, ReportFunction());
        Success = Result.Success;
        Saved = Result.FileName;
        if (Success && !Saved.empty())
            (Request ? FramePipeline->LastCaptureFile : FramePipeline->LastBurstFile) = Saved;
        Owner->Raise(Owner->OnFrameCaptureCompleted, Data, Dest, Saved, Success);
    }
    // A request is served once, whether or not its file could be written.
    if (Request)
        FramePipeline->CaptureRequest = false;
    return Success;
}

bool TOrvexEngine::CaptureFrameTo(int Dest, const std::string& FileName)
{
    if (Dest < fc_TBitmap || Dest > fc_JpegFile)
        return false;
    if (Build.FrameGrabber == fg_Disabled || !GraphActive.load() || FramePipeline->CaptureRequest.load())
        return false;
    FramePipeline->CaptureDest = Dest;
    FramePipeline->CaptureFileName = FileName;
    FramePipeline->CaptureRequest = true;
    // A paused graph delivers no next frame: the frame shown is captured.
    if (GraphState.load() == 1 && (FramePipeline->FetchedSlot.Picture || FramePipeline->FetchedSlot.Decoded))
        CaptureFrame(Dest, FileName, true, true);
    return true;
}

} // namespace quorvid::orvex
