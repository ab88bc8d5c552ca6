// The component's public operations: each runs its state checks, reports
// what it refuses, and then runs or posts its task. Operations whose work
// comes with the player or Windows Media profiles run their checks and then
// refuse with a report that the feature is not available: a caller never
// sees success for work that was not done.

#include "orvex/Orvex.h"

#include <algorithm>

#include "orvex/MotionStep.h"
#include "orvex/OrvexEngine.h"
#include "orvex/Player.h"
#include "orvex/asf/AsfProfiles.h"
#include "orvex/devices/DeviceLists.h"
#include "orvex/devices/NameTables.h"
#include "orvex/runtime/AudioFormats.h"
#include "orvex/runtime/Reports.h"
#include "platform/media/devices/CaptureMixer.h"
#include "platform/media/devices/VideoDeviceControls.h"

namespace quorvid::orvex {

namespace {

// Gives the device count of a list and reads a missing list as zero devices, so callers need no
// null check of their own.
int CountOf(const std::shared_ptr<TDevices>& List)
{
    return List ? List->DeviceCount() : 0;
}

// Gives the name at Index, or an empty string when the list is missing; an Index the list does not
// hold is left to NameAt.
std::string NameIn(const std::shared_ptr<TDevices>& List, int Index)
{
    return List ? List->NameAt(Index) : std::string();
}

} // namespace

// --- graph control ---------------------------------------------------------------

namespace {

// The device checks of a start from a device source: the index passes the
// list check and the devices are selected when they are not yet.
bool DeviceSourceReady(TOrvexEngine& Engine)
{
    // Sources other than a device need no device checks and pass at once.
    if (!Engine.IsDeviceSource())
        return true;
    const auto List = VideoCaptureDevices();
    const int Index = Engine.Settings.VideoDevice;
    const int Count = CountOf(List);
    // A true result from Report stops the start. With three devices, Index 3 or -1 is refused, and
    // a missing list gives Count 0, so every index is refused.
    if (Engine.Report(Index < 0 || Index >= Count, sev_Error, "video capture device index out of range",
                      e_index_out_of_range))
        return false;
    // The device is selected only when the index differs from the one in use, so a repeated start
    // does not select the same device again.
    if (Engine.InUseVideoDevice != Index)
        Engine.SelectVideoDevice();
    return true;
}

} // namespace

bool TOrvex::StartPreview()
{
    TOrvexEngine& E = *Engine_;
    // The device checks come before the state check here, so a bad device index is reported even
    // when the state would also refuse the start.
    if (!DeviceSourceReady(E))
        return false;
    // Idle, preview and player states may restart the preview; CheckGraphState handles every other
    // state.
    if (!CheckGraphState(&E, StateBit(es_Idle) | StateBit(es_Preview) | StateBit(es_Player), sev_Error, true))
        return false;
    E.PostTask(tc_RestartPreview);
    // The result is the engine state read just after the post, so it is true only if the engine is
    // already in preview at that moment.
    return E.EngineState.load() == es_Preview;
}

bool TOrvex::StartRecording()
{
    TOrvexEngine& E = *Engine_;
    // A second start says so rather than "first stop recording".
    if (E.Report(E.EngineState.load() == es_Recording, sev_Error, "already recording",
                 e_stop_recording_first))
        return false;
    // The device checks come after the state checks here, so a refused state never leads to a
    // device selection.
    if (!CheckGraphState(&E, StateBit(es_Idle) | StateBit(es_Preview) | StateBit(es_Player), sev_Error,
                         false))
        return false;
    if (!DeviceSourceReady(E))
        return false;
    E.PostTask(tc_RestartRecording);
    // As in StartPreview, the result reflects the state read right after posting, not whether the
    // task later succeeds.
    return E.EngineState.load() == es_Recording;
}

bool TOrvex::Stop()
{
    TOrvexEngine& E = *Engine_;
    // Stopping from idle returns false with no report; every other state posts the stop and
    // returns true.
    if (E.EngineState.load() == es_Idle)
        return false;
    E.PreviewPending = false;
    E.PostTask(tc_StopGraph);
    return true;
}

void TOrvex::StopPreview()
{
    TOrvexEngine& E = *Engine_;
    // PreviewPending is cleared before any check, so even a refused StopPreview drops it.
    E.PreviewPending = false;
    if (!CheckGraphState(&E, StateBit(es_Preview), sev_Error, true))
        return;
    if (E.Report(E.EngineState.load() == es_Idle, sev_Error, "not previewing", e_not_previewing))
        return;
    E.PostTask(tc_StopGraph);
}

void TOrvex::StopRecording()
{
    TOrvexEngine& E = *Engine_;
    // Only the recording state posts the stop; any other state is reported and nothing is posted.
    if (E.Report(E.EngineState.load() != es_Recording, sev_Error, "not recording", e_not_recording))
        return;
    E.PostTask(tc_StopGraph);
}

bool TOrvex::ResumeRecording()
{
    TOrvexEngine& E = *Engine_;
    if (E.Report(E.EngineState.load() != es_Recording, sev_Error, "not recording", e_not_recording))
        return false;
    // This route runs only while a start is held and the graph state is 2. The hook takes
    // precedence over ResumeHeldStart, and HeldStartWaiting is cleared only when the release
    // succeeds, so a failed release can be tried again.
    if (E.HeldStartWaiting.load() && E.GraphState.load() == 2) {
        // A recording that waits for its start: the graph releases it and
        // announces it once it runs.
        const bool Started = E.StartHeldRecordingHook ? E.StartHeldRecordingHook() : E.ResumeHeldStart();
        if (Started)
            E.HeldStartWaiting = false;
        return Started;
    }
    // Outside a held start, the graph must be active and at state 2 with no start waiting;
    // anything else is reported as not recording.
    const bool Started = E.GraphActive.load() && E.GraphState.load() == 2 && !E.HeldStartWaiting.load();
    if (E.Report(!Started, sev_Error, "not recording", e_recording_cannot_pause))
        return false;
    // Only a pause made by motion detection can be resumed here, and the build's PauseAllowed flag
    // is checked after that.
    if (E.Report(!E.PausedByMotion(), sev_Error, "Recording not paused", e_recording_cannot_pause))
        return false;
    if (E.Report(!E.Build.PauseAllowed, sev_Error, "RecordingCanPause property disabled",
                 e_pause_resume_disabled))
        return false;
    // The hold is released before the motion-pause mark is cleared, so a failed release leaves the
    // pause marked and the call can be repeated.
    if (!E.SetRecordingHold(false))
        return false;
    E.ClearPausedByMotion();
    return true;
}

bool TOrvex::ShowDialog(int Dialog)
{
    TOrvexEngine& E = *Engine_;
    // A number that names no dialog is refused before anything else: it must
    // not cost a running preview its graph.
    if (E.Report(Dialog < 0 || Dialog > 11, sev_Error, "dialog index out of range", e_index_out_of_range))
        return false;
    // The preview state is read before ShowDialog, so the refresh decision follows the state the
    // call started in.
    const bool WasPreviewing = E.EngineState.load() == es_Preview;
    const bool Shown = E.ShowDialog(Dialog);
    // Dialogs 0 and 7 to 10 never refresh the preview. For example, Dialog 3 shown during preview
    // refreshes it with "dd", while Dialog 8 does not.
    if (Shown && WasPreviewing && Dialog != 0 && Dialog != 7 && Dialog != 8 && Dialog != 9 && Dialog != 10)
        E.RefreshPreview("dd");
    return Shown;
}

// --- frames and devices -------------------------------------------------------------

bool TOrvex::CaptureFrameTo(int Dest, const std::string& FileName)
{
    // A Dest outside fc_TBitmap to fc_JpegFile returns false without a report, unlike the other
    // range checks here.
    if (Dest < fc_TBitmap || Dest > fc_JpegFile)
        return false;
    return Engine_->CaptureFrameTo(Dest, FileName);
}

bool TOrvex::DVCommand(int Command)
{
    TOrvexEngine& E = *Engine_;
    // Commands 0 to 15 reach RunDVCommand; 16 or -1 is reported and nothing runs.
    if (E.Report(Command < 0 || Command > 15, sev_Error, "DV command out of range", e_index_out_of_range))
        return false;
    return E.RunDVCommand(Command);
}

int TOrvex::VideoDevicesCount() const
{
    // Each count reads the current shared list at every call; a missing list counts as 0.
    return CountOf(VideoCaptureDevices());
}
int TOrvex::AudioDevicesCount() const
{
    return CountOf(AudioCaptureDevices());
}
int TOrvex::VideoCompressorsCount() const
{
    return CountOf(quorvid::orvex::VideoCompressors());
}
int TOrvex::AudioCompressorsCount() const
{
    return CountOf(quorvid::orvex::AudioCompressors());
}
std::string TOrvex::VideoDeviceName() const
{
    // The name of the selected device; it is empty when the list is missing.
    return NameIn(VideoCaptureDevices(), Engine_->Settings.VideoDevice);
}
std::string TOrvex::AudioDeviceName() const
{
    return NameIn(AudioCaptureDevices(), Engine_->Settings.AudioDevice);
}
std::string TOrvex::VideoCompressorName() const
{
    return NameIn(quorvid::orvex::VideoCompressors(), Engine_->Settings.VideoCompressor);
}
std::string TOrvex::AudioCompressorName() const
{
    return NameIn(quorvid::orvex::AudioCompressors(), Engine_->Settings.AudioCompressor);
}
std::string TOrvex::VideoCompressors() const
{
    // NamesText of the whole list, or an empty string when there is no list.
    const auto List = quorvid::orvex::VideoCompressors();
    return List ? List->NamesText() : std::string();
}
std::string TOrvex::AudioCompressors() const
{
    const auto List = quorvid::orvex::AudioCompressors();
    return List ? List->NamesText() : std::string();
}
std::string TOrvex::VideoSizes() const
{
    return Engine_->VideoSizesText();
}
std::string TOrvex::VideoSubtypes() const
{
    return Engine_->VideoSubtypesText();
}
std::string TOrvex::AnalogVideoStandards() const
{
    // One line per standard the decoder offers, lowest bit first: the
    // indexes AnalogVideoStandard takes.
    const TOrvexEngine& E = *Engine_;
    // When device controls are bound, their live mask takes precedence over the stored
    // AvailableStandards.
    const std::uint32_t Supported =
        E.VideoControls ? E.VideoControls->supportedStandards() : E.AvailableStandards;
    std::string Lines;
    // For example, a mask of 0b101 yields two lines, for bit 0 and bit 2, each ending in "\r\n".
    for (int Bit = 0; Bit < 32; ++Bit) {
        if (!(Supported & (1u << Bit)))
            continue;
        Lines += AnalogStandardName(1u << Bit) + "\r\n";
    }
    return Lines;
}
std::string TOrvex::AudioFormats() const
{
    return BuildAudioFormatsText();
}
std::string TOrvex::AudioInputs() const
{
    // The inputs the sound device's mixer records from: the indexes
    // AudioInput selects. A device without a mixer lists its source's pins.
    const TOrvexEngine& E = *Engine_;
    // A negative audio device index skips the mixer and returns the pin list.
    const auto List = E.Settings.AudioDevice >= 0 ? AudioCaptureDevices() : nullptr;
    const auto Entry = List ? List->InfoAt(E.Settings.AudioDevice) : std::nullopt;
    if (Entry && Entry->Device)
        if (const std::unique_ptr<media::CaptureMixer> Mixer = media::OpenCaptureMixer(*Entry->Device)) {
            std::string Lines;
            for (const media::CaptureInputInfo& Input : Mixer->inputs())
                Lines += Input.name + "\r\n";
            // A mixer with no inputs also falls back to the pin list, since only a non-empty
            // result is returned.
            if (!Lines.empty())
                return Lines;
        }
    return E.AudioPinListText;
}
int TOrvex::VideoInputsCount()
{
    const std::string Text = VideoInputs();
    // This counts '\n' characters, so each entry must end in a line break. For example,
    // "A\r\nB\r\n" gives 2, and a last line with no break is not counted.
    return static_cast<int>(std::count(Text.begin(), Text.end(), '\n'));
}
std::string TOrvex::ASFProfiles()
{
    // The system profiles are our own fixed table; without the writer's
    // elements none of them could be used, so none is offered.
    if (!LoadWMVCore())
        return std::string();
    return ASFProfileNames().toStdString();
}
bool TOrvex::IsDigitalVideoIn() const
{
    return Engine_->IsDV;
}
bool TOrvex::IsAnalogVideoDecoderAvailable() const
{
    return Engine_->AnalogVideoDecoderAvailable;
}
bool TOrvex::IsVideoCrossbarAvailable() const
{
    return Engine_->VideoCrossbarAvailable;
}
bool TOrvex::IsTVTunerAvailable() const
{
    return Engine_->TVTunerAvailable;
}
bool TOrvex::IsTVAudioAvailable() const
{
    return IsTVAudioDeviceAt(Engine_->Settings.AudioDevice);
}
bool TOrvex::IsTVAudioDeviceAt(int Index) const
{
    // A TV card's own sound is part of the same hardware as a video device
    // with a tuner, so the TV mode offers the card's sound and not every
    // microphone.
    const auto Audio = AudioCaptureDevices();
    const auto Video = VideoCaptureDevices();
    const auto Sound = Audio ? Audio->InfoAt(Index) : std::nullopt;
    // A sound device with an empty hardware id never matches, so it is never treated as TV audio.
    if (!Video || !Sound || !Sound->Device || Sound->Device->hardware.empty())
        return false;
    // A video entry matches only when it is present, has a device, shares the hardware id and is
    // of the TV tuner kind.
    for (const TCapDeviceInfo& Entry : Video->Snapshot())
        if (Entry.IsPresent && Entry.Device && Entry.Device->hardware == Sound->Device->hardware &&
            Entry.VideoKind == platform::media::VideoDeviceKind::TVTuner)
            return true;
    return false;
}
std::string TOrvex::VideoDeviceNameAt(int Index) const
{
    return NameIn(VideoCaptureDevices(), Index);
}
std::string TOrvex::AudioDeviceNameAt(int Index) const
{
    return NameIn(AudioCaptureDevices(), Index);
}
bool TOrvex::IsVideoDevicePresent() const
{
    const auto List = VideoCaptureDevices();
    // A missing list reads as not present; IsPresentNow decides for the index.
    return List && List->IsPresentNow(Engine_->Settings.VideoDevice);
}
std::optional<TStorageShortfall> TOrvex::LastStorageShortfall() const
{
    return Engine_->StorageShortfall;
}
bool TOrvex::IsDigitalVideoInAt(int Index) const
{
    const auto List = VideoCaptureDevices();
    const auto Entry = List ? List->InfoAt(Index) : std::nullopt;
    // An entry counts as DV when its flag is set or its kind is DV; either one is enough.
    return Entry && (Entry->IsDV || Entry->VideoKind == platform::media::VideoDeviceKind::DV);
}
bool TOrvex::IsTVTunerAt(int Index) const
{
    const auto List = VideoCaptureDevices();
    const auto Entry = List ? List->InfoAt(Index) : std::nullopt;
    // An entry flagged as DV never counts as a tuner, even when its kind is TV tuner.
    return Entry && !Entry->IsDV && Entry->VideoKind == platform::media::VideoDeviceKind::TVTuner;
}
bool TOrvex::IsCameraControlAvailable() const
{
    return Engine_->CameraControlAvailable;
}
bool TOrvex::IsVideoQualityAvailable() const
{
    return Engine_->VideoQualityAvailable;
}

// Device controls: the tables of the bound device (read from the device at
// each build on it); an index out of range reads as an unavailable entry.
int TOrvex::CameraControlMin(int Prop) const
{
    // Table 1 serves every camera-control accessor and table 0 every video-quality accessor; each
    // reads one field of the same entry.
    return Engine_->PictureEntry(1, Prop).Min;
}
int TOrvex::CameraControlMax(int Prop) const
{
    return Engine_->PictureEntry(1, Prop).Max;
}
int TOrvex::CameraControlStep(int Prop) const
{
    return Engine_->PictureEntry(1, Prop).Step;
}
int TOrvex::CameraControlDefault(int Prop) const
{
    return Engine_->PictureEntry(1, Prop).Default;
}
int TOrvex::CameraControlValue(int Prop) const
{
    return Engine_->PictureEntry(1, Prop).Value;
}
bool TOrvex::CameraControlAvailable(int Prop) const
{
    return Engine_->PictureEntry(1, Prop).Available;
}
bool TOrvex::SetCameraControl(int Prop, int Value)
{
    // The result of SetPictureControl is passed back unchanged.
    return Engine_->SetPictureControl(1, Prop, Value);
}
int TOrvex::VideoQualityMin(int Prop) const
{
    return Engine_->PictureEntry(0, Prop).Min;
}
int TOrvex::VideoQualityMax(int Prop) const
{
    return Engine_->PictureEntry(0, Prop).Max;
}
int TOrvex::VideoQualityStep(int Prop) const
{
    return Engine_->PictureEntry(0, Prop).Step;
}
int TOrvex::VideoQualityDefault(int Prop) const
{
    return Engine_->PictureEntry(0, Prop).Default;
}
int TOrvex::VideoQualityValue(int Prop) const
{
    return Engine_->PictureEntry(0, Prop).Value;
}
bool TOrvex::VideoQualityAvailable(int Prop) const
{
    return Engine_->PictureEntry(0, Prop).Available;
}
bool TOrvex::SetVideoQuality(int Prop, int Value)
{
    return Engine_->SetPictureControl(0, Prop, Value);
}

void TOrvex::MotionDetector_SetGlobalSensitivity(int Sensitivity)
{
    Engine_->Motion->Detector.SetAllSensitivities(Sensitivity);
}

bool TOrvex::MotionDetector_SetGridSize(int X, int Y)
{
    return Engine_->Motion->Detector.SetGridSize(X, Y);
}

// --- player ---------------------------------------------------------------------------

bool TOrvex::OpenPlayer()
{
    TOrvexEngine& E = *Engine_;
    if (!CheckGraphState(&E, StateBit(es_Idle) | StateBit(es_Preview) | StateBit(es_Player), sev_Error,
                         false))
        return false;
    // An empty player file name is refused before anything is stopped, so a refused open leaves
    // the running graph alone.
    if (E.Report(E.EngineState.load() == es_Recording, sev_Error, "first stop recording",
                 e_stop_recording_first))
        return false;
    if (E.Report(E.Surface.PlayerFileName.empty(), sev_Error, "file name not specified",
                 e_file_name_not_specified))
        return false;
    // The running graph is asked to stop before the open is posted.
    E.RequestStop();
    E.PostTask(tc_OpenPlayer);
    // As with the starts, true only if the engine is already in player state when read.
    return E.EngineState.load() == es_Player;
}

void TOrvex::RunPlayer()
{
    Engine_->RunPlayerNow();
}

void TOrvex::PausePlayer()
{
    Engine_->PausePlayerNow();
}

void TOrvex::StopPlayer()
{
    TOrvexEngine& E = *Engine_;
    // Log-only severity: outside player state the call is logged and nothing is posted.
    if (E.Report(E.EngineState.load() != es_Player, sev_LogOnly, "not playing", w_not_playing))
        return;
    E.PostTask(tc_PlayerStopAndRewind);
}

void TOrvex::PlayerBackwards()
{
    // The flag selects the fast variant: false here, true in PlayerFastBackwards and
    // PlayerFastForwards.
    Engine_->StartBackwardStepping(false);
}

void TOrvex::PlayerFastBackwards()
{
    Engine_->StartBackwardStepping(true);
}

void TOrvex::PlayerFastForwards()
{
    Engine_->StartForwardStepping(true);
}

void TOrvex::SetPlayerFramePosition(std::int64_t Frame)
{
    TOrvexEngine& E = *Engine_;
    if (E.Report(E.EngineState.load() != es_Player, sev_LogOnly, "not playing", w_not_playing))
        return;
    // Stepping is switched off and RequestedFrame is set before the post, so the seek task reads
    // the new frame.
    E.SteppingActive = false;
    E.Player->RequestedFrame = Frame;
    E.PostTask(tc_PlayerSeekRequested);
}

void TOrvex::SetPlayerTimePosition(std::int64_t Time)
{
    TOrvexEngine& E = *Engine_;
    if (E.Report(E.EngineState.load() != es_Player, sev_LogOnly, "not playing", w_not_playing))
        return;
    E.SteppingActive = false;
    // The time seek runs directly instead of being posted, after stepping is switched off as in
    // the frame seek.
    E.SeekPlayerToTime(Time);
}

std::int64_t TOrvex::PlayerFrameCount() const
{
    // Outside player state this gives 0, not the count of the clip opened last.
    return Engine_->EngineState.load() == es_Player ? Engine_->Player->FrameCount : 0;
}

bool TOrvex::IsPlayerRunning() const
{
    // The player counts as running while the graph state is 2 or while stepping is active, so
    // stepping counts as running even when the graph state is not 2.
    return Engine_->EngineState.load() == es_Player &&
           (Engine_->GraphState.load() == 2 || Engine_->SteppingActive.load());
}

// --- player: what the open clip tells ---
std::int64_t TOrvex::PlayerDuration() const
{
    return Engine_->EngineState.load() == es_Player ? Engine_->Player->Duration : 0;
}
int TOrvex::PlayerAudioState() const
{
    // The audio state and both codec names are read from Player with no state check, unlike the
    // duration and frame count, which give 0 outside player state.
    return Engine_->Player->AudioState;
}
std::string TOrvex::PlayerAudioCodecName() const
{
    return Engine_->Player->AudioCodecName;
}
std::string TOrvex::PlayerVideoCodecName() const
{
    return Engine_->Player->VideoCodecName;
}

// --- TV ---------------------------------------------------------------------------------

bool TOrvex::TVStartAutoScan()
{
    TOrvexEngine& E = *Engine_;
    // A scan may start only from idle or preview, and only with a tuner.
    if (!CheckGraphState(&E, StateBit(es_Idle) | StateBit(es_Preview), sev_Error, true))
        return false;
    if (E.Report(!E.TVTunerAvailable, sev_Error, "no TV tuner!", e_no_tv_tuner))
        return false;
    // The start runs at once: its result is the scan's.
    return E.BeginChannelScan();
}

bool TOrvex::TVStopAutoScan()
{
    // The result of the stop request is passed back unchanged, with no state check.
    return Engine_->RequestScanStop();
}

bool TOrvex::ClearTVFrequencyOverrides()
{
    TOrvexEngine& E = *Engine_;
    if (E.Report(!E.TVTunerAvailable, sev_Error, "no TV tuner!", e_no_tv_tuner))
        return false;
    return E.ClearTVOverrides();
}

void TOrvex::SetTVFrequencyOverride(int Channel, int Frequency)
{
    TOrvexEngine& E = *Engine_;
    // Without a tuner the override is dropped with no report, whereas ClearTVFrequencyOverrides
    // reports it.
    if (!E.TVTunerAvailable)
        return;
    E.SetTVOverride(Channel, Frequency);
}

} // namespace quorvid::orvex
