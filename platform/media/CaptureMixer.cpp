/*
 * Adapts a sound capture device's mixer to the CaptureMixer interface: ALSA devices go through an
 * AlsaMixer opened on the card named in the device's stable key, and simulated devices through
 * in-memory state kept per key. The base class's selectInput picks one input by index or name,
 * makes it the source and switches every other input off, by its switch or, where it has only a
 * volume, by a zero level. Level and balance become stereo levels through
 * LevelsFromLevelAndBalance. Simulated state lives in a process-wide map under one mutex, each
 * entry under its own mutex, and the simulated sources read it back through SimulatedCaptureGains
 * and SimulatedMonitoringMuted.
 */
#include "platform/media/CaptureMixer.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/log/Log.h"
#include "platform/media/Mixer.h"
#include "platform/media/SimulatedSources.h"

namespace quorvid::platform::media {

namespace {

const LogCategory kLog{"media.mixer"};

// Full scale of a level; every level here runs from 0 to this.
constexpr int kFull = 65535;

// --- ALSA -------------------------------------------------------------------------------------

class AlsaCaptureMixer : public CaptureMixer {
public:
    explicit AlsaCaptureMixer(std::unique_ptr<AlsaMixer> Mixer) : mixer_(std::move(Mixer)) {}

    std::vector<CaptureInputInfo> inputs() const override
    {
        std::vector<CaptureInputInfo> result;
        // Only elements of index 0 that have a capture switch or capture volume are inputs; those
        // two flags become hasSwitch and hasVolume, which decide how selectInput turns the input
        // off.
        for (const auto& element : mixer_->elements())
            if (element.index == 0 && (element.captureSwitch || element.captureVolume))
                result.push_back({element.name, element.captureSwitch, element.captureVolume});
        return result;
    }

    DeviceStatus enabled(const std::string& Input, bool& Enabled) const override
    {
        // The capture switch is read first; the volume is read only when that fails.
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

    DeviceStatus monitoringMuted(bool& Muted) const override
    {
        // No input that both records and has a playback switch means there is nothing to mute:
        // Unavailable rather than Failed.
        const std::string line = monitoringLine();
        bool on = false;
        if (line.empty() || !mixer_->getPlaybackSwitch(line, on))
            return DeviceStatus::Unavailable;
        Muted = !on;
        return DeviceStatus::Ok;
    }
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
        for (const auto& element : mixer_->elements()) {
            bool on = false;
            // An element whose capture switch cannot be read counts as not recording.
            if (element.index == 0 && element.playbackSwitch && element.captureSwitch &&
                mixer_->getCaptureSwitch(element.name, on) && on)
                return element.name;
        }
        return {};
    }

    std::unique_ptr<AlsaMixer> mixer_;
};

// --- the simulated sound devices ------------------------------------------------------------

struct SimulatedInput {
    std::string name;
    bool on = false;
    // Inputs start at three quarters of full scale, 49151 on each side.
    StereoLevels levels{kFull * 3 / 4, kFull * 3 / 4};
};

// State of one simulated sound device, shared by every mixer opened on it; start keeps the first
// inputs so a reset can restore them, and mutex guards all three fields.
struct SimulatedMixerState {
    std::mutex mutex;
    std::vector<SimulatedInput> inputs;
    std::vector<SimulatedInput> start;
    bool monitoringMuted = false;
};

// Guards the map of simulated mixers; built on first use, like the map itself.
std::mutex& SimulatedMixersMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, std::shared_ptr<SimulatedMixerState>>& SimulatedMixers()
{
    static std::map<std::string, std::shared_ptr<SimulatedMixerState>> mixers;
    return mixers;
}

// Gives back the state already made for the key, or makes it on the first call for the simulated
// microphone or the TV card's audio; any other key gets nullptr and nothing is stored.
std::shared_ptr<SimulatedMixerState> SimulatedMixerOf(const std::string& Key)
{
    std::lock_guard<std::mutex> lock(SimulatedMixersMutex());
    auto& mixers = SimulatedMixers();
    if (auto found = mixers.find(Key); found != mixers.end())
        return found->second;
    std::vector<SimulatedInput> inputs;
    if (Key == kSimulatedMicrophoneKey)
        inputs = {{"Mic", true}, {"Line", false}};
    else if (Key == kSimulatedTunerAudioKey)
        inputs = {{"Tuner Audio", true}, {"Line In", false}};
    else
        return nullptr;
    auto state = std::make_shared<SimulatedMixerState>();
    state->inputs = inputs;
    state->start = inputs;
    mixers.emplace(Key, state);
    return state;
}

class SimulatedCaptureMixer : public CaptureMixer {
public:
    SimulatedCaptureMixer(std::string Key, std::shared_ptr<SimulatedMixerState> State)
        : key_(std::move(Key)), state_(std::move(State))
    {
    }

    std::vector<CaptureInputInfo> inputs() const override
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        std::vector<CaptureInputInfo> result;
        // Each simulated input claims both a switch and a volume, so selectInput turns the others
        // off through enable, never by zeroing their levels.
        for (const auto& input : state_->inputs)
            result.push_back({input.name, true, true});
        return result;
    }

