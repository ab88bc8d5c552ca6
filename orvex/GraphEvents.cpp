// What the running graph tells the engine, and what the engine makes of it:
// the graph's events are read on the GUI thread and turned into flags; task 4
// turns the flags into the component's events in a fixed order. Beside them:
// the free-space poll of a recording, and the player's seeking and stepping.
//
// Flags are atomics taken with exchange: the reader and task 4 may run on two
// threads (thread mode), and a flag set again between a test and a clear
// must not be lost.

#include "orvex/GraphEvents.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/Player.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/DiskHelpers.h"
#include "platform/base/MonotonicClock.h"

namespace quorvid::orvex {

// --- seeking and stepping arithmetic -------------------------------------------------

std::optional<std::int64_t> ClampSeekTime(std::int64_t Time, std::int64_t ClipDuration,
                                          std::int64_t FrameDuration)
{
    if (FrameDuration <= 0)
        return std::nullopt;
    const std::int64_t LastFrame = ClipDuration - FrameDuration;
    if (Time >= LastFrame)
        Time = LastFrame;
    return std::max<std::int64_t>(Time, 0);
}

std::int64_t FrameStartTime(std::int64_t FrameNumber, std::int64_t FrameDuration)
{
    return (std::max<std::int64_t>(FrameNumber, 1) - 1) * std::max<std::int64_t>(FrameDuration, 0);
}

std::int64_t RoundToFrame(std::int64_t Position, std::int64_t FrameDuration)
{
    if (FrameDuration <= 0)
        return Position;
    return std::llround(double(Position) / double(FrameDuration)) * FrameDuration;
}

std::int64_t SteppingAdvance(std::int64_t ElapsedMs, double Speed)
{
    if (ElapsedMs <= 0 || !std::isfinite(Speed) || Speed <= 0)
        return 0;
    return std::llround(double(ElapsedMs) * 10000.0 * Speed);
}

std::int64_t SteppingStart(std::int64_t Position, std::int64_t ClipDuration, std::int64_t FrameDuration,
                           bool Backwards)
{
    const std::int64_t Rounded = RoundToFrame(Position, FrameDuration);
    const std::int64_t LastFrame = std::max<std::int64_t>(ClipDuration - FrameDuration, 0);
    if (Backwards && Rounded <= 0)
        return LastFrame;
    if (!Backwards && Rounded >= LastFrame)
        return 0;
    return std::clamp<std::int64_t>(Rounded, 0, LastFrame);
}

TStepOutcome StepOnce(TStepState& State, std::int64_t ElapsedMs, double Speed, std::int64_t ClipDuration,
                      std::int64_t FrameDuration, bool Backwards)
{
    State.Advance += SteppingAdvance(ElapsedMs, Speed);
    if (FrameDuration <= 0 || State.Advance < FrameDuration)
        return TStepOutcome::Wait;
    if (Backwards) {
        State.Position -= State.Advance;
        State.Advance = 0;
        if (State.Position <= 0) {
            State.Position = 0;
            return TStepOutcome::ReachedStart;
        }
        return TStepOutcome::Seek;
    }
    State.Position += State.Advance;
    State.Advance = 0;
    if (State.Position >= ClipDuration)
        return TStepOutcome::ReachedEnd;
    return TStepOutcome::Seek;
}

// --- reading the graph's events (GUI thread) -------------------------------------------

std::vector<media::GraphEvent> TOrvexEngine::TakeGraphEvents()
{
    if (!FilterGraph)
        return {};
    return FilterGraph->takeEvents();
}

void TOrvexEngine::ProcessGraphEvents()
{
    if (Destroying.load())
        return;
    // The first abort of a recording ends it; the errors that follow from
    // it (the source's "internal data stream error") say nothing new.
    bool RecordingEnded = false;
    for (const media::GraphEvent& Event : TakeGraphEvents()) {
        WriteLog('\0', kLogPurple,
                 std::string("graph event ") + media::GraphEventName(Event.code) + " from " + Event.source +
                     (Event.text.empty() ? "" : ": " + Event.text));
        switch (Event.code) {
        case media::GraphEventCode::Complete:
            GraphCompleted = true;
            EventEndOfStream = true;
            PostTask(tc_GraphEventFlags);
            break;
        case media::GraphEventCode::ErrorAbort: {
            const int State = EngineState.load();
            const bool Writing = (State == es_Recording || State == es_Reencoding) && GraphActive.load();
            if (RecordingEnded || (Writing && EventDiskFull.load()))
                break;
            if (!Writing) {
                Report(true, sev_Error, "graph error: " + Event.text, e_graph_error);
                // A clip that fails while playing (a file cut short under
                // it) ends there, as at its end.
                if (State == es_Player && !RecordingEnded) {
                    RecordingEnded = true;
                    EventEndOfStream = true;
                    PostTask(tc_GraphEventFlags);
                }
                break;
            }
            RecordingEnded = true;
            // A write that found no room, or a folder already below the line,
            // is a full disk: the recording ends and says so. Anything else
            // ends it as failed, since the graph cannot go on writing.
            const auto Space =
                CheckFreeSpace(std::filesystem::path(WriterFileName).parent_path(), FreeBytesProbe);
            if (Event.diskFull || WriterFileName.empty() || Space.State == TFreeSpace::Low) {
                EventDiskFull = true;
            } else {
                Report(true, sev_Error, "graph error: " + Event.text, e_graph_error);
                RecordingAborted = true;
                ActivationState = as_None;
                EventEndOfStream = false;
                PostTask(tc_StopGraph);
                break;
            }
            PostTask(tc_GraphEventFlags);
            break;
        }
        case media::GraphEventCode::DeviceInUse:
            Report(true, sev_Error, Event.source + " is already in use", e_device_in_use_in_another_graph);
            break;
        case media::GraphEventCode::DeviceLost:
            // Only a graph that runs loses its device; a stopped one has none.
            if (GraphActive.load()) {
                EventDeviceLost = true;
                PostTask(tc_GraphEventFlags);
            }
            break;
        case media::GraphEventCode::VideoSizeChanged:
            RefreshDisplayWindows();
            break;
        case media::GraphEventCode::BufferingStarted:
            EventBufferingStarted = true;
            PostTask(tc_GraphEventFlags);
            break;
        case media::GraphEventCode::BufferingEnded:
            PlayerLoadStatus = false;
            EventBufferingEnded = true;
            PostTask(tc_GraphEventFlags);
            break;
        case media::GraphEventCode::StreamControlStarted:
            // The log line above carries the cookie; nothing else follows.
            break;
        case media::GraphEventCode::StreamControlStopped:
            EventStreamControlStopped = true;
            PostTask(tc_GraphEventFlags);
            break;
        }
    }
}

bool TOrvexEngine::SetStreamRunning(const TPinRef& Pin, const std::string& Name, bool Run)
{
    if (!Pin || !Pin->supportsStreamControl()) {
        Report(true, sev_Error, "no stream control on " + Name + " pin", e_no_stream_control);
        return false;
    }
    return Pin->setStreamRunning(Run);
}

bool TOrvexEngine::SetStreamWindow(const TPinRef& Pin, const std::string& Name, int StopCookie,
                                   int StartCookie, std::int64_t StopTime, std::int64_t StartTime)
{
    if (!Pin || !Pin->supportsStreamControl()) {
        Report(true, sev_Error, "no stream control on " + Name + " pin", e_no_stream_control);
        return false;
    }
    // A stop at or before the start would hold the stream for good without
    // ever reporting it, and so would a window already over: the caller
    // would wait for a cookie that never comes.
    if (StartTime < 0 || StopTime <= StartTime) {
        Report(true, sev_Error,
               "stream window on " + Name + " pin from " + std::to_string(StartTime) + " to " +
                   std::to_string(StopTime) + " is empty",
               e_value_out_of_range);
        return false;
    }
    if (FilterGraph && FilterGraph->state() == media::GraphState::Running) {
        const auto Now = FilterGraph->streamTime();
        if (Now && StopTime <= *Now) {
            Report(true, sev_Error,
                   "stream window on " + Name + " pin ends at " + std::to_string(StopTime) +
                       ", before the stream time " + std::to_string(*Now),
                   e_value_out_of_range);
            return false;
        }
    }
    return Pin->setStreamWindow(StartTime, StopTime, StartCookie, StopCookie, true);
}

// --- flags to events (task 4) ------------------------------------------------------------

void TOrvexEngine::HandleGraphEventFlags()
{
    if (Destroying.load())
        return;
    if (EventDeviceLost.exchange(false))
        PostTask(tc_DeviceLost);
    if (EventStreamControlStopped.exchange(false))
        EventEndOfStream = true;
    if (EventDiskFull.exchange(false)) {
        RecordingStoppedByDiskFull = true;
        // Told before the stop's own events (a recording's completion), so a
        // host knows why the recording ended when its completion arrives.
        PostEvent(TOrvexEvent::OnDiskFull);
        // The stop ends the streams first, so whatever still fits is
        // finished before the graph goes.
        if (FilterGraph)
            PostTask(tc_StopGraph);
        EventEndOfStream = false;
    }
    if (EventBufferingStarted.exchange(false) && RaisePlayerBufferingData)
        RaisePlayerBufferingData(true);
    if (EventBufferingEnded.exchange(false) && RaisePlayerBufferingData)
        RaisePlayerBufferingData(false);
    if (!EventEndOfStream.exchange(false))
        return;
    switch (EngineState.load()) {
    case es_Reencoding:
        ReencodingComplete = true;
        PostTask(tc_StopGraph);
        break;
    case es_Player:
        PlayerEndReached = true;
        SteppingActive = false;
        PlayerPause();
        if (RaisePlayerEndOfStream)
            RaisePlayerEndOfStream();
        break;
    case es_Preview:
    case es_Recording:
        // Sources the engine feeds end by themselves; only a file of images
        // played over and over goes on (bitmaps and files end even then).
        if (Settings.VideoSource == vs_VideoCaptureDevice)
            break;
        if (Settings.VideoSource == vs_VideoFromImages && Settings.VideoFromImages_RepeatIndefinitely)
            break;
        StopGraph();
        if (RaisePlayerEndOfStream)
            RaisePlayerEndOfStream();
        break;
    default:
        break;
    }
}

// --- free space while recording (poll) ---------------------------------------------------

void TOrvexEngine::PollFreeSpace(std::int64_t NowMs)
{
    // WriterFileName is set before the state becomes "recording" and not
    // changed while it is, so the poll may read it on the worker's thread.
    if (EngineState.load() != es_Recording || !GraphActive.load() || EventDiskFull.load())
        return;
    if (NowMs - LastFreeSpacePollMs_ < kFreeSpacePollMs)
        return;
    LastFreeSpacePollMs_ = NowMs;
    const std::filesystem::path Folder = std::filesystem::path(WriterFileName).parent_path();
    const auto Space = CheckFreeSpace(Folder, FreeBytesProbe);
    if (Space.State != TFreeSpace::Low)
        return;
    Trace("free space below the line: " + std::to_string(Space.FreeBytes) + " bytes in " + Folder.string());
    EventDiskFull = true;
    PostTask(tc_GraphEventFlags);
}

// --- seeking and stepped playback (player) -------------------------------------------------

bool TOrvexEngine::SeekPlayerTime(std::int64_t Time)
{
    if (EngineState.load() != es_Player || !FilterGraph) {
        Report(true, sev_Warning, "seeking needs the player", w_not_playing);
        return false;
    }
    if (Settings.NetworkStreaming != ns_Disabled) {
        Report(true, sev_Error, "no seeking during network streaming",
               e_not_allowed_during_network_streaming);
        return false;
    }
    const auto Target = ClampSeekTime(Time, PlayerClipDuration, PlayerFrameDuration);
    if (!Target) {
        Report(true, sev_Error, "the clip has no frame duration to seek by", e_failed);
        return false;
    }
    if (!FilterGraph->canSeek()) {
        Report(true, sev_Error, "the clip cannot be positioned", e_failed);
        return false;
    }
    PlayerPosition = *Target;
    return ShowPlayerPosition(*Target);
}

bool TOrvexEngine::SeekPlayerFrame(std::int64_t FrameNumber)
{
    if (!FilterGraph || !GraphActive.load()) {
        Report(true, sev_Warning, "seeking needs an open clip", w_not_playing);
        return false;
    }
    return SeekPlayerTime(FrameStartTime(FrameNumber, PlayerFrameDuration));
}

bool TOrvexEngine::StepPlayback(bool Start)
{
    if (EngineState.load() != es_Player || !FilterGraph) {
        Report(true, sev_Warning, "stepped playback needs the player", w_not_playing);
        return false;
    }
    if (PlayerFrameDuration <= 0) {
        Report(true, sev_Error, "the clip has no frame duration to step by", e_failed);
        return false;
    }
    const std::int64_t Now = SteppingClock ? SteppingClock() : platform::monotonicMs();
    if (Start) {
        if (FilterGraph->state() != media::GraphState::Paused && !ChangeGraphState(1))
            return false;
        // Inside a reverse segment the graph's position is not the frame's
        // start; the position last shown is.
        const std::int64_t Current = !Player->ReverseSegment && FilterGraph->position()
                                         ? *FilterGraph->position() - Player->FirstFrameTime
                                         : PlayerPosition;
        StepPosition_ = SteppingStart(Current, PlayerClipDuration, PlayerFrameDuration, SteppingBackwards);
        StepAdvance_ = 0;
        LastStepTick_ = Now;
        SteppingActive = true;
        PlayerPosition = StepPosition_;
        // Backwards where the demuxer plays in reverse: one segment, then
        // steps. Fast play skips frames, which a seek does without decoding them.
        if (SteppingBackwards && !SteppingFrameStep && !SteppingFast && StartReversePlayback(StepPosition_))
            return true;
        // Frame steps go on from the frame shown; only a wrap (or a reverse
        // segment, which would step the wrong way) moves first.
        if (SteppingFrameStep && !Player->ReverseSegment &&
            StepPosition_ == RoundToFrame(Current, PlayerFrameDuration))
            return true;
        if (!ShowPlayerPosition(StepPosition_)) {
            SteppingActive = false;
            return false;
        }
        return true;
    }
    if (!SteppingActive.load())
        return false;
    const std::int64_t Elapsed = Now - LastStepTick_;
    LastStepTick_ = Now;
    const double Speed = SteppingFast ? PlayerFastSeekSpeedRatio : PlayerSpeedRatio;
    if (SteppingFrameStep && !SteppingBackwards) {
        const std::int64_t Position =
            FilterGraph->position() ? *FilterGraph->position() - Player->FirstFrameTime : PlayerPosition;
        if (Position < PlayerClipDuration - PlayerFrameDuration && FilterGraph->step(1))
            return true;
        if (Position < PlayerClipDuration - PlayerFrameDuration)
            SteppingFrameStep = false; // no sink takes steps: step by positioning
        else {
            SteppingActive = false;
            EventEndOfStream = true;
            PostTask(tc_GraphEventFlags);
            return true;
        }
    }
    TStepState State{StepPosition_, StepAdvance_};
    const TStepOutcome Outcome =
        StepOnce(State, Elapsed, Speed, PlayerClipDuration, PlayerFrameDuration, SteppingBackwards);
    StepPosition_ = State.Position;
    StepAdvance_ = State.Advance;
    switch (Outcome) {
    case TStepOutcome::Wait:
        return true;
    case TStepOutcome::ReachedStart:
        SteppingActive = false;
        // Backwards in a reverse segment the last frames are stepped through
        // too, not jumped over by a seek.
        if (SteppingBackwards && Player->ReverseSegment) {
            const std::int64_t From = RoundToFrame(PlayerPosition, PlayerFrameDuration) / PlayerFrameDuration;
            if (From <= 0 || StepReversePlayback(From, 0)) {
                PlayerPosition = 0;
                return true;
            }
        }
        {
            // A step that already shows the first frame is not shown twice.
            const bool FirstShown = PlayerPosition < PlayerFrameDuration * 3 / 4;
            PlayerPosition = 0;
            return FirstShown || ShowPlayerPosition(0);
        }
    case TStepOutcome::ReachedEnd:
        SteppingActive = false;
        EventEndOfStream = true;
        PostTask(tc_GraphEventFlags);
        return true;
    case TStepOutcome::Seek:
        break;
    }
    if (SteppingBackwards && Player->ReverseSegment) {
        const std::int64_t From = RoundToFrame(PlayerPosition, PlayerFrameDuration) / PlayerFrameDuration;
        const std::int64_t To = RoundToFrame(StepPosition_, PlayerFrameDuration) / PlayerFrameDuration;
        if (To >= From)
            return true; // not yet a whole frame further back
        if (StepReversePlayback(From - To, StepPosition_)) {
            PlayerPosition = StepPosition_;
            return true;
        }
    }
    PlayerPosition = StepPosition_;
    return ShowPlayerPosition(StepPosition_);
}

void TOrvexEngine::SteppedPlaybackStep()
{
    StepPlayback(true);
}

} // namespace quorvid::orvex
