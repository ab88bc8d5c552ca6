/*
 * Puts the capture inputs of a sound device's mixer behind the CaptureMixer interface:
 * OpenCaptureMixer hands a provider's device to its provider and otherwise opens the ALSA mixer of
 * the card named in the device's stable key. The shared selectInput and setLevels code in the base
 * class works only through the virtual inputs(), makeSource, enable and writeLevels, so the ALSA
 * adapter and a provider's mixer behave alike. Selecting an input reads the input list afresh on
 * each call and switches every other input off, while levels pass through
 * LevelsFromLevelAndBalance first.
 */
#include "platform/media/devices/CaptureMixer.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/log/Log.h"
#include "platform/media/devices/CaptureDeviceProviders.h"
#include "platform/media/devices/Mixer.h"

namespace quorvid::platform::media {

namespace {

const LogCategory kLog{"media.mixer"};

// Full scale of a mixer level; level and balance results are scaled back to 0..kFull.
constexpr int kFull = 65535;

// --- ALSA -------------------------------------------------------------------------------------

class AlsaCaptureMixer : public CaptureMixer {
public:
    explicit AlsaCaptureMixer(std::unique_ptr<AlsaMixer> Mixer) : mixer_(std::move(Mixer)) {}

    // Only elements with index 0 that have a capture switch or a capture volume are listed, so
    // playback-only controls never appear as inputs.
    std::vector<CaptureInputInfo> inputs() const override
    {
        std::vector<CaptureInputInfo> result;
        for (const auto& element : mixer_->elements())
            if (element.index == 0 && (element.captureSwitch || element.captureVolume))
                result.push_back({element.name, element.captureSwitch, element.captureVolume});
        return result;
    }

    // The capture switch answers when the element has one; otherwise the input counts as enabled
    // when either channel's capture volume is above 0, and Unavailable comes back only when
    // neither can be read.
    DeviceStatus enabled(const std::string& Input, bool& Enabled) const override
    {
        if (mixer_->getCaptureSwitch(Input, Enabled))
            return DeviceStatus::Ok;
        // Without a switch an input records unless its level is 0.
        StereoLevels current;
        if (!mixer_->getCaptureVolume(Input, current.left, current.right))
            return DeviceStatus::Unavailable;
        Enabled = current.left > 0 || current.right > 0;
        return DeviceStatus::Ok;
    }

    DeviceStatus levels(const std::string& Input, StereoLevels& Levels) const override
    {
        return mixer_->getCaptureVolume(Input, Levels.left, Levels.right) ? DeviceStatus::Ok
                                                                          : DeviceStatus::Unavailable;
    }

    // Muted is written only on Ok; with no recording input that has a playback switch the result
    // is Unavailable and Muted keeps its old value.
    DeviceStatus monitoringMuted(bool& Muted) const override
    {
        const std::string line = monitoringLine();
        bool on = false;
        if (line.empty() || !mixer_->getPlaybackSwitch(line, on))
            return DeviceStatus::Unavailable;
        Muted = !on;
        return DeviceStatus::Ok;
    }
    // Missing line gives Unavailable, while a mixer that refuses the write gives Failed, so
    // callers can tell the two apart.
    DeviceStatus setMonitoringMuted(bool Muted) override
    {
        const std::string line = monitoringLine();
        if (line.empty())
            return DeviceStatus::Unavailable;
        return mixer_->setPlaybackMute(line, Muted) ? DeviceStatus::Ok : DeviceStatus::Failed;
    }

protected:
    DeviceStatus makeSource(const std::string& Input) override
    {
        return mixer_->selectCaptureSource(Input) ? DeviceStatus::Ok : DeviceStatus::Failed;
    }
    DeviceStatus enable(const std::string& Input, bool Enabled) override
    {
        return mixer_->setCaptureMute(Input, !Enabled) ? DeviceStatus::Ok : DeviceStatus::Failed;
    }
    DeviceStatus writeLevels(const std::string& Input, StereoLevels Levels) override
    {
        return mixer_->setCaptureVolume(Input, Levels.left, Levels.right) ? DeviceStatus::Ok
                                                                          : DeviceStatus::Failed;
    }

private:
    // The playback switch of the input that records (the first with its
    // capture switch on) is what sends it to the speakers.
    std::string monitoringLine() const
    {
        // Scans in the mixer's element order and stops at the first match, so with two inputs
        // switched on only the earlier one is the monitoring line.
        for (const auto& element : mixer_->elements()) {
            bool on = false;
            if (element.index == 0 && element.playbackSwitch && element.captureSwitch &&
                mixer_->getCaptureSwitch(element.name, on) && on)
                return element.name;
        }
        return {};
    }