    DeviceStatus enabled(const std::string& Input, bool& Enabled) const override
    {
        return with(Input, [&](SimulatedInput& In) { Enabled = In.on; });
    }
    DeviceStatus levels(const std::string& Input, StereoLevels& Levels) const override
    {
        return with(Input, [&](SimulatedInput& In) { Levels = In.levels; });
    }
    DeviceStatus monitoringMuted(bool& Muted) const override
    {
        // An unplugged device reports Gone before its state is touched.
        if (!SimulatedDevicePlugged(key_))
            return DeviceStatus::Gone;
        std::lock_guard<std::mutex> lock(state_->mutex);
        Muted = state_->monitoringMuted;
        return DeviceStatus::Ok;
    }
    DeviceStatus setMonitoringMuted(bool Muted) override
    {
        if (!SimulatedDevicePlugged(key_))
            return DeviceStatus::Gone;
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->monitoringMuted = Muted;
        return DeviceStatus::Ok;
    }

protected:
    DeviceStatus makeSource(const std::string& Input) override
    {
        return with(Input, [](SimulatedInput& In) { In.on = true; });
    }
    DeviceStatus enable(const std::string& Input, bool Enabled) override
    {
        return with(Input, [&](SimulatedInput& In) { In.on = Enabled; });
    }
    DeviceStatus writeLevels(const std::string& Input, StereoLevels Levels) override
    {
        return with(Input, [&](SimulatedInput& In) { In.levels = Levels; });
    }

private:
    // Checks that the device is plugged, then applies the change to the first input with that name
    // while holding the state's mutex; Apply runs under that lock, so it must not call back into
    // this mixer. An unknown name gives Unavailable.
    template <typename Change> DeviceStatus with(const std::string& Input, Change&& Apply) const
    {
        if (!SimulatedDevicePlugged(key_))
            return DeviceStatus::Gone;
        std::lock_guard<std::mutex> lock(state_->mutex);
        for (auto& input : state_->inputs)
            if (input.name == Input) {
                Apply(input);
                return DeviceStatus::Ok;
            }
        return DeviceStatus::Unavailable;
    }

    std::string key_;
    std::shared_ptr<SimulatedMixerState> state_;
};

} // namespace

// Example: Level 65535 and Balance 16384 give pan 0.5, so left is 0.5 x 65535 + 0.5, which
// truncates to 32768, and right stays 65535. At the centre both sides keep the full level; panning
// only lowers the far side.
StereoLevels LevelsFromLevelAndBalance(int Level, int Balance)
{
    // Level is clamped to 0..kFull and balance to -32767..32767 before they become fractions.
    const double level = Level <= 0 ? 0.0 : (Level >= kFull ? 1.0 : double(Level) / kFull);
    const double pan = Balance < -32767 ? -1.0 : (Balance >= 32767 ? 1.0 : double(Balance) / 32767.0);
    const double left = level * std::min(1.0, 1.0 - pan);
    const double right = level * std::min(1.0, 1.0 + pan);
    return {int(left * kFull + 0.5), int(right * kFull + 0.5)};
}

DeviceStatus CaptureMixer::selectInput(int Index, std::string& Selected)
{
    const auto list = inputs();
    if (list.empty())
        return DeviceStatus::Unavailable;
    // An index outside the list falls back to the first input: index 5 with two inputs selects
    // input 0.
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
    // An input without a switch has nothing to make it the source, so it counts as done.
    DeviceStatus result = chosen->hasSwitch ? makeSource(Name) : DeviceStatus::Ok;
    for (const auto& other : list) {
        if (other.name == Name)
            continue;
        // The other inputs are still switched off after a failure; result keeps only the first
        // failure.
        DeviceStatus status = DeviceStatus::Ok;
        if (other.hasSwitch)
            status = enable(other.name, false);
        else if (other.hasVolume)
            status = writeLevels(other.name, {0, 0});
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

// Only audio capture devices have a mixer; nullptr also when the simulated key has no state or the
// card cannot be opened.
std::unique_ptr<CaptureMixer> OpenCaptureMixer(const CaptureDeviceDescriptor& Device)
{
    if (Device.deviceClass != DeviceClass::AudioCapture)
        return nullptr;
    if (Device.simulated) {
        auto state = SimulatedMixerOf(Device.stableKey);
        if (!state)
            return nullptr;
        return std::make_unique<SimulatedCaptureMixer>(Device.stableKey, std::move(state));
    }
    // ALSA devices are keyed "<card id>:<pcm>".
    const std::string card = Device.stableKey.substr(0, Device.stableKey.find(':'));
    if (card.empty())
        return nullptr;
    auto mixer = AlsaMixer::open("hw:CARD=" + card);
    if (!mixer)
        return nullptr;
    return std::make_unique<AlsaCaptureMixer>(std::move(mixer));
}

// Gains of the first input switched on, as fractions of full scale; 0 and 0 when no input is on.
// False only when the key has no simulated mixer; whether the device is plugged is not checked.
bool SimulatedCaptureGains(const std::string& Key, double& Left, double& Right)
{
    auto state = SimulatedMixerOf(Key);
    if (!state)
        return false;
    std::lock_guard<std::mutex> lock(state->mutex);
    Left = Right = 0.0;
    for (const auto& input : state->inputs)
        if (input.on) {
            Left = double(input.levels.left) / kFull;
            Right = double(input.levels.right) / kFull;
            break;
        }
    return true;
}

bool SimulatedMonitoringMuted(const std::string& Key, bool& Muted)
{
    auto state = SimulatedMixerOf(Key);
    if (!state)
        return false;
    std::lock_guard<std::mutex> lock(state->mutex);
    Muted = state->monitoringMuted;
    return true;
}

// The states are copied out under the map's lock and reset afterwards under their own locks, so
// the two mutexes are never held together; states not yet made are left to start from their
// defaults when first asked for.
void ResetSimulatedCaptureMixers()
{
    std::vector<std::shared_ptr<SimulatedMixerState>> states;
    {
        std::lock_guard<std::mutex> lock(SimulatedMixersMutex());
        for (auto& [key, state] : SimulatedMixers())
            states.push_back(state);
    }
    for (auto& state : states) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->inputs = state->start;
        state->monitoringMuted = false;
    }
}

} // namespace quorvid::platform::media
