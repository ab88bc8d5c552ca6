// Selecting the video and audio capture devices: the settings of the device
// being left are saved, the new device's table is loaded (or its formats
// discovered) and copied into the component's settings, and the selection
// events are raised. With audio and video associated, the video device's
// table names the microphone that follows it.

#include "orvex/OrvexEngine.h"

#include "orvex/Dialogs.h"
#include "orvex/Orvex.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Reports.h"
#include "orvex/runtime/Startup.h"

namespace quorvid::orvex {

namespace {

// Rows of the tables the component's settings live in.
enum : int {
    vr_AudioInputAssociated = 1,
    vr_AudioInputBalanceAssociated = 2,
    vr_AudioInputLevelAssociated = 3,
    vr_IsDigitalVideoIn = 10,
    vr_IsMpegStream = 23,
    vr_VideoSubtype = 39,
    vr_TVChannel = 41,
    vr_TVInputType = 43,
    vr_TVCountryCode = 46,
    vr_ANTVFormat = 48,
    ar_AudioInput = 2,
    ar_AudioInputBalance = 3,
    ar_AudioInputLevel = 4,
};

// CheckDeviceIndex: true (reported) when Index does not name an entry.
bool DeviceIndexRefused(TOrvexEngine& Engine, int Index, int Count, const std::string& Title)
{
    if (Count <= 0)
        return Engine.Report(true, sev_Info, "no " + Title + " available", e_no_device_available);
    return Engine.Report(Index < 0 || Index >= Count, sev_Error, "index of " + Title + " out of range",
                         e_index_out_of_range);
}

int IndexOfName(const TDevices& List, const std::string& Name)
{
    if (Name.empty())
        return -1;
    for (int I = 0; I < List.DeviceCount(); ++I)
        if (List.NameAt(I) == Name)
            return I;
    return -1;
}

} // namespace

// --- the tables and the component's settings ---------------------------------------------

namespace {

void VideoTableFromSettings(TOrvexEngine& E)
{
    auto& T = E.VideoTable;
    T[vr_DeviceDiscovered].BoolValue = E.DeviceReady;
    T[vr_IsDigitalVideoIn].BoolValue = E.IsDV;
    T[vr_IsMpegStream].BoolValue = E.IsMPEGStream;
    T[vr_VideoSize].IntValue = E.Settings.VideoSize;
    T[vr_VideoSubtype].IntValue = E.Settings.VideoSubtype;
    T[vr_VideoInput].IntValue = E.Settings.VideoInput;
    T[vr_VideoQualityAuto].BoolValue = E.Surface.VideoQualityAuto;
    T[vr_CameraControlAuto].BoolValue = E.Surface.CameraControlAuto;
    T[vr_TVChannel].IntValue = E.Surface.TVChannel;
    T[vr_TVInputType].IntValue = E.Surface.TVInputType;
    T[vr_TVCountryCode].IntValue = E.Surface.TVCountryCode;
    T[vr_ANTVFormat].IntValue = static_cast<int>(E.CurrentStandard);
    if (E.IsAudioAssociated()) {
        T[vr_AudioDeviceAssociated].StrValue = E.AssociatedAudioName;
        T[vr_AudioInputAssociated].IntValue = E.Settings.AudioInput;
        T[vr_AudioInputBalanceAssociated].IntValue = E.Settings.AudioInputBalance;
        T[vr_AudioInputLevelAssociated].IntValue = E.Settings.AudioInputLevel;
    }
}

void SettingsFromVideoTable(TOrvexEngine& E)
{
    const auto& T = E.VideoTable;
    E.Settings.VideoSize = T[vr_VideoSize].IntValue;
    E.Settings.VideoSubtype = T[vr_VideoSubtype].IntValue;
    E.Settings.VideoInput = T[vr_VideoInput].IntValue;
    E.Surface.VideoQualityAuto = T[vr_VideoQualityAuto].BoolValue;
    E.Surface.CameraControlAuto = T[vr_CameraControlAuto].BoolValue;
    E.Surface.TVChannel = T[vr_TVChannel].IntValue;
    E.Surface.TVInputType = T[vr_TVInputType].IntValue == 0 ? 0 : 1;
    E.Surface.TVCountryCode = T[vr_TVCountryCode].IntValue;
    // The standard this device last ran with (none stored: the device's own,
    // which discovery reads), never the one of the device selected before.
    E.CurrentStandard = static_cast<std::uint32_t>(T[vr_ANTVFormat].IntValue);
    E.AssociatedAudioName = T[vr_AudioDeviceAssociated].StrValue;
}

void AudioTableFromSettings(TOrvexEngine& E)
{
    auto& T = E.AudioTable;
    T[ar_DeviceDiscovered].BoolValue = E.AudioDeviceDiscovered;
    T[ar_AudioInput].IntValue = E.Settings.AudioInput;
    T[ar_AudioInputBalance].IntValue = E.Settings.AudioInputBalance;
    T[ar_AudioInputLevel].IntValue = E.Settings.AudioInputLevel;
}

void SettingsFromAudioTable(TOrvexEngine& E)
{
    const auto& T = E.AudioTable;
    // With associated devices the video device's table holds the input.
    const bool Associated = E.IsAudioAssociated() && E.VideoDeviceInEffect >= 0;
    const auto& V = E.VideoTable;
    E.Settings.AudioInput = Associated ? V[vr_AudioInputAssociated].IntValue : T[ar_AudioInput].IntValue;
    E.Settings.AudioInputBalance =
        Associated ? V[vr_AudioInputBalanceAssociated].IntValue : T[ar_AudioInputBalance].IntValue;
    E.Settings.AudioInputLevel =
        Associated ? V[vr_AudioInputLevelAssociated].IntValue : T[ar_AudioInputLevel].IntValue;
}

void SaveVideoTable(TOrvexEngine& E)
{
    // Nothing was loaded for "no device": writing would create a key for
    // index -1 (or for whatever device the index names by then).
    const auto List = VideoCaptureDevices();
    if (E.VideoDeviceInEffect < 0 || !List || !E.IsDeviceSource())
        return;
    const std::string Key = RegistryKeyOf(*List, E.VideoDeviceInEffect);
    if (Key.empty())
        return;
    VideoTableFromSettings(E);
    SaveVideoDeviceSettings(E.VideoTable, Key);
}

void SaveAudioTable(TOrvexEngine& E)
{
    const auto List = AudioCaptureDevices();
    if (E.AudioDeviceInEffect < 0 || !List || !E.IsDeviceSource())
        return;
    const std::string Key = RegistryKeyOf(*List, E.AudioDeviceInEffect);
    if (Key.empty())
        return;
    AudioTableFromSettings(E);
    SaveAudioDeviceSettings(E.AudioTable, Key);
}

} // namespace

void TOrvexEngine::SaveSelectedDeviceTables()
{
    SaveVideoTable(*this);
    SaveAudioTable(*this);
}

// --- selection ------------------------------------------------------------------------------

bool TOrvexEngine::SelectVideoDeviceNow()
{
    if (GlobalStartupState() != ss_Done || Settings.VideoSource != vs_VideoCaptureDevice)
        return false;
    const auto List = VideoCaptureDevices();
    const int Count = List ? List->DeviceCount() : 0;
    if (Count <= 0) {
        PostEvent(TOrvexEvent::OnNoVideoDevices);
        return false;
    }
    if (Settings.VideoDevice < 0 || SelectingVideo ||
        DeviceIndexRefused(*this, Settings.VideoDevice, Count, "video capture device"))
        return false;

    bool Ready = false;
    {
        TBusyCursor Busy(*this);
        SaveVideoTable(*this);
        SelectingVideo = true;
        VideoDeviceInEffect = Settings.VideoDevice;
        const std::string Key = RegistryKeyOf(*List, VideoDeviceInEffect);
        // The picture tables are the device's own: none of the last device's
        // values may reach this one when it has none stored.
        VideoQualityBlock.fill(0);
        CameraControlBlock.fill(0);
        InitVideoTable(VideoTable, VideoQualityBlock.data(), CameraControlBlock.data());
        // A table that could not be read whole is not used partly read.
        if (!LoadVideoDeviceSettings(VideoTable, Key, Settings.StoreDeviceSettingsInRegistry))
            InitVideoTable(VideoTable, VideoQualityBlock.data(), CameraControlBlock.data());
        SettingsFromVideoTable(*this);
        IsDV = VideoTable[vr_IsDigitalVideoIn].BoolValue;
        IsMPEGStream = VideoTable[vr_IsMpegStream].BoolValue;
        DeviceReady = false;
        Ready = LoadFormatLists() || DiscoverVideoDevice();
        DeviceReady = Ready;
        SaveVideoTable(*this);
    }

    if (DeviceReady) {
        int Width = 0, Height = 0;
        if (!SizeOfCurrentIndex(-1, Width, Height)) {
            Width = 320;
            Height = 240;
        }
        Settings.VideoWidth = Width;
        Settings.VideoHeight = Height;
        WriteLog('\0', kLogGreen, "call change video device");
        FireEvent({TOrvexEvent::OnVideoDeviceSelected, {}});
        WriteLog('\0', kLogGreen, "end call change video device");
        if (IsAudioAssociated()) {
            const auto Audio = AudioCaptureDevices();
            const int Associated = Audio ? IndexOfName(*Audio, AssociatedAudioName) : -1;
            if (Associated >= 0) {
                Settings.AudioDevice = Associated;
                SelectAudioDeviceNow();
            } else if (AssociatedAudioName.empty() && AudioDeviceInEffect >= 0 && Audio) {
                AssociatedAudioName = Audio->NameAt(AudioDeviceInEffect);
            }
        }
    } else {
        // The device stays selected, but nothing can be built on it: say so
        // instead of leaving the application to find out at the next start.
        Report(true, sev_Warning,
               "the formats of the video capture device \"" + List->NameAt(VideoDeviceInEffect) +
                   "\" could be neither loaded nor discovered",
               e_failed);
    }
    SelectingVideo = false;
    VideoDeviceSelectedOnce = true;
    return DeviceReady;
}

bool TOrvexEngine::SelectAudioDeviceNow()
{
    if (GlobalStartupState() != ss_Done || Settings.VideoSource != vs_VideoCaptureDevice ||
        Settings.AudioDevice < 0)
        return false;
    const auto List = AudioCaptureDevices();
    const int Count = List ? List->DeviceCount() : 0;
    if (Count <= 0 || SelectingAudio ||
        DeviceIndexRefused(*this, Settings.AudioDevice, Count, "audio capture device"))
        return false;

    SelectingAudio = true;
    TBusyCursor Busy(*this);
    SaveAudioTable(*this);
    AudioDeviceInEffect = Settings.AudioDevice;
    const std::string Key = RegistryKeyOf(*List, AudioDeviceInEffect);
    InitAudioTable(AudioTable);
    bool KeyFound = false;
    {
        TRegistry2 Registry;
        KeyFound = !Key.empty() && Registry.KeyExists(Key);
    }
    if (KeyFound && !LoadAudioDeviceSettings(AudioTable, Key, Settings.StoreDeviceSettingsInRegistry))
        InitAudioTable(AudioTable);
    AudioDeviceDiscovered = AudioTable[ar_DeviceDiscovered].BoolValue;
    if (!AudioDeviceDiscovered && DiscoverAudioDevice())
        AudioDeviceDiscovered = true;
    SettingsFromAudioTable(*this);
    SaveAudioTable(*this);
    if (AudioDeviceDiscovered) {
        if (IsAudioAssociated())
            AssociatedAudioName = List->NameAt(AudioDeviceInEffect);
        FireEvent({TOrvexEvent::OnAudioDeviceSelected, {}});
    }
    SelectingAudio = false;
    AudioDeviceSelectedOnce = true;
    return AudioDeviceDiscovered;
}

bool TOrvexEngine::EnsureDevicesSelected()
{
    if (!VideoDeviceSelectedOnce)
        SelectVideoDeviceNow();
    return AudioDeviceSelectedOnce || SelectAudioDeviceNow();
}

void TOrvexEngine::SelectVideoDevice()
{
    SelectVideoDeviceNow();
}

void TOrvexEngine::SelectAudioDevice()
{
    SelectAudioDeviceNow();
}

void TOrvexEngine::DeferredDeviceSelection()
{
    if (DeferredSelectionDone)
        return;
    DeferredSelectionDone = true;
    // Selecting may discover the device, which takes the graph down: a graph
    // that already runs keeps its device, and the start methods select what
    // they need themselves.
    if (FilterGraph || EngineState.load() != es_Idle)
        return;
    if (Owner)
        Owner->setWindowTitle(QString());
    if (VideoDeviceInEffect != Settings.VideoDevice) {
        SelectAudioDeviceNow();
        SelectVideoDeviceNow();
    }
}

bool TOrvexEngine::GraphTaskMustWait(int Code) const
{
    const bool GraphTask = Code == tc_StopGraph || Code == tc_RestartPreview ||
                           (Code >= tc_RestartRecording && Code <= tc_OpenPlayer);
    return GraphTask && OpenDialogs.load() > 0;
}

} // namespace quorvid::orvex
