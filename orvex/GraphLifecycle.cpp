// The graph's lifecycle: building a preview or a recording graph, running it,
// stopping it with its completion events, and refreshing the preview after a
// setting changed. Everything here runs on the GUI thread (the task worker's
// timer), or on the caller's thread for the synchronous stop.

#include "orvex/OrvexEngine.h"

#include <QTimer>

#include "orvex/Dialogs.h"
#include "orvex/Orvex.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Reports.h"
#include "orvex/runtime/RuntimeSyncManager.h"
#include "orvex/runtime/Startup.h"
#include "platform/base/Text.h"

namespace quorvid::orvex {

namespace {

std::string YesNo(bool Value)
{
    return Value ? ": YES" : ": no";
}

std::string Lower(std::string Text)
{
    for (char& C : Text)
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Text;
}

} // namespace

bool TOrvexEngine::RestartGraph(int Mode)
{
    // Silent preconditions: nothing is logged for a component that cannot
    // build at all yet.
    if (!SyncManager() || (Mode != 1 && Mode != 2) || !Owner || !EngineReady.load() || Destroying.load())
        return false;
    // A refusal for space is this start's, or none.
    StorageShortfall.reset();
    const bool DeviceSource = IsDeviceSource();
    const std::shared_ptr<TDevices> Videos = VideoCaptureDevices();
    const int VideoCount = Videos ? Videos->DeviceCount() : 0;
    if (DeviceSource && Settings.VideoDevice >= VideoCount)
        return false;
    if (GlobalStartupState() != ss_Done)
        return false;
    if (DeviceSource &&
        Report(VideoCount == 0, sev_Error, "no video capture device", e_no_video_input_device))
        return false;
    if (Restarting)
        return false;
    Restarting = true;

    WriteLog('\0', kLogPurple, "BEGIN RestartGraph " + std::to_string(Mode));
    bool Result = false;
    std::optional<TBusyCursor> Busy;
    [&] {
        StopGraph();
        if (DeviceSource) {
            // Selection records the device in effect itself.
            if (VideoDeviceInEffect != Settings.VideoDevice)
                SelectVideoDeviceNow();
            if (AudioDeviceInEffect != Settings.AudioDevice)
                SelectAudioDeviceNow();
            if (Settings.VideoDevice < 0)
                return;
        }
        Busy.emplace(*this);
        EngineState = Mode;
        ApplyWorkerInterval();
        if (Mode != 1)
            PreviewPending = false;
        ClearGraph(false);
        if (!CheckBuildOptions(false))
            return;
        if (Report(Build.PauseAllowed && Build.RecordingMethod == rm_ASF, sev_Warning,
                   "RecordingCanPause not allowed during ASF recording", w_can_pause_and_ASF_incompatible))
            Build.PauseAllowed = false;
        if (IsLogSwitchedOn() && DeviceSource) {
            LogDeviceChoice(Settings.VideoDevice, VideoCaptureDevices());
            LogDeviceChoice(Settings.AudioDevice, AudioCaptureDevices());
            LogDeviceChoice(Settings.VideoCompressor, VideoCompressors());
            LogDeviceChoice(Settings.AudioCompressor, AudioCompressors());
            WriteLog('\0', kLogGrey, "capture audio" + YesNo(Build.AudioRecording));
            WriteLog('\0', kLogGrey, "render audio" + YesNo(Build.AudioDeviceRendering));
            WriteLog('\0', kLogGrey, "transparency" + YesNo(false));
            WriteLog('\0', kLogGrey, "DV reduce frame rate" + YesNo(Settings.DVReduceFrameRate));
            WriteLog('\0', kLogGrey,
                     "Compress on the fly" + YesNo(Build.CompressionMode == cm_CompressOnTheFly));
            WriteLog('\0', kLogGrey,
                     "Compress after recording" + YesNo(Build.CompressionMode == cm_CompressAfterRecording));
        }
        if (Mode == 2) {
            // The storage check names the recording, reserves its automatic
            // name, refuses a start on a nearly full disk and prepares the
            // preallocated file; the writer fills what it returns.
            std::string CaptureFile;
            if (!CheckStorage(CaptureFile))
                return;
            WriterFileName = CaptureFile;
        }
        if (!BuildBaseGraph())
            return;
        EngineState = Mode;
        bool Built = true;
        if (Mode == 1) {
            if (Build.NetworkStreaming != ns_Disabled && !SetOutputFileName())
                return;
            if (PreviewWanted())
                Built = IsDVDevice() ? BuildNotNativeDVPreview() : BuildPreview();
        } else {
            if (IsEncodedStreamDevice() && IsRawRecording()) {
                Built = BuildRawRecording();
                if (Built && PreviewWanted() && VideoSourcePin)
                    Built = BuildPreview();
            } else {
                if (!SetOutputFileName())
                    return;
                // The source side split off a native DV branch for exactly these.
                if (IsDVDevice() && IsRawRecording()) {
                    Built = BuildCaptureDVMode1();
                    if (Built && PreviewWanted())
                        Built = BuildPreview();
                } else {
                    Built = BuildCaptureAndPreview();
                }
            }
        }
        if (Report(!Built, sev_LogOnly, "build graph failed", e_failed))
            return;
        BuildAudioRendering();
        if (!QueryGraphInterfaces(Mode == 1, Build.AudioRecording))
            return;
        LogGraphTree();
        WriteLog('\0', kLogPurple, "Preview BUILDOWN END");
        ResetFrameSlots();
        ActivationState = IsSynchronized() && Settings.Synchronized ? as_WaitingForSyncStart : as_Go;
        Result = true;
    }();

    WriteLog('\0', kLogPurple, "END RestartGraph");
    if (!Result)
        FailedStart(Mode);
    Busy.reset();
    Restarting = false;
    int Go = as_Go;
    if (Result && ActivationState.compare_exchange_strong(Go, as_Activating)) {
        ActivateGraph();
        Result = ActivationState.load() == as_Running;
    }
    return Result;
}

void TOrvexEngine::FailedStart(int Mode)
{
    ClearGraph(true);
    if (Mode == 1) {
        PreviewPending = true;
        Report(true, sev_Error, "failed to start preview", e_failed_to_start_preview);
    } else {
        RecordingStarted = false;
        Report(true, sev_Error, "failed to start Recording", e_failed_to_start_recording);
        if (Build.CompressionMode == cm_CompressOnTheFly)
            Report(true, sev_Warning, "compressor possibly not suited", e_compressor_possibly_not_suited);
    }
    std::string Subtype;
    if (SelectedSubtypeText(Subtype) && Lower(std::string(platform::trimBlanks(Subtype))) == "divx")
        Report(true, sev_Warning, "perhaps the DIVX codec is required but not installed on this platform.",
               w_divx_codec_not_installed);
    EngineState = es_Idle;
}

void TOrvexEngine::ActivateGraph()
{
    WriteLog('\0', kLogGrey, "begin activate graph");
    bool Result = false;
    const int State = EngineState.load();
    switch (State) {
    case es_Preview:
        ClockTiming = true;
        Result = ChangeGraphState(2, "bprev");
        break;
    case es_Recording:
        ClockTiming = true;
        if (!IsDeviceSource() || Build.RecordingOnMotion || !Build.HoldRecording) {
            // The recording counts as started only once its graph runs, so a
            // start that fails never announces a file.
            Result = ChangeGraphState(2, "bldcapnor");
            if (Result)
                RecordingStartedPostProcessing();
        } else {
            if (VideoStreamControl)
                VideoStreamControl->setStreamRunning(false);
            if (AudioStreamControl)
                AudioStreamControl->setStreamRunning(false);
            Result = ChangeGraphState(2, "bldcapnor2");
            // The component announces the waiting recording from its
            // one-shot timer, after this build has returned.
            if (Result)
                RecordingReadyToStart();
        }
        break;
    case es_Player:
        Result = ActivatePlayer();
        break;
    default:
        Result = false;
        break;
    }
    WriteLog('\0', kLogGrey, "end activate graph");
    if (Result) {
        ActivationState = as_Running;
    } else if (State == es_Preview || State == es_Recording) {
        // A graph that does not run is no preview or recording: it goes, and
        // the start reports its failure instead of a start.
        FailedStart(State);
    }
}

bool TOrvexEngine::ResumeHeldStart()
{
    if (EngineState.load() != es_Recording || RecordingStarted.load() || !FilterGraph || !GraphActive.load())
        return false;
    if (!ChangeGraphState(1, "rr"))
        return false;
    HeldStartWaiting = false;
    RecordingStartedPostProcessing();
    // The file starts on a frame that needs no earlier one.
    if (VideoCompressorFilter)
        VideoCompressorFilter->requestKeyFrame();
    if (VideoStreamControl)
        VideoStreamControl->setStreamRunning(true);
    if (AudioStreamControl)
        AudioStreamControl->setStreamRunning(true);
    return ChangeGraphState(2, "rr2");
}

void TOrvexEngine::RecordingStartedPostProcessing()
{
    WriteLog('\0', kLogBlue, "BEGIN recording started post processing");
    // What ended the last recording says nothing about this one.
    RecordingAborted = false;
    RecordingStoppedByDiskFull = false;
    RecordingStarted = true;
    ResetFrameSlots();
    TEventArgs Args;
    Args.FileName = RecordingFileName;
    PostEventWithArgs(TOrvexEvent::OnRecordingStarted, Args);
    WriteLog('\0', kLogBlue, "END recording started post processing");
}

bool TOrvexEngine::RefreshPreview(const std::string& Tag)
{
    ++RefreshRequests_;
    LastRefreshTag_ = Tag;
    WriteLog('\0', kLogPurple, "REFRESHING PREVIEW FROM " + Tag);
    if (!Settings.AutoRefreshPreview || SelectedVideoDevice() == -1 || Destroying.load())
        return false;
    const int State = EngineState.load();
    if (State != es_Preview && !(State == es_Idle && PreviewPending.load()))
        return false;
    if (Owner)
        Owner->Raise(Owner->OnReinitializing);
    ExecuteTask(tc_RestartPreview);
    return EngineState.load() == es_Preview;
}

void TOrvexEngine::RequestStop()
{
    if (EngineState.load() != es_Idle)
        PostTask(tc_StopGraph);
}

void TOrvexEngine::StopGraph()
{
    // A graph built but waiting for its synchronized start never ran, yet it
    // holds the devices: any state but idle is stopped.
    if (Stopping || (!GraphActive.load() && EngineState.load() == es_Idle && !FilterGraph))
        return;
    Stopping = true;
    GraphActive = false;
    TBusyCursor Busy(*this);
    const int State = EngineState.load();
    bool Stopped = true;
    switch (State) {
    case es_Preview:
        ClearGraph(true);
        break;
    case es_Recording: {
        ReencodePending = false;
        const std::string File = RecordingFileName;
        if (Build.RecordingMethod == rm_Stream) {
            ClearGraph(true);
            break;
        }
        // An abort or a full disk ended it: the file is closed and readable,
        // but the recording did not go as asked.
        const bool Started = RecordingStarted.load();
        ClearGraph(true);
        RecordingSucceeded = Started && !RecordingAborted.load() && !RecordingStoppedByDiskFull.load();
        if (RecordingSucceeded)
            LastRecordingFileName = File;
        // A capture in the ".rec" is copied or compressed into the recording
        // now; that run announces the recording when it ends.
        if (Build.RecordingMethod == rm_AVI && Started)
            ReencodePending = ReencodeLastRecording();
        if (!ReencodePending) {
            ReleaseRecordingHolds();
            TEventArgs Args;
            Args.FileName = File;
            Args.Success = RecordingSucceeded;
            PostEventWithArgs(TOrvexEvent::OnRecordingCompleted, Args);
        } else {
            // The component is busy until the re-encoding ends, which says so.
            Stopped = EngineState.load() != es_Reencoding;
        }
        break;
    }
    case es_Reencoding:
        CancelReencoding("stopped");
        ClearGraph(true);
        break;
    case es_Player:
        ClearGraph(true);
        break;
    default:
        Stopped = FilterGraph != nullptr;
        ClearGraph(true);
        break;
    }
    if (Stopped)
        PostEvent(TOrvexEvent::OnInactive);
    Stopping = false;
}

void TOrvexEngine::SaveDeviceState()
{
    if (!VideoSourceFilter)
        return;
    // What the device runs with now goes back into its table (written when
    // the device is left or the component goes), so the next selection, in
    // this session or a later one, starts the device the same way. The
    // device itself is asked: its page or another program may have changed
    // it since the engine set it.
    if (RequestedStandard != 0) {
        CurrentStandard = RequestedStandard;
        RequestedStandard = 0;
    } else if (AnalogVideoDecoderAvailable && VideoControls) {
        if (const auto Standard = VideoControls->currentStandard(); Standard && *Standard != 0)
            CurrentStandard = *Standard;
    }
    SaveDecoderAndRoutingState();
    SaveFormatLists();
}

void TOrvexEngine::LogDeviceChoice(int Index, const std::shared_ptr<TDevices>& List)
{
    if (!List)
        return;
    const std::optional<TCapDeviceInfo> Entry =
        Index >= 0 && Index < List->DeviceCount() ? List->InfoAt(Index) : std::nullopt;
    if (Entry)
        WriteLog('\0', kLogBlue, "current " + List->Title() + ": " + Entry->ListName);
    else
        WriteLog('\0', kLogRed, "no " + List->Title() + " available.");
}

bool TOrvexEngine::ShouldAutoStartPreview() const
{
    return Settings.AutoStartPreview;
}

void TOrvexEngine::AutoStartPreview()
{
    if (EngineState.load() == es_Idle && Settings.VideoDevice >= 0)
        PostTask(tc_RestartPreview);
}

} // namespace quorvid::orvex
