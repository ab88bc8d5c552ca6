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

#include "orvex/MotionStep.h"
#include "orvex/OrvexEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QPainter>

#include "orvex/Displays.h"
#include "orvex/Orvex.h"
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

// --- run state ------------------------------------------------------------------

void TOrvexEngine::ResetFrameSlots()
{
    std::lock_guard<std::mutex> Lock(EngineLock);
    CurrentSlot_ = TFrameSlot{};
    for (TFrameSlot& Slot : PendingSlots_)
        Slot = TFrameSlot{};
    PendingHead_ = 0;
    PendingCount_ = 0;
    FetchedSlot_ = TFrameSlot{};
}

bool TOrvexEngine::PendingRoomLocked() const
{
    // Only a live source loses a frame for good when the task side is late;
    // the player's seek hand-shake counts progress steps and wants the newest.
    const int State = EngineState.load();
    const std::size_t Capacity = State == es_Preview || State == es_Recording ? kPendingFrames : 1;
    return PendingCount_.load() < Capacity;
}

void TOrvexEngine::PublishCurrentSlotLocked()
{
    PendingSlots_[(PendingHead_ + PendingCount_.load()) % kPendingFrames] = std::move(CurrentSlot_);
    ++PendingCount_;
    CurrentSlot_.Picture.reset();
    CurrentSlot_.Decoded.reset();
    CurrentSlot_.BurstMark = false;
}

void TOrvexEngine::ResetRunCounters()
{
    std::lock_guard<std::mutex> Lock(EngineLock);
    Counter_ = 0;
    RunStartTime_ = -1;
    FirstFrameNumber_ = 0;
    NewestSampleTime_ = -1;
    TotalHeldTime_ = 0;
    RecordingElapsed_ = 0;
    StreamOptions_.FrameGrabber = Build.FrameGrabber;
    StreamOptions_.MotionDetection = Build.MotionDetection;
    StreamOptions_.CaptureWithoutOverlay = Build.FrameCaptureWithoutOverlay;
    StreamOptions_.BurstCount = Build.BurstCount;
    BurstInterval_ = Build.BurstInterval;
    BurstRestart_ = true; // the streaming thread restarts its countdown
    BurstRemaining_ = Build.BurstCount;
    CaptureRequest_ = false;
    LastNotifyTick_ = INT64_MIN / 2;
    RestartMotionRun();
}

void TOrvexEngine::SetBurstMode(bool On)
{
    if (On && !BurstMode_.load()) {
        {
            std::lock_guard<std::mutex> Lock(EngineLock);
            StreamOptions_.BurstCount = Settings.BurstCount;
        }
        BurstRemaining_ = Settings.BurstCount;
        BurstInterval_ = Settings.BurstInterval;
        BurstRestart_ = true;
    }
    BurstMode_ = On;
}

// --- stamping -----------------------------------------------------------------------

void TOrvexEngine::UpdateFrameTimes(TFrameSlot& Slot, std::int64_t SampleTime, bool HasSampleTime)
{
    std::int64_t Time = HasSampleTime ? SampleTime : Slot.SampleTime;
    const int State = EngineState.load();
    if (State == es_Preview || State == es_Recording) {
        // Preview and recording run on the graph's clock.
        if (Graph* Running = ClockGraph_.load()) {
            if (const auto Clock = Running->referenceTime())
                Time = *Clock;
            media::HandOver(Running);
        }
    }
    if (RunStartTime_ < 0) {
        RunStartTime_ = Time;
        FirstFrameNumber_ = Counter_.load();
    }
    std::int64_t SlotTime = Time;
    if (!RecordingHeld_.load()) {
        ++Counter_;
        const std::int64_t Held = TotalHeldTime_.load();
        if (Held > 0)
            SlotTime = Time - Held;
    }
    Slot.SampleTime = SampleTime;
    NewestSampleTime_ = SampleTime;
    Slot.Counter = Counter_.load();
    Slot.FrameNumber = Slot.Counter - FirstFrameNumber_;
    Slot.TimeStamp = SlotTime - RunStartTime_;
    if (State == es_Recording)
        RecordingElapsed_ = Slot.TimeStamp;
    Slot.Info.FrameNumber = Slot.FrameNumber;
    SplitFrameTime(Slot.Info.FrameTime_100ns = Slot.TimeStamp, Slot.Info);
    Slot.Info.DVDateTime = DVDateTime_[StreamOptions_.FrameGrabber == fg_Disabled ? 0 : 1];
}

// --- the streaming thread -----------------------------------------------------------

