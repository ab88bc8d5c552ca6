/*
 * Keeps one mixer state per simulated sound device key, for the microphone and the TV card's
 * sound, made on first lookup and shared for the rest of the process. OpenSimulatedCaptureMixer
 * wraps that shared state in a CaptureMixer; SimulatedCaptureGains and SimulatedMonitoringMuted
 * read the same state without going through a mixer. The registry mutex guards only the map, and
 * each state's own mutex guards its inputs and monitoring flag. ResetSimulatedCaptureMixers copies
 * each state's start inputs back over its current ones.
 */
#include "platform/media/devices/CaptureMixer.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "platform/media/simulated/SimulatedInternal.h"
#include "platform/media/simulated/SimulatedSources.h"

#include <map>
#include <mutex>

namespace quorvid::platform::media {

namespace {

// Full scale of one StereoLevels side. The default three-quarter level is 65535 * 3 / 4 = 49151,
// which SimulatedCaptureGains turns into a gain of about 0.75.
constexpr int kFull = 65535;

struct SimulatedInput {
    std::string name;
    bool on = false;
    StereoLevels levels{kFull * 3 / 4, kFull * 3 / 4};
};

struct SimulatedMixerState {
    std::mutex mutex;
    std::vector<SimulatedInput> inputs;
    std::vector<SimulatedInput> start;
    bool monitoringMuted = false;
};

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

// Returns the state for Key, making it on the first call. The microphone gets Mic (recording) and
// Line; the TV card's sound gets Tuner Audio (recording) and Line In. Any other key returns null
// and adds nothing to the map. Every mixer opened on a key shares this one state, so each sees the
// others' changes.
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

// Every call that checks the plug state fails with Gone while the device is unplugged. The
// settings stay in the shared state and are there again after a replug.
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
    // Making a source only switches that input to recording and leaves the others as they are.
    // More than one input can therefore record, and the gains then come from the first one in list
    // order.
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
    // The plug check comes before the lock. The result is Gone while unplugged, Unavailable for an
    // input name the mixer does not have, and Ok once Change has been applied.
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

std::unique_ptr<CaptureMixer> OpenSimulatedCaptureMixer(const std::string& Key)
{
    auto state = SimulatedMixerOf(Key);
    if (!state)
        return nullptr;
    return std::make_unique<SimulatedCaptureMixer>(Key, std::move(state));
}

// Takes the first recording input in list order and divides its levels by kFull. Mic on at 49151
// on both sides gives about 0.75 a side. With no input recording, both gains stay 0 and the call
// still returns true.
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

// The states are copied out under the registry lock and then reset one by one under their own
// locks, so the two kinds of mutex are never held together. Only mixers already looked up exist to
// be reset.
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
