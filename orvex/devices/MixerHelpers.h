// The speaker and line mixer as the engine uses it: speaker volume and
// balance, line mute.
#pragma once

#include <memory>
#include <string>

namespace quorvid::orvex {

// One sound card's mixer as the helpers need it; levels are in mixer units 0..65535.
class TMixerDevice {
public:
    virtual ~TMixerDevice() = default;
    virtual std::string SpeakerLine() const = 0; // "" when the card has none
    virtual bool GetLevels(const std::string& Line, int& Left, int& Right) const = 0;
    virtual bool SetLevels(const std::string& Line, int Left, int Right) = 0;
    virtual bool SetMute(const std::string& Line, bool Mute) = 0;
};

// Opens mixer MixerId (0 the default card, n the card hw:n-1); nullptr when
// there is none.
std::unique_ptr<TMixerDevice> OpenMixer(int MixerId);

inline constexpr int kMixerMaxVolume = 65535;
// Balance from -32768 (full left) to 32767 (full right), 0 centred. A centred
// balance gives two equal levels and equal levels read back as centred, so
// saving and loading never drifts; no level ever exceeds Volume.
void SpeakerLevelsOf(int Volume, int Balance, int& Left, int& Right);
void VolumeAndBalanceOf(int Left, int Right, int& Volume, int& Balance);

// On the sound card's mixer: MixerId for the mute, mixer 0 for the speakers.
bool SetMixerMute(int MixerId, const std::string& Line, bool Mute);
bool GetSpeakerVolume(int& Volume, int& Balance);
bool SetSpeakerVolume(int Volume, int Balance);
// The same on a mixer the caller holds; false for none.
bool SetMixerMute(TMixerDevice* Mixer, const std::string& Line, bool Mute);
bool GetSpeakerVolume(TMixerDevice* Mixer, int& Volume, int& Balance);
bool SetSpeakerVolume(TMixerDevice* Mixer, int Volume, int Balance);

} // namespace quorvid::orvex
