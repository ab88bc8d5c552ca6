// The player: a graph built from a clip (PlayerFileName), with the
// component's transform, frame grabber and display spliced into its video
// path, its seeking set-up and speed, the starts of stepped playback and the
// public controls. The stepping clock itself lives in GraphEvents.cpp.
//
// Everything here runs on the GUI thread (the task worker's timer in the
// program's mode); the grabber's frames arrive on a streaming thread through
// the frame pipeline.
//
// Positions: frame n (0-based) of a clip sits at the first frame's stream
// time + n frame durations. A seek aims at the exact start of the frame it
// wants, from the clip's frame rate as a fraction: frame durations in 100 ns
// are rounded (1/30 s is not a whole number of them), and a target past a
// clip's last frame start may find nothing to show in some demuxers.

#include "orvex/OrvexEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <QSlider>

#include "orvex/AsfOutput.h"
#include "orvex/Dialogs.h"
#include "orvex/Displays.h"
#include "orvex/FramePipeline.h"
#include "orvex/GraphEvents.h"
#include "orvex/Orvex.h"
#include "orvex/Player.h"
#include "orvex/devices/NameTables.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Reports.h"
#include "orvex/runtime/RuntimeSyncManager.h"
#include "orvex/runtime/Startup.h"
#include "platform/base/MonotonicClock.h"

