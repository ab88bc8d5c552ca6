// Speaker control: while a graph runs with SpeakerControl on, the sound
// card's monitoring line is muted, so the input being recorded is not also
// heard on the speakers; clearing the graph puts the line back as it was.
//
// The state before muting is kept in the device's registry key as well: a
// program that ends without clearing its graph (a crash, a kill) leaves the
// line muted on a mixer the whole system shares, and the next start puts it
// back.

#include <mutex>

#include "orvex/OrvexEngine.h"
#include "orvex/devices/DeviceLists.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/RegistrySettings.h"
#include "orvex/runtime/Reports.h"
#include "platform/log/Log.h"
#include "platform/media/devices/CaptureMixer.h"

namespace quorvid::orvex {

namespace {

const platform::LogCategory kLog("orvex.speaker");

// The monitoring line's state before the program muted it (a Boolean: it
// was muted already), present only while the program holds it muted.
constexpr const char* kMutedBeforeValue = "_SpeakerMonitoringMutedBefore";

void ForgetMutedBefore(const std::string& Key)
{
    TRegistry2 Registry;
    if (!Key.empty() && Registry.OpenKey(Key, false) && Registry.ValueExists(kMutedBeforeValue))
        Registry.DeleteValue(kMutedBeforeValue);
}

} // namespace

bool TOrvexEngine::MuteSpeaker()
{
    if (!Build.SpeakerControl || SpeakerMute_.Held || !IsDeviceSource() || Build.AudioDevice < 0)
        return false;
    const auto List = AudioCaptureDevices();
    const auto Entry = List ? List->InfoAt(Build.AudioDevice) : std::nullopt;
    if (!Entry || !Entry->Device)
        return false;
    const std::unique_ptr<media::CaptureMixer> Mixer = media::OpenCaptureMixer(*Entry->Device);
    bool MutedBefore = false;
    // A card without a monitoring switch has nothing to mute.
    if (!Mixer || Mixer->monitoringMuted(MutedBefore) != media::DeviceStatus::Ok)
        return false;
    const std::string Key = RegistryKeyOf(*List, Build.AudioDevice);
    {
        TRegistry2 Registry;
        if (!Key.empty() && Registry.OpenKey(Key, true))
            Registry.WriteBool(kMutedBeforeValue, MutedBefore);
    }
    const media::DeviceStatus Status = Mixer->setMonitoringMuted(true);
    if (Report(Status != media::DeviceStatus::Ok, sev_Warning,
               "the speaker's monitoring line could not be muted: " + media::DeviceStatusText(Status),
               e_failed)) {
        ForgetMutedBefore(Key);
        return false;
    }
    WriteLog('\0', kLogGrey, "speaker monitoring muted");
    SpeakerMute_.Held = true;
    SpeakerMute_.MutedBefore = MutedBefore;
    SpeakerMute_.Device = *Entry->Device;
    SpeakerMute_.Key = Key;
    return true;
}

void TOrvexEngine::RestoreSpeaker()
{
    if (!SpeakerMute_.Held)
        return;
    TSpeakerMute Mute = std::move(SpeakerMute_);
    SpeakerMute_ = TSpeakerMute{};
    const std::unique_ptr<media::CaptureMixer> Mixer = media::OpenCaptureMixer(Mute.Device);
    const media::DeviceStatus Status =
        Mixer ? Mixer->setMonitoringMuted(Mute.MutedBefore) : media::DeviceStatus::Unavailable;
    if (Status != media::DeviceStatus::Ok) {
        // Kept in the registry: the next start tries again.
        logWarning(kLog, "the speaker's monitoring line of " + Mute.Device.friendlyName +
                             " could not be restored: " + media::DeviceStatusText(Status));
        return;
    }
    WriteLog('\0', kLogGrey, "speaker monitoring restored");
    ForgetMutedBefore(Mute.Key);
}

void RestoreSpeakersLeftMuted()
{
    const auto List = AudioCaptureDevices();
    if (!List)
        return;
    const std::vector<TCapDeviceInfo> Devices = List->Snapshot();
    for (std::size_t Index = 0; Index < Devices.size(); ++Index) {
        const std::string Key = RegistryKeyOf(*List, int(Index));
        TRegistry2 Registry;
        bool MutedBefore = false;
        if (Key.empty() || !Devices[Index].Device || !Registry.OpenKey(Key, false) ||
            !Registry.ReadBool(kMutedBeforeValue, MutedBefore))
            continue;
        const std::unique_ptr<media::CaptureMixer> Mixer = media::OpenCaptureMixer(*Devices[Index].Device);
        if (Mixer && Mixer->setMonitoringMuted(MutedBefore) == media::DeviceStatus::Ok) {
            logInfo(kLog, "the speaker's monitoring line of " + Devices[Index].Device->friendlyName +
                              ", left muted by an earlier run, is restored");
            Registry.DeleteValue(kMutedBeforeValue);
        }
    }
}

void TOrvexEngine::RestoreSpeakersOnce()
{
    static std::once_flag Once;
    std::call_once(Once, [] { RestoreSpeakersLeftMuted(); });
}

} // namespace quorvid::orvex