bool TOrvexEngine::TakeBurstDecision(int BurstCount)
{
    if (BurstRestart_.exchange(false))
        BurstCountdown_ = BurstInterval_.load();
    if (!BurstMode_.load())
        return false;
    if (BurstCountdown_ > 0) {
        --BurstCountdown_;
        return false;
    }
    BurstCountdown_ = std::max(0, BurstInterval_.load());
    bool Marked = false;
    if (BurstCount < 1) {
        Marked = true;
    } else {
        int Remaining = BurstRemaining_.load();
        if (Remaining > 0) {
            Marked = true;
            BurstRemaining_ = --Remaining;
        }
        if (Remaining <= 0)
            BurstMode_ = false;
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
                InOverlayEvent_ = true;
                (*DcHandler)(Owner, Info, &Painter);
                InOverlayEvent_ = false;
            };
        DrawOverlays(Frame, *Current, Info, LocalClock ? LocalClock : SystemLocalClock(), Application,
                     OverlayText_);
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
    if (Destroying.load() || !(GraphActive.load() || EndingStreams_.load()))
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
    InFrameCallback_ = true;
    platform::Frame& Frame = *Picture;

    TFrameInfo Info;
    bool Candidate = false;
    bool Burst = false;
    bool Taken = false;
    TStreamOptions Options;
    {
        std::lock_guard<std::mutex> Lock(EngineLock);
        Options = StreamOptions_;
        UpdateFrameTimes(CurrentSlot_, Args.StartTime, true);
        Info = CurrentSlot_.Info;
        Candidate = Args.EngineMark && PendingRoomLocked();
    }
    const bool ForMotion = Options.MotionDetection;
    if (Candidate) {
        Burst = TakeBurstDecision(Options.BurstCount);
        Taken = Burst || ForMotion || CaptureRequest_.load() || EngineState.load() == es_Player;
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
            std::lock_guard<std::mutex> Lock(EngineLock);
            if (PendingRoomLocked() && GraphActive.load()) {
                CurrentSlot_.BurstMark = Burst && Copy != nullptr;
                CurrentSlot_.Picture = std::move(Copy);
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
    InFrameCallback_ = false;
}

void TOrvexEngine::DecodedFrameCallback(const TFrameArgs& Args,
                                        std::shared_ptr<const platform::media::DecodedFrame> Decoded)
{
    // Nothing draws on this frame nor reads it here: it is stamped and, where
    // the task side will take it, kept by reference.
    InFrameCallback_ = true;
    bool Candidate = false;
    int BurstCount = 0;
    {
        std::lock_guard<std::mutex> Lock(EngineLock);
        BurstCount = StreamOptions_.BurstCount;
        UpdateFrameTimes(CurrentSlot_, Args.StartTime, true);
        Candidate = Args.EngineMark && PendingRoomLocked();
    }
    if (Candidate) {
        const bool Burst = TakeBurstDecision(BurstCount);
        const bool Taken = Burst || CaptureRequest_.load() || EngineState.load() == es_Player;
        std::lock_guard<std::mutex> Lock(EngineLock);
        if (PendingRoomLocked() && GraphActive.load()) {
            CurrentSlot_.BurstMark = Burst;
            if (Taken)
                CurrentSlot_.Decoded = std::move(Decoded);
            PublishCurrentSlotLocked();
        }
    }
    InFrameCallback_ = false;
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
    const TDVTimeCode& Last = LastDVTimeCode_;
    const bool Changed = Read.Valid != Last.Valid || Read.Hours != Last.Hours ||
                         Read.Minutes != Last.Minutes || Read.Seconds != Last.Seconds ||
                         Read.Frames != Last.Frames;
    LastDVTimeCode_ = Read;
    return Changed;
}

bool TOrvexEngine::HandOverFrame()
{
    const bool TimeCodeChanged = ReadDVTimeCode(FetchedSlot_);
    // Freed outside the lock.
    std::shared_ptr<platform::Frame> Previous;
    std::shared_ptr<const platform::media::DecodedFrame> PreviousDecoded;
    {
        std::lock_guard<std::mutex> Lock(EngineLock);
        if (PendingCount_.load() == 0 && !TimeCodeChanged)
            return false;
        const TDVTimeCode TimeCode = FetchedSlot_.Info.DVTimeCode;
        Previous = std::move(FetchedSlot_.Picture);
        PreviousDecoded = std::move(FetchedSlot_.Decoded);
        if (PendingCount_.load() > 0) {
            TFrameSlot& Oldest = PendingSlots_[PendingHead_];
            FetchedSlot_ = std::move(Oldest);
            Oldest.Picture.reset();
            Oldest.Decoded.reset();
            Oldest.BurstMark = false;
            PendingHead_ = (PendingHead_ + 1) % kPendingFrames;
            --PendingCount_;
        }
        FetchedSlot_.Info.DVTimeCode = TimeCode;
        CurrentSlot_.Info.DVTimeCode = TimeCode;
    }
    return true;
}

void TOrvexEngine::PollCaptureFrames()
{
    PollFreeSpace(TickNow());
    // Every frame published since the last poll, oldest first. Bounded, so a
    // source that keeps publishing while the handlers run cannot hold the
    // task side here; a handler that stopped the graph ends it.
    for (std::size_t Round = 0; Round <= kPendingFrames && !Destroying.load() && GraphActive.load();
         ++Round) {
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
    if (PendingCount_.load() > 0 || TimecodeReaderAvailable || HasExternalTransport() ||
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
    Owner->Raise(Owner->OnFrameProgress, FetchedSlot_.Info);
    ProcessFrame();
}

TFrameInfo TOrvexEngine::FetchedFrameInfo() const
{
    return FetchedSlot_.Info;
}

const std::shared_ptr<platform::Frame>& TOrvexEngine::FetchedPicture()
{
    if (!FetchedSlot_.Picture && FetchedSlot_.Decoded) {
        platform::Frame Rgb = FetchedSlot_.Decoded->toFrame(Player->DecodedPictureFormat.load());
        if (Rgb.isNull())
            logWarning(kLog, "a decoded frame could not be converted to RGB");
        else
            FetchedSlot_.Picture = std::make_shared<platform::Frame>(std::move(Rgb));
        // Converted once: the decoder's buffer goes back at once.
        FetchedSlot_.Decoded.reset();
    }
    return FetchedSlot_.Picture;
}

void TOrvexEngine::ProcessFrame()
{
    if (FetchedSlot_.Picture || FetchedSlot_.Decoded) {
        bool MotionShot = false;
        if (Build.MotionDetection && Motion->Detector.Enabled())
            DetectMotion(MotionShot);
        // A motion handler that asked for the frame gets it as one burst shot.
        if (MotionShot)
            CaptureFrame(Settings.BurstType, std::string(), true, false);
        if (CaptureRequest_.load()) {
            const int Dest = CaptureDest_;
            const std::string Name = CaptureFileName_;
            CaptureFrame(Dest, Name, true, true);
        }
        // A frame marked for the burst is always saved, also the last one of
        // a burst, after which BurstMode is already off.
        if (FetchedSlot_.BurstMark) {
            FetchedSlot_.BurstMark = false;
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
    if (!FetchedPicture() || FetchedSlot_.Picture->isNull())
        return false;
    const TFrameInfo Info = FetchedSlot_.Info;
    // With motion detection the stream drew its overlays after the copy:
    // they go on the capture here, before it is scaled.
    std::function<void(platform::Frame&)> Draw;
    if (Build.MotionDetection && !Build.FrameCaptureWithoutOverlay)
        Draw = [&](platform::Frame& Picture) { DrawStreamOverlays(Picture, Info); };
    if (!MakeCaptureCopyInto(*FetchedSlot_.Picture, Settings.FrameCaptureZoomSize, Draw, CaptureStorage_)) {
        Report(true, sev_Error, "cannot copy the frame to capture", e_failed);
        return false;
    }
    const TFrameData Data = MakeFrameData(CaptureStorage_, FetchedSlot_.FrameNumber, FetchedSlot_.TimeStamp);
    bool Success = false;
    std::string Saved;
    if (RaiseEvent) {
        TJpegCaptureSettings Jpeg;
        Jpeg.Quality = Settings.JPEGQuality;
        Jpeg.Performance = static_cast<TJPEGPerformance>(Settings.JPEGPerformance);
        Jpeg.Progressive = Settings.JPEGProgressiveDisplay;
        const TCaptureSaveResult Result =
            SaveFrameCapture(CaptureStorage_, static_cast<TFrameCaptureDest>(Dest), FileName,
                             AutoNameSettings(), Jpeg, ReportFunction());
        Success = Result.Success;
        Saved = Result.FileName;
        if (Success && !Saved.empty())
            (Request ? LastCaptureFile_ : LastBurstFile_) = Saved;
        Owner->Raise(Owner->OnFrameCaptureCompleted, Data, Dest, Saved, Success);
    }
    // A request is served once, whether or not its file could be written.
    if (Request)
        CaptureRequest_ = false;
    return Success;
}

bool TOrvexEngine::CaptureFrameTo(int Dest, const std::string& FileName)
{
    if (Dest < fc_TBitmap || Dest > fc_JpegFile)
        return false;
    if (Build.FrameGrabber == fg_Disabled || !GraphActive.load() || CaptureRequest_.load())
        return false;
    CaptureDest_ = Dest;
    CaptureFileName_ = FileName;
    CaptureRequest_ = true;
    // A paused graph delivers no next frame: the frame shown is captured.
    if (GraphState.load() == 1 && (FetchedSlot_.Picture || FetchedSlot_.Decoded))
        CaptureFrame(Dest, FileName, true, true);
    return true;
}

} // namespace quorvid::orvex