namespace quorvid::orvex {

namespace {

// 1/24 s: the frame of a clip that tells no frame rate.
constexpr std::int64_t kDefaultFrameDuration = 416666;
// A backward step's frame: one decode, or a whole group of pictures when the
// step enters the previous one.
constexpr std::int64_t kReverseStepWaitMs = 2000;
// How often a step waiting for its frame asks whether the decoder's side gave
// the segment up.
constexpr std::int64_t kReverseRefusalCheckMs = 10;
// What a reverse segment's decoder may hold: a group of pictures of at most
// this many frames, in at most this many bytes.
constexpr double kLongestGroupOfPictures = 250;
constexpr double kReverseDecodeBytes = 1024.0 * 1024.0 * 1024.0;
// The speeds a graph is asked for; beyond them the clip only stutters.
constexpr double kMinimumRate = 1.0 / 64.0;
constexpr double kMaximumRate = 64.0;

int DVLowres(int PlayerDVSize)
{
    switch (PlayerDVSize) {
    case 1: // dvHalf
        return 1;
    case 2: // dvQuarter
    case 3: // dvDC: the quarter picture, the smallest the decoder makes, halved once more behind it
        return 2;
    default:
        return 0;
    }
}

} // namespace

void TPlayerStateDeleter::operator()(TPlayerState* State) const
{
    delete State;
}

std::unique_ptr<TPlayerState, TPlayerStateDeleter> NewPlayerState()
{
    return std::unique_ptr<TPlayerState, TPlayerStateDeleter>(new TPlayerState);
}

// --- opening a clip (task 13) ---------------------------------------------------------

bool TOrvexEngine::OpenPlayer()
{
    return OpenPlayerClip();
}

bool TOrvexEngine::OpenPlayerClip()
{
    std::optional<TBusyCursor> Busy;
    Busy.emplace(*this);
    // Whatever played before goes first: the clip gets a graph of its own.
    if (FilterGraph || EngineState.load() != es_Idle)
        ClearGraph(true);
    Player->FrameCount = 0;
    Player->Duration = 0;
    Player->FrameDuration = kDefaultFrameDuration;
    Player->FrameStepInterval = 0;
    Player->CanSeekAbsolute = true;
    Player->AudioState = 0;
    Player->AudioCodecName = Player->VideoCodecName = "none";
    Player->GrabberBindFailed = false;
    Player->DVDataGrabberInserted = false;
    Player->RateFailed = false;
    Player->AppliedRate = 1.0;
    Player->RateNumerator = 0;
    Player->RateDenominator = 1;
    Player->FirstFrameTime = 0;
    PlayerPosition = 0;
    Player->RequestedFrame = 1;
    SteppingActive = false;
    PlayerEndReached = false;
    Player->FirstFrame.reset();
    Player->Source.reset();
    Player->PlaysInReverse = false;
    Player->ReverseSegment = false;
    Player->DecodedPictureFormat = platform::PixelFormat::Invalid;
    Player->DecodedFrames = 0;
    EngineState = es_Player;
    ApplyWorkerInterval();

    const std::string FileName = Surface.PlayerFileName;
    bool Result = false;
    [&] {
        if (!CheckBuildOptions(false) || !CreateFilterGraph())
            return;
        TPinRef AudioOut;
        TPinRef VideoOut;
        if (!RenderPlayerFile(FileName, Surface.PlayerAudioRendering && IsPlayerStreaming(), AudioOut,
                              VideoOut))
            return;
        Player->OpenedClipFileName = FileName;
        // The DC size is an eighth of the picture each way: the decoder's
        // quarter picture, scaled to half behind it.
        if (VideoOut && Surface.PlayerDVSize == 3 && media::UsesDecoder(Player->Source, "avdec_dvvideo")) {
            const media::PlayerVideoInfo Quarter = media::ReadPlayerVideoInfo(VideoOut);
            std::string Error;
            const TFilterRef Halve = FilterGraph->addFilter(
                "capsfilter", RandomName("DC Size"),
                {{"caps", "video/x-raw,width=(int)" + std::to_string(std::max(Quarter.width / 2, 1)) +
                              ",height=(int)" + std::to_string(std::max(Quarter.height / 2, 1))}},
                &Error);
            const TPinRef Input = Halve ? FirstFreePin(Halve, PinDirection::Input) : nullptr;
            if (Report(Quarter.width <= 0 || !Input || !ConnectPins(VideoOut, Input), sev_Error,
                       "cannot show the DV clip at its DC size" + (Error.empty() ? "" : ": " + Error),
                       e_failed_to_render_file))
                return;
            VideoOut = FirstFreePin(Halve, PinDirection::Output);
        }
        if (!VideoOut) {
            Build.FrameGrabber = fg_Disabled;
        } else {
            InsertThirdPartyFilter(tpf_VideoSource, VideoOut);
            InsertThirdPartyFilter(tpf_VideoCapture, VideoOut);
            if (!InsertLocalTransforms(VideoOut))
                return;
            if (Build.FrameGrabber != fg_Disabled) {
                if (!InsertGrabber(VideoOut, GRB_RGB, nullptr, slot_FrameGrabber, Build.GrabberRGBFormat)) {
                    Build.FrameGrabber = fg_Disabled;
                    Player->GrabberBindFailed = true;
                }
                Report(
                    Build.FrameGrabber == fg_Disabled, sev_Error,
                    "failed to bind the frame grabber, it is probable that the current decompressor does not "
                    "accept uncompressed RGB, you install another decompressor and use the PlayerForcedCodec "
                    "property if necessary.",
                    e_failed_to_bind_frame_grabber);
            }
            const TPinRef AfterGrabber = VideoOut;
            if (IsPlayerStreaming()) {
                // The stream carries the sound the clip plays.
                Build.AudioRecording = Player->AudioState == 2 && Surface.PlayerAudioRendering;
                if (!InsertPlayerStreamingWriter(true, VideoOut))
                    return;
                if (Build.AudioRecording && ASFWriterInputFree(media::MEDIATYPE_Audio) &&
                    (!AudioOut ||
                     !ConnectToWriterInput(true, AudioOut, media::MEDIATYPE_Audio, AsfOutput->WriterFilter)))
                    return;
            }
            InsertThirdPartyFilter(tpf_VideoPreview, VideoOut);
            // The grabber may let the decoder's frames through (the converter
            // in front of it then passes them on untouched) where only the
            // display follows it and it hands over 24- or 32-bit frames: a
            // capture converts the one frame it takes to exactly that.
            const int Format = Build.GrabberRGBFormat;
            if (Build.FrameGrabber != fg_Disabled && !Build.MotionDetection && VideoOut == AfterGrabber &&
                !IsPlayerStreaming() && Settings.SampleCapture_Video != sc_AfterOnDraw &&
                (Format == fgf_Default || Format == fgf_RGB24 || Format == fgf_RGB32))
                Player->DecodedPictureFormat =
                    Format == fgf_RGB32 ? platform::PixelFormat::BGRA32 : platform::PixelFormat::BGR24;
            if (Displays().ChooseRenderer() == vr_None || !InsertVideoDisplay(VideoOut)) {
                // The clip plays on the clock even where nothing shows it.
                std::string Error;
                TFilterRef Renderer = FilterGraph->addFilter("fakesink", RandomName("Null Renderer"),
                                                             {{"sync", "true"}}, &Error);
                const TPinRef Input = Renderer ? FirstFreePin(Renderer, PinDirection::Input) : nullptr;
                if (Report(!Input || !ConnectPins(VideoOut, Input), sev_Error,
                           "no renderer for the clip's video" + (Error.empty() ? "" : ": " + Error),
                           e_failed))
                    return;
            }
            Player->FirstFrame = std::make_unique<media::FirstFrameWatch>(Player->Source->findPin("Video"));
        }
        media::SpreadColourConversion(*FilterGraph);
        SyncGrabberDecoding();
        PlayerEndReached = false;
        if (!QueryGraphInterfaces(true, false))
            return;
        ResetFrameSlots();
        ResetRunCounters();
        // The first picture is decoded before the open counts: a clip that
        // cannot give one within the time-out cannot be played.
        if (!ChangeGraphState(1, "ppg"))
            return;
        if (Player->FirstFrame)
            Player->FirstFrameTime = Player->FirstFrame->firstFrameTime().value_or(0);
        SetupPlayerSeeking();
        IdentifyPlayerCodecs();
        // Backward steps wait for each frame at the grabber: without one
        // the clip steps by seeking.
        Player->PlaysInReverse =
            Player->FirstFrame && Build.FrameGrabber != fg_Disabled && media::PlaysInReverse(Player->Source);
        // Backwards the decoder holds a whole group of pictures decoded, for
        // H.264 up to x264's default 250 frames: beyond about 1080p that
        // would be gigabytes, so such clips step back by seeking.
        if (Player->PlaysInReverse && media::UsesDecoder(Player->Source, "avdec_h264")) {
            const media::PlayerVideoInfo Picture =
                media::ReadPlayerVideoInfo(Player->Source->findPin("Video"));
            Player->PlaysInReverse =
                double(Picture.width) * double(Picture.height) * 1.5 * kLongestGroupOfPictures <=
                kReverseDecodeBytes;
        }
        if (HandOverFrame())
            FrameProgress();
        if (QSlider* Bar = Surface.PlayerTrackBar.data()) {
            QObject::disconnect(Player->TrackBarConnection);
            Player->MovingTrackBar = true;
            Bar->setMinimum(1);
            Bar->setSingleStep(1);
            Bar->setPageStep(1);
            // A clip that tells no length still has its one frame: the bar
            // never ends below where it starts.
            Bar->setMaximum(int(std::clamp<std::int64_t>(Player->FrameCount, 1, INT32_MAX)));
            Bar->setValue(1);
            Player->MovingTrackBar = false;
            Player->LastTrackBarFrame = 1;
            Player->TrackBarConnection =
                QObject::connect(Bar, &QSlider::valueChanged, Owner, [this](int Value) {
                    // Only a user's move of a paused clip seeks; the engine's own
                    // moves and repeats of the last position do not.
                    if (Player->MovingTrackBar || EngineState.load() != es_Player || GraphState.load() != 1 ||
                        Settings.NetworkStreaming != ns_Disabled || Value == Player->LastTrackBarFrame)
                        return;
                    Player->LastTrackBarFrame = Value;
                    Player->RequestedFrame = Value;
                    PostTask(tc_PlayerSeekRequested);
                });
        }
        ActivationState = IsSynchronized() && Settings.Synchronized ? as_WaitingForSyncStart : as_Go;
        Result = true;
    }();
    if (!Result) {
        Report(true, sev_Error, "cannot play " + FileName, e_failed_to_render_file);
        LogGraphTree();
        ClearGraph(true);
        Player->Source.reset();
        Player->FirstFrame.reset();
        Player->FrameCount = 0;
    }
    Busy.reset();
    int Go = as_Go;
    if (Result && ActivationState.compare_exchange_strong(Go, as_Activating)) {
        ActivateGraph();
        if (ActivationState.load() != as_Running) {
            Report(true, sev_Error, "cannot play " + FileName, e_failed_to_render_file);
            ClearGraph(true);
            Player->FrameCount = 0;
            return false;
        }
    }
    return Result;
}

bool TOrvexEngine::RenderPlayerFile(const std::string& FileName, bool AudioThroughTee, TPinRef& AudioOut,
                                    TPinRef& VideoOut)
{
    AudioOut.reset();
    VideoOut.reset();
    media::PlayerDecodeRules Rules;
    const std::string& Forced = Surface.PlayerForcedCodec;
    if (!Forced.empty()) {
        // A decoder is named by its factory; class identifiers name nothing here.
        if (Forced.front() == '{' || !media::IsDecoderFactory(Forced))
            Report(true, sev_Error, "player codec not found", e_failed_to_bind_codec);
        else
            Rules.forcedDecoder = Forced;
    }
    Rules.dvLowres = DVLowres(Surface.PlayerDVSize);
    std::string Error;
    Player->Source =
        media::RenderPlayerClip(*FilterGraph, FileName, "Source", Rules, &Error, kPlayerPrerollTimeoutMs);
    if (!Player->Source) {
        Report(true, sev_LogOnly, "cannot render file: " + Error, e_failed_to_render_file);
        return false;
    }
    VideoSourceFilter = Player->Source;
    VideoOut = Player->Source->findPin("Video");
    AudioOut = Player->Source->findPin("Audio");
    if (!AudioOut) {
        Player->AudioState = 1;
        return true;
    }
    Player->AudioState = 2;
    if (!Surface.PlayerAudioRendering) {
        TPinRef Pin = AudioOut;
        return InsertNullRenderer(Pin);
    }
    TPinRef Pin = AudioOut;
    TFilterRef StreamTee;
    if (AudioThroughTee) {
        // The player's stream takes the sound from a tee beside the renderer:
        // AudioOut becomes the tee's output the writer will take.
        if (!InsertFilterInline(media::GuidToText(media::CLSID_InfTee), RandomName("Inf Tee Vid"), Pin,
                                nullptr, StreamTee))
            return false;
    }
    // Where no sound output exists the automatic sink plays into a clocked
    // fake one. (scaletempo would keep the pitch at other speeds, but behind
    // it GStreamer 1.22 ends a sped-up clip only at its normal-speed length.)
    for (const char* Kind : {"audioconvert", "audioresample", "autoaudiosink"}) {
        std::string AddError;
        TFilterRef Next =
            FilterGraph->addFilter(Kind, RandomName(std::string("Audio ") + Kind), {}, &AddError);
        const TPinRef Input = Next ? FirstFreePin(Next, PinDirection::Input) : nullptr;
        if (!Input || !ConnectPins(Pin, Input)) {
            Report(true, sev_Error,
                   std::string("cannot render the clip's sound (") + Kind + ")" +
                       (AddError.empty() ? "" : ": " + AddError),
                   e_failed_to_render_file);
            return false;
        }
        Pin = FirstFreePin(Next, PinDirection::Output);
    }
    if (StreamTee) {
        AudioOut = FirstFreePin(StreamTee, PinDirection::Output);
        return AudioOut != nullptr;
    }
    return true;
}

// --- seeking set-up and speed -----------------------------------------------------------

bool TOrvexEngine::SetupPlayerSeeking()
{
    if (!FilterGraph)
        return false;
    const TPinRef Video = Player->Source ? Player->Source->findPin("Video") : nullptr;
    const media::PlayerVideoInfo Info = media::ReadPlayerVideoInfo(Video);
    Player->CanSeekAbsolute = FilterGraph->canSeek() || !Video;
    Player->Duration = std::max<std::int64_t>(FilterGraph->duration().value_or(0), 0);
    Player->FrameCount = Info.frameCount;
    Player->RateNumerator = Info.rateNumerator;
    Player->RateDenominator = Info.rateDenominator;
    if (Info.rateNumerator > 0)
        Player->FrameDuration = std::llround(1e7 * double(Info.rateDenominator) / double(Info.rateNumerator));
    else if (Player->FrameCount > 0 && Player->Duration > 0)
        Player->FrameDuration = std::llround(double(Player->Duration) / double(Player->FrameCount));
    else
        Player->FrameDuration = kDefaultFrameDuration;
    Player->FrameDuration = std::max<std::int64_t>(Player->FrameDuration, 1);
    if (Player->FrameCount == 0 && Player->Duration > 0)
        Player->FrameCount = std::llround(double(Player->Duration) / double(Player->FrameDuration));
    // A picture is one frame that stays shown.
    if (Player->FrameCount == 0 && Video)
        Player->FrameCount = 1;
    if (Player->Duration <= 0)
        Player->Duration = Player->FrameCount * Player->FrameDuration;
    PlayerFrameDuration = Player->FrameDuration;
    PlayerClipDuration = Player->FrameCount * Player->FrameDuration;
    PlayerSpeedRatio = Surface.PlayerSpeedRatio;
    PlayerFastSeekSpeedRatio = Surface.PlayerFastSeekSpeedRatio;
    ApplyPlayerRate(1.0);
    return true;
}

void TOrvexEngine::ApplyPlayerRate(double Rate)
{
    if (!FilterGraph || EngineState.load() != es_Player)
        return;
    if (!std::isfinite(Rate) || Rate <= 0)
        Rate = 1.0;
    Rate = std::clamp(Rate, kMinimumRate, kMaximumRate);
    const std::int64_t Here = FilterGraph->position().value_or(Player->FirstFrameTime);
    const double Current = Player->AppliedRate;
    if (Rate != Current) {
        std::string Error;
        Player->RateFailed = !media::SetPlaybackRate(*FilterGraph, Rate, Here, &Error);
        if (Player->RateFailed)
            Report(true, sev_Warning, "cannot set player speed ratio: " + Error,
                   e_failed_to_set_player_speed_ratio_with_audio);
        else
            Player->AppliedRate = Rate;
    }
    // Frame steps stand in for a speed the graph refused; their pace follows
    // every later speed too.
    Player->FrameStepInterval =
        Player->RateFailed
            ? int(std::max<long long>(1, std::llround(double(Player->FrameDuration) / 10000.0 / Rate)))
            : 0;
}

void TOrvexEngine::SetPlayerSpeedRatio(double Value)
{
    if (!std::isfinite(Value) || Value <= 0 || Value == Surface.PlayerSpeedRatio)
        return;
    Surface.PlayerSpeedRatio = Value;
    PlayerSpeedRatio = Value;
    if (EngineState.load() == es_Player && FilterGraph && GraphState.load() == 2 && !SteppingActive.load()) {
        ChangeGraphState(1, "spsr1");
        RunPlayerGraph("spsr2");
    }
}

bool TOrvexEngine::RunPlayerGraph(const std::string& Tag)
{
    if (!FilterGraph)
        return false;
    // A clip left in a reverse segment would run backwards: it goes on
    // forwards from the frame shown.
    if (Player->ReverseSegment)
        ShowPlayerPosition(PlayerPosition);
    ApplyPlayerRate(Surface.PlayerSpeedRatio);
    if (Player->FrameStepInterval > 0)
        return StartFrameStepping();
    return ChangeGraphState(2, Tag);
}

// --- activation and the controls ------------------------------------------------------

bool TOrvexEngine::ActivatePlayer()
{
    if (!FilterGraph)
        return false;
    if (!Surface.AutoStartPlayer) {
        // Stays on its first picture, which the open prerolled.
        return GraphState.load() == 1 || ChangeGraphState(1, "ppg");
    }
    return RunPlayerGraph("bldpla2b");
}

void TOrvexEngine::RunPlayerNow()
{
    if (Report(EngineState.load() != es_Player || !FilterGraph, sev_LogOnly, "no clip opened", w_not_playing))
        return;
    if (GraphState.load() == 2 && !SteppingActive.load())
        return;
    SteppingActive = false;
    const std::int64_t Here = Player->ReverseSegment
                                  ? PlayerPosition
                                  : FilterGraph->position().value_or(0) - Player->FirstFrameTime;
    if (PlayerEndReached.load() || Here >= PlayerClipDuration - Player->FrameDuration) {
        PlayerEndReached = false;
        SeekPlayerTime(0);
    }
    RunPlayerGraph("rp");
}

void TOrvexEngine::PausePlayerNow()
{
    if (Report(EngineState.load() != es_Player || !FilterGraph, sev_LogOnly, "not playing", w_not_playing))
        return;
    SteppingActive = false;
    if (GraphState.load() != 1)
        ChangeGraphState(1, "pp");
    // Inside a reverse segment the stepping's own position is the frame shown.
    if (const auto Here = FilterGraph->position(); Here && !Player->ReverseSegment)
        PlayerPosition = std::max<std::int64_t>(*Here - Player->FirstFrameTime, 0);
    if (HandOverFrame())
        FrameProgress();
}

bool TOrvexEngine::SeekPlayerToFrame(std::int64_t FrameNumber)
{
    if (EngineState.load() != es_Player || !FilterGraph)
        return false;
    FrameNumber = std::clamp<std::int64_t>(FrameNumber, 1, std::max<std::int64_t>(Player->FrameCount, 1));
    return SeekPlayerTime(FrameStartTime(FrameNumber, Player->FrameDuration));
}

bool TOrvexEngine::SeekPlayerToTime(std::int64_t Time)
{
    if (EngineState.load() != es_Player || !FilterGraph)
        return false;
    return SeekPlayerTime(Time);
}

bool TOrvexEngine::ShowPlayerPosition(std::int64_t Position)
{
    if (!FilterGraph)
        return false;
    // The frame not taken yet goes first, so the one the seek shows is the
    // one handed over after it.
    HandOverFrame();
    // The frame meant (a position a quarter of a frame short of the next
    // still means this one), aimed at its exact start: asfdemux shows nothing
    // for a target even 100 ns into a clip's last frame.
    const std::int64_t Frame =
        std::max<std::int64_t>(Position + Player->FrameDuration / 4, 0) / Player->FrameDuration;
    const std::int64_t Start =
        Player->RateNumerator > 0
            ? std::int64_t(std::ceil(double(Frame) * 1e7 * double(Player->RateDenominator) /
                                     double(Player->RateNumerator)))
            : Frame * Player->FrameDuration;
    std::string Error;
    const bool Done =
        FilterGraph->setPosition(Player->FirstFrameTime + Start, &Error, kPlayerPrerollTimeoutMs);
    // A seek plays forwards again, whatever segment it replaced.
    Player->ReverseSegment = false;
    if (!Done)
        Report(true, sev_Error, "seek failed: " + Error, e_failed);
    if (HandOverFrame())
        FrameProgress();
    MovePlayerTrackBar(Position);
    return Done;
}

void TOrvexEngine::MovePlayerTrackBar(std::int64_t Position)
{
    if (QSlider* Bar = Surface.PlayerTrackBar.data()) {
        Player->MovingTrackBar = true;
        Bar->setValue(int(std::clamp<std::int64_t>(
            RoundToFrame(Position, Player->FrameDuration) / Player->FrameDuration + 1, 1, INT32_MAX)));
        Player->LastTrackBarFrame = Bar->value();
        Player->MovingTrackBar = false;
    }
}

bool TOrvexEngine::StartReversePlayback(std::int64_t Position)
{
    if (!FilterGraph || !Player->PlaysInReverse || Player->FrameDuration <= 0)
        return false;
    HandOverFrame();
    const std::int64_t Frame =
        std::max<std::int64_t>(Position + Player->FrameDuration / 4, 0) / Player->FrameDuration;
    const std::int64_t Start =
        Player->RateNumerator > 0
            ? std::int64_t(std::ceil(double(Frame) * 1e7 * double(Player->RateDenominator) /
                                     double(Player->RateNumerator)))
            : Frame * Player->FrameDuration;
    std::string Error;
    // The segment ends half a frame into the frame meant, so that frame is
    // the first one shown backwards.
    if (!media::StartReverseSegment(*FilterGraph, Player->FirstFrameTime + Start + Player->FrameDuration / 2,
                                    &Error, 3000, std::int64_t(kLongestGroupOfPictures))) {
        // This clip steps by seeking from now on.
        WriteLog('\0', kLogGrey, "backward play by seeking: " + Error);
        Player->PlaysInReverse = false;
        Player->ReverseSegment = false;
        return false;
    }
    Player->ReverseSegment = true;
    if (HandOverFrame())
        FrameProgress();
    MovePlayerTrackBar(Position);
    return true;
}

bool TOrvexEngine::StepReversePlayback(std::int64_t Frames, std::int64_t Position)
{
    if (!FilterGraph || !Player->ReverseSegment || Frames <= 0)
        return false;
    // One frame a step, each handed over before the next: the frame pipeline
    // keeps only a frame that arrives after the last one was taken, so the
    // frame shown at the end is the one a capture gets.
    for (std::int64_t I = 0; I < Frames; ++I) {
        if (HandOverFrame())
            FrameProgress();
        std::string Error;
        if (!FilterGraph->step(1, &Error)) {
            WriteLog('\0', kLogGrey, "backward play by seeking: " + Error);
            Player->PlaysInReverse = false;
            return false;
        }
        // The paused sink lets exactly one more frame through; a frame that
        // does not come (a decoder that fails backwards) ends the wait.
        // A step into a group with no IDR picture close enough before it is
        // refused by the decoder's side at once.
        const std::int64_t Until = platform::monotonicMs() + kReverseStepWaitMs;
        std::int64_t NextRefusalCheck = platform::monotonicMs() + kReverseRefusalCheckMs;
        bool Refused = false;
        while (FramePipeline->PendingCount.load() == 0 && platform::monotonicMs() < Until && !Refused) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (platform::monotonicMs() >= NextRefusalCheck) {
                Refused = media::ReverseSegmentRefused(*FilterGraph);
                NextRefusalCheck = platform::monotonicMs() + kReverseRefusalCheckMs;
            }
        }
        if (FramePipeline->PendingCount.load() == 0) {
            WriteLog('\0', kLogGrey,
                     Refused ? "backward play by seeking: no IDR picture close enough before the frame"
                             : "backward play by seeking: no frame came back");
            Player->PlaysInReverse = false;
            return false;
        }
    }
    if (HandOverFrame())
        FrameProgress();
    MovePlayerTrackBar(Position);
    return true;
}

