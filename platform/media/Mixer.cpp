/*
 * Controls the simple mixer elements of an ALSA card by name, mapping each element's raw volume
 * range onto a shared 0..65535 scale. AlsaMixer::open attaches, registers and loads a mixer
 * handle, which Impl then owns and closes. Each other method finds an active element by name
 * through FindElement, checks that it has the volume or switch it needs, and then reads or writes
 * it. Volumes pass through MixerUnitsToRaw and RawToMixerUnits with rounding. A mono element is
 * read as one channel and set from the louder of the two levels given.
 */
#include "platform/media/Mixer.h"

#include <algorithm>

#include <alsa/asoundlib.h>

namespace quorvid::platform::media {

namespace {

// This is the top of the shared scale: unit 0 maps to the raw minimum and this value to the raw
// maximum.
constexpr int kMaxUnits = 65535;

// Rounded a * b / c for non-negative a, b and positive c, without overflow.
long long MulDivRound(long long A, long long B, long long C)
{
    // The product is 128-bit because 65535 times a raw span close to the long range would overflow
    // 64 bits. Adding C/2 before dividing rounds half up: A=1, B=3, C=2 gives (3+1)/2 = 2.
    const __int128 product = static_cast<__int128>(A) * B;
    return static_cast<long long>((product + C / 2) / C);
}

// Returns the first active element whose name matches exactly. The element index plays no part, so
// among elements that share a name only the first is found. A null handle gives null.
snd_mixer_elem_t* FindElement(snd_mixer_t* Handle, const std::string& Name)
{
    if (!Handle)
        return nullptr;
    for (snd_mixer_elem_t* elem = snd_mixer_first_elem(Handle); elem; elem = snd_mixer_elem_next(elem)) {
        if (!snd_mixer_selem_is_active(elem))
            continue;
        const char* name = snd_mixer_selem_get_name(elem);
        if (name && Name == name)
            return elem;
    }
    return nullptr;
}

} // namespace

long MixerUnitsToRaw(int Units, long RawMin, long RawMax)
{
    // An empty or inverted range has a single raw value, so every unit maps to its minimum (and
    // RawToMixerUnits gives 0). This also keeps the division from using a zero span.
    if (RawMax <= RawMin)
        return RawMin;
    // Units outside the scale are clamped: -5 becomes 0 and 70000 becomes 65535.
    Units = std::clamp(Units, 0, kMaxUnits);
    // Worked example for a range of 0..100 with 32768 units: (32768*100 + 32767) / 65535 = 50, so
    // the raw value is 50.
    return RawMin + long(MulDivRound(Units, (long long)RawMax - RawMin, kMaxUnits));
}

int RawToMixerUnits(long Raw, long RawMin, long RawMax)
{
    if (RawMax <= RawMin)
        return 0;
    Raw = std::clamp(Raw, RawMin, RawMax);
    // The reverse of the example above: raw 50 in 0..100 gives (50*65535 + 50) / 100 = 32768, so
    // the value round-trips.
    return int(MulDivRound((long long)Raw - RawMin, kMaxUnits, (long long)RawMax - RawMin));
}

// Owns the mixer handle; the destructor closes it, so the handle lives exactly as long as the
// AlsaMixer.
struct AlsaMixer::Impl {
    snd_mixer_t* handle = nullptr;
    ~Impl()
    {
        if (handle)
            snd_mixer_close(handle);
    }
};

AlsaMixer::AlsaMixer() : impl_(std::make_unique<Impl>()) {}
AlsaMixer::~AlsaMixer() = default;

// If opening, attaching, registering or loading fails, the handle is closed and null returned. A
// mixer is returned only with a loaded handle.
std::unique_ptr<AlsaMixer> AlsaMixer::open(const std::string& Card)
{
    snd_mixer_t* handle = nullptr;
    if (snd_mixer_open(&handle, 0) < 0 || !handle)
        return nullptr;
    if (snd_mixer_attach(handle, Card.c_str()) < 0 || snd_mixer_selem_register(handle, nullptr, nullptr) < 0 ||
        snd_mixer_load(handle) < 0) {
        snd_mixer_close(handle);
        return nullptr;
    }
    std::unique_ptr<AlsaMixer> mixer(new AlsaMixer());
    // The handle reaches Impl only after loading has succeeded; from here on Impl's destructor is
    // the one place that closes it.
    mixer->impl_->handle = handle;
    return mixer;
}

// Lists only active elements, in the mixer's own order. A null name becomes an empty string.
std::vector<MixerElement> AlsaMixer::elements() const
{
    std::vector<MixerElement> result;
    for (snd_mixer_elem_t* elem = snd_mixer_first_elem(impl_->handle); elem; elem = snd_mixer_elem_next(elem)) {
        if (!snd_mixer_selem_is_active(elem))
            continue;
        MixerElement element;
        const char* name = snd_mixer_selem_get_name(elem);
        element.name = name ? name : "";
        element.index = int(snd_mixer_selem_get_index(elem));
        element.playbackVolume = snd_mixer_selem_has_playback_volume(elem) != 0;
        element.captureVolume = snd_mixer_selem_has_capture_volume(elem) != 0;
        element.playbackSwitch = snd_mixer_selem_has_playback_switch(elem) != 0;
        element.captureSwitch = snd_mixer_selem_has_capture_switch(elem) != 0;
        result.push_back(std::move(element));
    }
    return result;
}

std::string AlsaMixer::speakerElement() const
{
    const auto all = elements();
    // Preference order is Master, then Speaker, then PCM, each only if it has a playback volume.
    // Failing those, the first element with a playback volume is used; the result is empty when no
    // element has one.
    for (const char* preferred : {"Master", "Speaker", "PCM"})
        for (const auto& element : all)
            if (element.name == preferred && element.playbackVolume)
                return element.name;
    for (const auto& element : all)
        if (element.playbackVolume)
            return element.name;
    return {};
}

bool AlsaMixer::getPlaybackVolume(const std::string& Element, int& Left, int& Right) const
{
    snd_mixer_elem_t* elem = FindElement(impl_->handle, Element);
    if (!elem || !snd_mixer_selem_has_playback_volume(elem))
        return false;
    long min = 0, max = 0, left = 0, right = 0;
    if (snd_mixer_selem_get_playback_volume_range(elem, &min, &max) < 0 ||
        snd_mixer_selem_get_playback_volume(elem, SND_MIXER_SCHN_FRONT_LEFT, &left) < 0)
        return false;
    // A mono element, or one whose right channel cannot be read, reports its left value for both
    // sides.
    if (snd_mixer_selem_is_playback_mono(elem) ||
        snd_mixer_selem_get_playback_volume(elem, SND_MIXER_SCHN_FRONT_RIGHT, &right) < 0)
        right = left;
    Left = RawToMixerUnits(left, min, max);
    Right = RawToMixerUnits(right, min, max);
    return true;
}

bool AlsaMixer::setPlaybackVolume(const std::string& Element, int Left, int Right)
{
    snd_mixer_elem_t* elem = FindElement(impl_->handle, Element);
    if (!elem || !snd_mixer_selem_has_playback_volume(elem))
        return false;
    long min = 0, max = 0;
    if (snd_mixer_selem_get_playback_volume_range(elem, &min, &max) < 0)
        return false;
    // A mono element has one level, set on every channel from the louder of Left and Right; for
    // example Left 1000 and Right 4000 set 4000.
    if (snd_mixer_selem_is_playback_mono(elem))
        return snd_mixer_selem_set_playback_volume_all(elem, MixerUnitsToRaw(std::max(Left, Right), min, max)) >= 0;
    // Left is written first and Right is not tried if Left fails. If Right fails, the left channel
    // keeps its new value.
    return snd_mixer_selem_set_playback_volume(elem, SND_MIXER_SCHN_FRONT_LEFT, MixerUnitsToRaw(Left, min, max)) >= 0 &&
           snd_mixer_selem_set_playback_volume(elem, SND_MIXER_SCHN_FRONT_RIGHT, MixerUnitsToRaw(Right, min, max)) >= 0;
}

bool AlsaMixer::getCaptureVolume(const std::string& Element, int& Left, int& Right) const
{
    snd_mixer_elem_t* elem = FindElement(impl_->handle, Element);
    if (!elem || !snd_mixer_selem_has_capture_volume(elem))
        return false;
    long min = 0, max = 0, left = 0, right = 0;
    if (snd_mixer_selem_get_capture_volume_range(elem, &min, &max) < 0 ||
        snd_mixer_selem_get_capture_volume(elem, SND_MIXER_SCHN_FRONT_LEFT, &left) < 0)
        return false;
    // Capture volume is read the same way as playback: a mono element, or an unreadable right
    // channel, copies the left value.
    if (snd_mixer_selem_is_capture_mono(elem) ||
        snd_mixer_selem_get_capture_volume(elem, SND_MIXER_SCHN_FRONT_RIGHT, &right) < 0)
        right = left;
    Left = RawToMixerUnits(left, min, max);
    Right = RawToMixerUnits(right, min, max);
    return true;
}

bool AlsaMixer::setCaptureVolume(const std::string& Element, int Left, int Right)
{
    snd_mixer_elem_t* elem = FindElement(impl_->handle, Element);
    if (!elem || !snd_mixer_selem_has_capture_volume(elem))
        return false;
    long min = 0, max = 0;
    if (snd_mixer_selem_get_capture_volume_range(elem, &min, &max) < 0)
        return false;
    if (snd_mixer_selem_is_capture_mono(elem))
        return snd_mixer_selem_set_capture_volume_all(elem, MixerUnitsToRaw(std::max(Left, Right), min, max)) >= 0;
    return snd_mixer_selem_set_capture_volume(elem, SND_MIXER_SCHN_FRONT_LEFT, MixerUnitsToRaw(Left, min, max)) >= 0 &&
           snd_mixer_selem_set_capture_volume(elem, SND_MIXER_SCHN_FRONT_RIGHT, MixerUnitsToRaw(Right, min, max)) >= 0;
}

bool AlsaMixer::setPlaybackMute(const std::string& Element, bool Mute)
{
    snd_mixer_elem_t* elem = FindElement(impl_->handle, Element);
    if (!elem || !snd_mixer_selem_has_playback_switch(elem))
        return false;
    // The ALSA switch is on for sound and off for silence, so Mute writes 0. The value is applied
    // to every channel.
    return snd_mixer_selem_set_playback_switch_all(elem, Mute ? 0 : 1) >= 0;
}

bool AlsaMixer::setCaptureMute(const std::string& Element, bool Mute)
{
    snd_mixer_elem_t* elem = FindElement(impl_->handle, Element);
    if (!elem || !snd_mixer_selem_has_capture_switch(elem))
        return false;
    // Same inversion as the playback mute: Mute writes 0 to every capture channel.
    return snd_mixer_selem_set_capture_switch_all(elem, Mute ? 0 : 1) >= 0;
}

bool AlsaMixer::selectCaptureSource(const std::string& Element)
{
    snd_mixer_elem_t* target = FindElement(impl_->handle, Element);
    if (!target || !snd_mixer_selem_has_capture_switch(target))
        return false;
    // Where the card has one source at a time, switching the others off first
    // keeps it from refusing the new one.
    if (snd_mixer_selem_has_capture_switch_exclusive(target)) {
        // Only elements in the target's exclusive capture group are switched off. The result
        // depends solely on switching the target on.
        const int group = snd_mixer_selem_get_capture_group(target);
        for (snd_mixer_elem_t* elem = snd_mixer_first_elem(impl_->handle); elem; elem = snd_mixer_elem_next(elem))
            if (elem != target && snd_mixer_selem_has_capture_switch(elem) &&
                snd_mixer_selem_has_capture_switch_exclusive(elem) && snd_mixer_selem_get_capture_group(elem) == group)
                snd_mixer_selem_set_capture_switch_all(elem, 0);
    }
    return snd_mixer_selem_set_capture_switch_all(target, 1) >= 0;
}

} // namespace quorvid::platform::media