    std::unique_ptr<AlsaMixer> mixer_;
};

} // namespace

// Worked through: Level 65535 with Balance 0 gives pan 0 and {65535, 65535}; Balance -32767 gives
// pan -1, so left stays at 1.0 and right drops to 0, giving {65535, 0}; Balance -32768 is clamped
// to -1 as well. The min(1.0, ...) keeps the louder side at the level instead of raising it above.
StereoLevels LevelsFromLevelAndBalance(int Level, int Balance)
{
    const double level = Level <= 0 ? 0.0 : (Level >= kFull ? 1.0 : double(Level) / kFull);
    const double pan = Balance < -32767 ? -1.0 : (Balance >= 32767 ? 1.0 : double(Balance) / 32767.0);
    const double left = level * std::min(1.0, 1.0 - pan);
    const double right = level * std::min(1.0, 1.0 + pan);
    // Adding 0.5 before truncation rounds each non-negative level to the nearest mixer unit.
    return {int(left * kFull + 0.5), int(right * kFull + 0.5)};
}

DeviceStatus CaptureMixer::selectInput(int Index, std::string& Selected)
{
    const auto list = inputs();
    if (list.empty())
        return DeviceStatus::Unavailable;
    // An out-of-range Index is not an error: it silently becomes 0, the first input, and Selected
    // gets that input's name.
    if (Index < 0 || Index >= int(list.size()))
        Index = 0;
    Selected = list[std::size_t(Index)].name;
    return selectInput(Selected);
}

DeviceStatus CaptureMixer::selectInput(const std::string& Name)
{
    const auto list = inputs();
    const auto chosen = std::find_if(list.begin(), list.end(),
                                     [&](const CaptureInputInfo& Input) { return Input.name == Name; });
    if (chosen == list.end()) {
        logWarning(kLog, "no sound input \"" + Name + "\": the current inputs stay");
        return DeviceStatus::Unavailable;
    }
    // Only an input with a switch is made the source; an input with just a volume needs nothing
    // done for itself and starts as Ok.
    DeviceStatus result = chosen->hasSwitch ? makeSource(Name) : DeviceStatus::Ok;
    for (const auto& other : list) {
        if (other.name == Name)
            continue;
        DeviceStatus status = DeviceStatus::Ok;
        if (other.hasSwitch)
            status = enable(other.name, false);
        else if (other.hasVolume)
            status = writeLevels(other.name, {0, 0});
        // A failure on one input does not stop the loop: the rest are still switched off, and the
        // first failing status is what the caller gets unless makeSource already failed.
        if (status != DeviceStatus::Ok) {
            logWarning(kLog, "sound input \"" + other.name +
                                 "\" could not be switched off: " + DeviceStatusText(status));
            if (result == DeviceStatus::Ok)
                result = status;
        }
    }
    return result;
}

DeviceStatus CaptureMixer::setLevels(const std::string& Input, int Level, int Balance)
{
    return writeLevels(Input, LevelsFromLevelAndBalance(Level, Balance));
}

std::unique_ptr<CaptureMixer> OpenCaptureMixer(const CaptureDeviceDescriptor& Device)
{
    if (Device.deviceClass != DeviceClass::AudioCapture)
        return nullptr;
    if (auto provider = ProviderOf(Device))
        return provider->openCaptureMixer(Device);
    // ALSA devices are keyed "<card id>:<pcm>".
    const std::string card = Device.stableKey.substr(0, Device.stableKey.find(':'));
    if (card.empty())
        return nullptr;
    auto mixer = AlsaMixer::open("hw:CARD=" + card);
    if (!mixer)
        return nullptr;
    return std::make_unique<AlsaCaptureMixer>(std::move(mixer));
}

} // namespace quorvid::platform::media