// --- stepping starts -------------------------------------------------------------------

bool TOrvexEngine::IsPlayerStreaming() const
{
    return EngineState.load() == es_Player && Settings.NetworkStreaming != ns_Disabled;
}

bool TOrvexEngine::CheckNotDuringNetworkStreaming()
{
    return Report(Settings.NetworkStreaming != ns_Disabled, sev_Error, "not allowed during network streaming",
                  e_not_allowed_during_network_streaming);
}

bool TOrvexEngine::StartForwardStepping(bool Fast)
{
    return StartStepping(false, Fast);
}

bool TOrvexEngine::StartBackwardStepping(bool Fast)
{
    return StartStepping(true, Fast);
}

// Both directions share the refusals (in this order) and the hand-over to
// the stepping task; only the warning names the direction.
bool TOrvexEngine::StartStepping(bool Backwards, bool Fast)
{
    if (Report(EngineState.load() != es_Player, sev_Error, "no clip opened", w_not_playing) ||
        CheckNotDuringNetworkStreaming() ||
        Report(!Player->CanSeekAbsolute, sev_Warning,
               Backwards ? "this clip cannot be played backwards" : "this clip cannot be played forwards",
               e_failed_to_play_backwards))
        return false;
    if (!GraphActive.load())
        return false;
    SteppingFrameStep = false;
    SteppingBackwards = Backwards;
    SteppingFast = Fast;
    PlayerSpeedRatio = Surface.PlayerSpeedRatio;
    PlayerFastSeekSpeedRatio = Surface.PlayerFastSeekSpeedRatio;
    if (!SteppingActive.load())
        PostTask(tc_SteppedPlaybackStep);
    return true;
}

