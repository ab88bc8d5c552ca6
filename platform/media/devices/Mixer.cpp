/*
 * Wraps an ALSA simple-mixer handle. open attaches and loads a card; elements and speakerElement
 * list what it offers; the volume, mute and switch calls look an element up by name with
 * FindElement and act on it. Volumes cross between the card's raw range and 0..65535 units through
 * MixerUnitsToRaw and RawToMixerUnits, both built on a rounded 128-bit multiply and divide.
 * Playback and capture share one implementation of volume and mute, parameterised by a table of
 * the matching ALSA calls. The handle lives in Impl and is closed when the mixer is destroyed.
 */
#include "platform/media/devices/Mixer.h"

#include <algorithm>

#include <alsa/asoundlib.h>

namespace quorvid::platform::media {

namespace {

// Top of the unit scale; units are clamped to 0..kMaxUnits before conversion.
constexpr int kMaxUnits = 65535;

// Rounded a * b / c for non-negative a, b and positive c, without overflow.
long long MulDivRound(long long A, long long B, long long C)
{
    // The 128-bit product keeps 65535 times a full-width raw span from overflowing long long;
    // adding C / 2 before dividing rounds halves up.
    const __int128 product = static_cast<__int128>(A) * B;
    return static_cast<long long>((product + C / 2) / C);
}

snd_mixer_elem_t* FindElement(snd_mixer_t* Handle, const std::string& Name)
{
    if (!Handle)
        return nullptr;
    // Only active elements match and the first with the name wins, so a later element sharing that
    // name, with a higher index, cannot be reached by name.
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
    // An empty or inverted range maps every unit count to RawMin. Example: 32768 units over raw
    // 0..100 give (3,276,800 + 32,767) / 65535 = 50.
    if (RawMax <= RawMin)
        return RawMin;
    Units = std::clamp(Units, 0, kMaxUnits);
    return RawMin + long(MulDivRound(Units, (long long)RawMax - RawMin, kMaxUnits));
}

int RawToMixerUnits(long Raw, long RawMin, long RawMax)
{
    // An empty range reads as 0 units and raw values outside the range are clamped first. Example:
    // raw 50 over 0..100 gives (3,276,750 + 50) / 100 = 32768, which MixerUnitsToRaw turns back
    // into 50.
    if (RawMax <= RawMin)
        return 0;
    Raw = std::clamp(Raw, RawMin, RawMax);
    return int(MulDivRound((long long)Raw - RawMin, kMaxUnits, (long long)RawMax - RawMin));
}

namespace {

// ALSA has one family of calls for the playback side of an element and one
// for its capture side, with the same shapes; the volume and mute code is
// written once over this table.
struct DirectionCalls {
    int (*hasVolume)(snd_mixer_elem_t*);
    int (*volumeRange)(snd_mixer_elem_t*, long*, long*);
    int (*getVolume)(snd_mixer_elem_t*, snd_mixer_selem_channel_id_t, long*);
    int (*isMono)(snd_mixer_elem_t*);
    int (*setVolumeAll)(snd_mixer_elem_t*, long);
    int (*setVolume)(snd_mixer_elem_t*, snd_mixer_selem_channel_id_t, long);
    int (*hasSwitch)(snd_mixer_elem_t*);
    int (*setSwitchAll)(snd_mixer_elem_t*, int);
};

// Aggregate initialisation is positional, so both tables list the calls in the field order of
// DirectionCalls.
const DirectionCalls kPlayback{
    snd_mixer_selem_has_playback_volume,     snd_mixer_selem_get_playback_volume_range,
    snd_mixer_selem_get_playback_volume,     snd_mixer_selem_is_playback_mono,
    snd_mixer_selem_set_playback_volume_all, snd_mixer_selem_set_playback_volume,
    snd_mixer_selem_has_playback_switch,     snd_mixer_selem_set_playback_switch_all,
};
const DirectionCalls kCapture{
    snd_mixer_selem_has_capture_volume,     snd_mixer_selem_get_capture_volume_range,
    snd_mixer_selem_get_capture_volume,     snd_mixer_selem_is_capture_mono,
    snd_mixer_selem_set_capture_volume_all, snd_mixer_selem_set_capture_volume,
    snd_mixer_selem_has_capture_switch,     snd_mixer_selem_set_capture_switch_all,
};

bool GetVolume(const DirectionCalls& Calls, snd_mixer_elem_t* Elem, int& Left, int& Right)
{
    if (!Elem || !Calls.hasVolume(Elem))
        return false;
    long min = 0, max = 0, left = 0, right = 0;
    // Fails only when the range or the left channel cannot be read, so on success both sides are
    // always set.
    if (Calls.volumeRange(Elem, &min, &max) < 0 ||
        Calls.getVolume(Elem, SND_MIXER_SCHN_FRONT_LEFT, &left) < 0)
        return false;
    // A mono element, or one whose right channel cannot be read, reports the left level for both
    // sides.
    if (Calls.isMono(Elem) || Calls.getVolume(Elem, SND_MIXER_SCHN_FRONT_RIGHT, &right) < 0)
        right = left;
    Left = RawToMixerUnits(left, min, max);
    Right = RawToMixerUnits(right, min, max);
    return true;
}

bool SetVolume(const DirectionCalls& Calls, snd_mixer_elem_t* Elem, int Left, int Right)
{
    if (!Elem || !Calls.hasVolume(Elem))
        return false;
    long min = 0, max = 0;
    if (Calls.volumeRange(Elem, &min, &max) < 0)
        return false;
    // A mono element has one level, so the louder of the two requested sides is written to every
    // channel.
    if (Calls.isMono(Elem))
        return Calls.setVolumeAll(Elem, MixerUnitsToRaw(std::max(Left, Right), min, max)) >= 0;
    // Left is written first and right is skipped when left fails, so a failure can leave the left
    // channel changed on its own.
    return Calls.setVolume(Elem, SND_MIXER_SCHN_FRONT_LEFT, MixerUnitsToRaw(Left, min, max)) >= 0 &&
           Calls.setVolume(Elem, SND_MIXER_SCHN_FRONT_RIGHT, MixerUnitsToRaw(Right, min, max)) >= 0;
}

bool SetMute(const DirectionCalls& Calls, snd_mixer_elem_t* Elem, bool Mute)
{
    if (!Elem || !Calls.hasSwitch(Elem))
        return false;
    // An ALSA switch that is on lets sound through, so mute writes 0 and unmute writes 1 to every
    // channel.
    return Calls.setSwitchAll(Elem, Mute ? 0 : 1) >= 0;
}

} // namespace

struct AlsaMixer::Impl {
    snd_mixer_t* handle = nullptr;
    // Closes the handle that open stored; a null handle is skipped.
    ~Impl()
    {
        if (handle)
            snd_mixer_close(handle);
    }
};

AlsaMixer::AlsaMixer() : impl_(std::make_unique<Impl>()) {}
AlsaMixer::~AlsaMixer() = default;

std::unique_ptr<AlsaMixer> AlsaMixer::open(const std::string& Card)
{
    snd_mixer_t* handle = nullptr;
    // Each failure after snd_mixer_open closes the handle itself, since no AlsaMixer owns it yet.
    if (snd_mixer_open(&handle, 0) < 0 || !handle)
        return nullptr;
    if (snd_mixer_attach(handle, Card.c_str()) < 0 ||
        snd_mixer_selem_register(handle, nullptr, nullptr) < 0 || snd_mixer_load(handle) < 0) {
        snd_mixer_close(handle);
        return nullptr;
    }
    // The constructor is private, so open is the only way to get a mixer and each mixer it returns
    // holds a loaded handle; plain new is needed because make_unique cannot reach a private
    // constructor.
    std::unique_ptr<AlsaMixer> mixer(new AlsaMixer());
    mixer->impl_->handle = handle;
    return mixer;
}

std::vector<MixerElement> AlsaMixer::elements() const
{
    std::vector<MixerElement> result;
    for (snd_mixer_elem_t* elem = snd_mixer_first_elem(impl_->handle); elem;
         elem = snd_mixer_elem_next(elem)) {
        if (!snd_mixer_selem_is_active(elem))
            continue;
        // Inactive elements are left out, as FindElement would not accept them either; a missing
        // name becomes an empty string.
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
    // The element list is built once, scanned in preference order and then for any element with a
    // playback volume; a preferred name without a playback volume is passed over.
    const auto all = elements();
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
    return GetVolume(kPlayback, FindElement(impl_->handle, Element), Left, Right);
}

bool AlsaMixer::setPlaybackVolume(const std::string& Element, int Left, int Right)
{
    return SetVolume(kPlayback, FindElement(impl_->handle, Element), Left, Right);
}

bool AlsaMixer::getCaptureVolume(const std::string& Element, int& Left, int& Right) const
{
    return GetVolume(kCapture, FindElement(impl_->handle, Element), Left, Right);
}

bool AlsaMixer::setCaptureVolume(const std::string& Element, int Left, int Right)
{
    return SetVolume(kCapture, FindElement(impl_->handle, Element), Left, Right);
}

bool AlsaMixer::setPlaybackMute(const std::string& Element, bool Mute)
{
    return SetMute(kPlayback, FindElement(impl_->handle, Element), Mute);
}

bool AlsaMixer::setCaptureMute(const std::string& Element, bool Mute)
{
    return SetMute(kCapture, FindElement(impl_->handle, Element), Mute);
}

bool AlsaMixer::getCaptureSwitch(const std::string& Element, bool& On) const
{
    snd_mixer_elem_t* elem = FindElement(impl_->handle, Element);
    if (!elem || !snd_mixer_selem_has_capture_switch(elem))
        return false;
    int left = 0, right = 0;
    if (snd_mixer_selem_get_capture_switch(elem, SND_MIXER_SCHN_FRONT_LEFT, &left) < 0)
        return false;
    // A failing right-channel read falls back to the left value, so a one-channel switch still
    // reports; On is true when either channel is on.
    if (snd_mixer_selem_get_capture_switch(elem, SND_MIXER_SCHN_FRONT_RIGHT, &right) < 0)
        right = left;
    On = left != 0 || right != 0;
    return true;
}

bool AlsaMixer::getPlaybackSwitch(const std::string& Element, bool& On) const
{
    snd_mixer_elem_t* elem = FindElement(impl_->handle, Element);
    if (!elem || !snd_mixer_selem_has_playback_switch(elem))
        return false;
    int left = 0, right = 0;
    if (snd_mixer_selem_get_playback_switch(elem, SND_MIXER_SCHN_FRONT_LEFT, &left) < 0)
        return false;
    // Same fallback as the capture side: the right channel takes the left value when it cannot be
    // read.
    if (snd_mixer_selem_get_playback_switch(elem, SND_MIXER_SCHN_FRONT_RIGHT, &right) < 0)
        right = left;
    On = left != 0 || right != 0;
    return true;
}

bool AlsaMixer::selectCaptureSource(const std::string& Element)
{
    snd_mixer_elem_t* target = FindElement(impl_->handle, Element);
    if (!target || !snd_mixer_selem_has_capture_switch(target))
        return false;
    // Where the card has one source at a time, switching the others off first
    // keeps it from refusing the new one.
    if (snd_mixer_selem_has_capture_switch_exclusive(target)) {
        // Elements in the target's exclusive capture group are switched off; their results are not
        // checked, and only the final switch of the target decides the return value.
        const int group = snd_mixer_selem_get_capture_group(target);
        for (snd_mixer_elem_t* elem = snd_mixer_first_elem(impl_->handle); elem;
             elem = snd_mixer_elem_next(elem))
            if (elem != target && snd_mixer_selem_has_capture_switch(elem) &&
                snd_mixer_selem_has_capture_switch_exclusive(elem) &&
                snd_mixer_selem_get_capture_group(elem) == group)
                snd_mixer_selem_set_capture_switch_all(elem, 0);
    }
    // Every channel of the target is switched on; its ALSA result is the whole answer.
    return snd_mixer_selem_set_capture_switch_all(target, 1) >= 0;
}

} // namespace quorvid::platform::media
