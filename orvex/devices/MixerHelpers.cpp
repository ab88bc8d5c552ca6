/*
 * Adapts an ALSA mixer to TMixerDevice and converts between a left and right level pair and a
 * volume with balance. The pointer overloads do the work on a mixer the caller holds. The MixerId
 * and speaker overloads open a mixer through OpenMixer for that one call, and the returned pointer
 * is released at the end of the statement. A null mixer, or a card with no speaker line, makes
 * these operations return false.
 */
#include "orvex/devices/MixerHelpers.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/media/devices/Mixer.h"

namespace quorvid::orvex {

namespace media = platform::media;

namespace {

// Each operation tries the playback control first and falls back to the capture control only when
// playback fails, so a line with only capture controls still answers.
class AlsaMixerDevice : public TMixerDevice {
public:
    explicit AlsaMixerDevice(std::unique_ptr<media::AlsaMixer> Mixer) : mixer_(std::move(Mixer)) {}
    std::string SpeakerLine() const override { return mixer_->speakerElement(); }
    bool GetLevels(const std::string& Line, int& Left, int& Right) const override
    {
        return mixer_->getPlaybackVolume(Line, Left, Right) || mixer_->getCaptureVolume(Line, Left, Right);
    }
    bool SetLevels(const std::string& Line, int Left, int Right) override
    {
        return mixer_->setPlaybackVolume(Line, Left, Right) || mixer_->setCaptureVolume(Line, Left, Right);
    }
    bool SetMute(const std::string& Line, bool Mute) override
    {
        return mixer_->setPlaybackMute(Line, Mute) || mixer_->setCaptureMute(Line, Mute);
    }

private:
    std::unique_ptr<media::AlsaMixer> mixer_;
};

// Takes long long so that values beyond int's range clamp without first overflowing.
int ClampInt(long long Value, int Low, int High)
{
    return int(std::clamp<long long>(Value, Low, High));
}

// Rounded A * B / C for non-negative A, B and positive C.
int MulDivRound(long long A, long long B, long long C)
{
    // Adding C / 2 rounds half up; the product is formed in 64 bits, where 65535 * 32767 fits
    // easily.
    return int((A * B + C / 2) / C);
}

} // namespace

std::unique_ptr<TMixerDevice> OpenMixer(int MixerId)
{
    // Negative ids have no card; 0 opens "default", and 2, for example, opens "hw:1".
    if (MixerId < 0)
        return nullptr;
    auto mixer = media::AlsaMixer::open(MixerId == 0 ? "default" : "hw:" + std::to_string(MixerId - 1));
    if (!mixer)
        return nullptr;
    return std::make_unique<AlsaMixerDevice>(std::move(mixer));
}

void SpeakerLevelsOf(int Volume, int Balance, int& Left, int& Right)
{
    const int volume = ClampInt(Volume, 0, kMixerMaxVolume);
    const int balance = ClampInt(Balance, -32768, 32767);
    Left = Right = volume;
    // Only the side away from the balance is lowered. With volume 65535 and balance -16384, Right
    // = (65535 * 16384 + 16383) / 32767 = 32769 and Left stays 65535; balance -32768 gives Right
    // 0.
    if (balance < 0)
        Right = MulDivRound(volume, balance + 32768, 32767); // at most volume: balance + 32768 <= 32767
    else if (balance > 0)
        Left = MulDivRound(volume, 32767 - balance, 32767);
}

void VolumeAndBalanceOf(int Left, int Right, int& Volume, int& Balance)
{
    const int left = ClampInt(Left, 0, kMixerMaxVolume);
    const int right = ClampInt(Right, 0, kMixerMaxVolume);
    // The louder side becomes the volume, so the divisor below is never zero when the levels
    // differ. Reading back 65535 and 32769 gives round(32769 / 65535 * 32767) = 16384, and minus
    // 32768 that is -16384, the balance that produced them.
    if (left == right) {
        Volume = left;
        Balance = 0;
    } else if (right < left) {
        Volume = left;
        Balance = int(std::lround(double(right) / left * 32767.0)) - 32768;
    } else {
        Volume = right;
        Balance = 32767 - int(std::lround(double(left) / right * 32767.0));
    }
}

bool SetMixerMute(TMixerDevice* Mixer, const std::string& Line, bool Mute)
{
    return Mixer && Mixer->SetMute(Line, Mute);
}

bool GetSpeakerVolume(TMixerDevice* Mixer, int& Volume, int& Balance)
{
    if (!Mixer)
        return false;
    // A card with no speaker line reports "", which fails before any level is read; on failure
    // Volume and Balance keep their old values.
    const std::string line = Mixer->SpeakerLine();
    int left = 0, right = 0;
    if (line.empty() || !Mixer->GetLevels(line, left, right))
        return false;
    VolumeAndBalanceOf(left, right, Volume, Balance);
    return true;
}

bool SetSpeakerVolume(TMixerDevice* Mixer, int Volume, int Balance)
{
    if (!Mixer)
        return false;
    const std::string line = Mixer->SpeakerLine();
    if (line.empty())
        return false;
    int left = 0, right = 0;
    SpeakerLevelsOf(Volume, Balance, left, right);
    return Mixer->SetLevels(line, left, right);
}

bool SetMixerMute(int MixerId, const std::string& Line, bool Mute)
{
    return SetMixerMute(OpenMixer(MixerId).get(), Line, Mute);
}

bool GetSpeakerVolume(int& Volume, int& Balance)
{
    return GetSpeakerVolume(OpenMixer(0).get(), Volume, Balance);
}

bool SetSpeakerVolume(int Volume, int Balance)
{
    return SetSpeakerVolume(OpenMixer(0).get(), Volume, Balance);
}

} // namespace quorvid::orvex