bool TOrvexEngine::StartFrameStepping()
{
    if (!GraphActive.load() || !FilterGraph)
        return false;
    if (GraphState.load() != 1 && !ChangeGraphState(1, "spf"))
        return false;
    SteppingFrameStep = true;
    SteppingBackwards = false;
    SteppingFast = false;
    if (!SteppingActive.load())
        PostTask(tc_SteppedPlaybackStep);
    return true;
}

void TOrvexEngine::IdentifyPlayerCodecs()
{
    const media::PlayerCodecNames Names = media::IdentifyDecoders(Player->Source);
    Player->VideoCodecName = Names.video;
    Player->AudioCodecName = Names.audio;
}

// --- tasks and the poll -----------------------------------------------------------------

void TOrvexEngine::PlayerSeekToPendingFrame()
{
    SeekPlayerToFrame(Player->RequestedFrame);
}

void TOrvexEngine::PlayerSeekToRequestedPosition()
{
    SeekPlayerToFrame(Player->RequestedFrame);
}

void TOrvexEngine::PlayerPause()
{
    SteppingActive = false;
    if (EngineState.load() != es_Player || !FilterGraph)
        return;
    // The last picture stays shown; a later run starts from the beginning.
    if (GraphState.load() == 2)
        ChangeGraphState(1, "eos");
    PlayerPosition = std::max<std::int64_t>(PlayerClipDuration - Player->FrameDuration, 0);
    if (HandOverFrame())
        FrameProgress();
    // While the task side was busy the frame pipeline kept the first frame it
    // had not taken and let the later ones pass, so the clip's last frame may
    // never have been handed over: the graph then seeks to the newest frame
    // the stream brought (not to where the clip's length says it ends, as its
    // sound may outlast its pictures) and, paused, shows it. A stream that
    // cannot seek keeps the frame it has.
    std::int64_t Newest = -1;
    {
        std::lock_guard<std::mutex> Lock(FramePipeline->EngineLock);
        Newest = FramePipeline->NewestSampleTime;
    }
    if (Player->FirstFrame && Player->CanSeekAbsolute && !IsPlayerStreaming() && Newest >= 0 &&
        FramePipeline->FetchedSlot.SampleTime < Newest - Player->FrameDuration / 2)
        ShowPlayerPosition(std::max<std::int64_t>(Newest - Player->FirstFrameTime, 0));
}

