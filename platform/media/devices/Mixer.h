#pragma once
// The sound card mixer (ALSA simple mixer elements). Volumes are in mixer
// units 0..65535 whatever range the card uses, so stored levels mean the same
// on every card.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvid::platform::media {

struct MixerElement {
    std::string name;
    int index = 0;
    bool playbackVolume = false;
    bool captureVolume = false;
    bool playbackSwitch = false;
    bool captureSwitch = false;
};

// Raw card values <-> mixer units (linear, rounded, clamped). Exact inverses
// at both ends and whenever the card range has at least 65536 steps.
long MixerUnitsToRaw(int Units, long RawMin, long RawMax);
int RawToMixerUnits(long Raw, long RawMin, long RawMax);

class AlsaMixer {
public:
    // Card: "default", "hw:0", "hw:CARD=PCH" ... nullptr when it cannot be opened.
    static std::unique_ptr<AlsaMixer> open(const std::string& Card = "default");
    ~AlsaMixer();
    AlsaMixer(const AlsaMixer&) = delete;
    AlsaMixer& operator=(const AlsaMixer&) = delete;

    std::vector<MixerElement> elements() const;

    // The element that drives the speakers: "Master", else "Speaker", else
    // "PCM", else the first one with a playback volume. Empty when none.
    std::string speakerElement() const;

    bool getPlaybackVolume(const std::string& Element, int& Left, int& Right) const;
    bool setPlaybackVolume(const std::string& Element, int Left, int Right);
    bool getCaptureVolume(const std::string& Element, int& Left, int& Right) const;
    bool setCaptureVolume(const std::string& Element, int Left, int Right);
    // Mute is the switch turned off.
    bool setPlaybackMute(const std::string& Element, bool Mute);
    bool setCaptureMute(const std::string& Element, bool Mute);
    // Whether Element's capture switch is on (in any channel).
    bool getCaptureSwitch(const std::string& Element, bool& On) const;
    // Whether Element's playback switch is on (in any channel).
    bool getPlaybackSwitch(const std::string& Element, bool& On) const;
    // Makes Element the capture source (its capture switch on, the others' off
    // where the card has exclusive capture sources).
    bool selectCaptureSource(const std::string& Element);

private:
    AlsaMixer();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quorvid::platform::media