void TOrvexEngine::PlayerStopAndRewind()
{
    SteppingActive = false;
    if (EngineState.load() != es_Player || !FilterGraph)
        return;
    if (GraphState.load() != 1)
        ChangeGraphState(1, "stop");
    PlayerEndReached = false;
    SeekPlayerTime(0);
}

void TOrvexEngine::PollPlayer()
{
    if (!FilterGraph || EngineState.load() != es_Player)
        return;
    // A frame handler or overlay set while the clip is paused gets the next
    // frame in RGB already.
    SyncGrabberDecoding();
    if (HandOverFrame())
        FrameProgress();
    if (SteppingActive.load()) {
        if (++Player->StepTicks >= SteppedPlaybackDivider()) {
            Player->StepTicks = 0;
            StepPlayback(false);
            if (HandOverFrame())
                FrameProgress();
        }
        return;
    }
    if (GraphState.load() != 2 || ++Player->PollTicks < 4)
        return;
    Player->PollTicks = 0;
    const auto Here = FilterGraph->position();
    if (!Here)
        return;
    PlayerPosition = std::max<std::int64_t>(*Here - Player->FirstFrameTime, 0);
    if (QSlider* Bar = Surface.PlayerTrackBar.data()) {
        Player->MovingTrackBar = true;
        Bar->setValue(
            int(std::clamp<std::int64_t>(PlayerPosition / Player->FrameDuration + 1, 1, INT32_MAX)));
        Player->LastTrackBarFrame = Bar->value();
        Player->MovingTrackBar = false;
    }
}

} // namespace quorvid::orvex
