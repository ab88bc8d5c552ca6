/*
 * Chooses a device format and applies it through hook functions: deviceCaps gives what the device
 * offers, currentCaps what is negotiated now, and applyCaps pushes a chosen caps text to the
 * source. setFormat dispatches on the major type to audio or video matching. Matching picks an
 * offered capability, builds caps from it, applies them, and reads the resulting type back from
 * those caps. On success that type is remembered under the mutex. format prefers the remembered
 * type, then the current caps, then the device caps.
 */
#include "platform/media/StreamConfig.h"

#include <cstdlib>
#include <limits>

namespace quorvid::platform::media {

namespace {

// Compares fractions by cross-multiplying in 64 bits (with positive denominators), e.g. 25/1
// against 30000/1001: 25025 < 30000, so 25 is below.
bool RateBelow(FrameRate A, FrameRate B)
{
    return std::int64_t(A.num) * B.den < std::int64_t(B.num) * A.den;
}

// Absolute difference, whatever the order of A and B.
std::int64_t Distance(std::int64_t A, std::int64_t B)
{
    return A > B ? A - B : B - A;
}

// The rate a capability gives for a wanted interval (0: the device's own),
// nullopt when the capability names no rate at all.
std::optional<FrameRate> RateFor(const VideoCapability& Capability, std::int64_t Wanted)
{
    // With a list of discrete rates, the one whose interval is nearest the wanted one wins. Ties
    // keep the earlier rate because the test is strict.
    if (!Capability.frameRates.empty()) {
        if (Wanted <= 0)
            return Capability.frameRates.front();
        FrameRate best = Capability.frameRates.front();
        for (const auto& rate : Capability.frameRates)
            if (Distance(FrameIntervalOf(rate), Wanted) < Distance(FrameIntervalOf(best), Wanted))
                best = rate;
        return best;
    }
    // A range needs a positive maximum. With no wanted interval it gives the maximum, but only
    // when the type carries its own interval.
    if (Capability.maxFrameRate.num <= 0)
        return std::nullopt;
    if (Wanted <= 0)
        return Capability.type.avgTimePerFrame > 0 ? std::optional(Capability.maxFrameRate) : std::nullopt;
    const FrameRate wanted = FrameRateOfInterval(Wanted);
    // A wanted rate below the range is raised to the minimum (kept as asked if there is no
    // minimum); one above it is lowered to the maximum. Otherwise it is used as asked.
    if (RateBelow(wanted, Capability.minFrameRate))
        return Capability.minFrameRate.num > 0 ? Capability.minFrameRate : wanted;
    if (RateBelow(Capability.maxFrameRate, wanted))
        return Capability.maxFrameRate;
    return wanted;
}

// MEDIATYPE_Stream types carry no frame size, so size checks are skipped for them.
bool CarriesPictures(const MediaType& Type)
{
    return Type.majorType != MEDIATYPE_Stream;
}

// For example, 640 and 480 give "640x480".
std::string SizeText(int Width, std::int64_t Height)
{
    return std::to_string(Width) + "x" + std::to_string(Height);
}

} // namespace

StreamConfig::StreamConfig(Hooks Callbacks) : hooks_(std::move(Callbacks)) {}

// Empty when there is no deviceCaps hook; the same holds for the audio list.
std::vector<VideoCapability> StreamConfig::videoCapabilities() const
{
    return hooks_.deviceCaps ? VideoCapabilitiesFromCaps(hooks_.deviceCaps())
                             : std::vector<VideoCapability>{};
}

std::vector<AudioCapability> StreamConfig::audioCapabilities() const
{
    return hooks_.deviceCaps ? AudioCapabilitiesFromCaps(hooks_.deviceCaps())
                             : std::vector<AudioCapability>{};
}

// A format chosen here wins over anything read from the caps hooks.
std::optional<MediaType> StreamConfig::format() const
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (chosen_)
            return chosen_;
    }
    if (hooks_.currentCaps)
        if (const std::string current = hooks_.currentCaps(); !current.empty())
            if (auto type = MediaTypeFromCaps(current))
                return type;
    if (hooks_.deviceCaps)
        if (auto type = MediaTypeFromCaps(hooks_.deviceCaps()))
            return type;
    return std::nullopt;
}

// chosen_, Applied and Error change only on the matching outcome; a failed call leaves the earlier
// choice in place.
bool StreamConfig::setFormat(const MediaType& Wanted, MediaType* Applied, std::string* Error)
{
    MediaType applied;
    std::string error;
    bool done = false;
    if (Wanted.majorType == MEDIATYPE_Audio)
        done = setAudioFormat(Wanted, applied, error);
    else
        done = setVideoFormat(Wanted, applied, error);
    if (done) {
        std::lock_guard<std::mutex> lock(mutex_);
        chosen_ = applied;
    }
    if (done && Applied)
        *Applied = applied;
    if (!done && Error)
        *Error = error;
    return done;
}

bool StreamConfig::setVideoFormat(const MediaType& Wanted, MediaType& Applied, std::string& Error)
{
    const std::string name = SubtypeText(Wanted.subtype);
    std::vector<VideoCapability> offered;
    // A null major type in Wanted matches a capability of any major type.
    for (auto& capability : videoCapabilities())
        if (capability.type.subtype == Wanted.subtype &&
            (capability.type.majorType == Wanted.majorType || Wanted.majorType == GUID_NULL))
            offered.push_back(std::move(capability));
    if (offered.empty()) {
        Error = "the device does not offer " + name;
        return false;
    }
    const auto header = Wanted.bitmap;
    const int width = header.biWidth;
    // Bitmap heights may be negative for top-down images, so the sign is dropped; the applied
    // height is positive.
    const std::int64_t height = std::llabs(std::int64_t(header.biHeight));
    // Whether frames carry pictures is judged from the first offered capability only.
    const bool pictures = CarriesPictures(offered.front().type);
    // The upper bound catches the absolute value of INT_MIN, which does not fit back into an int.
    if (pictures && (width <= 0 || height <= 0 || height > std::numeric_limits<int>::max())) {
        Error = "no frame size given for " + name;
        return false;
    }
    const VideoCapability* chosen = nullptr;
    std::optional<FrameRate> rate;
    std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
    // Among capabilities that offer the size, the one whose rate lands nearest the wanted interval
    // wins, the earlier on ties. With no wanted interval every distance is 0, so the first size
    // match wins.
    for (const auto& capability : offered) {
        if (pictures && !capability.offersSize(width, int(height)))
            continue;
        const auto candidate = RateFor(capability, Wanted.avgTimePerFrame);
        const std::int64_t distance = candidate && Wanted.avgTimePerFrame > 0
                                          ? Distance(FrameIntervalOf(*candidate), Wanted.avgTimePerFrame)
                                          : 0;
        if (!chosen || distance < bestDistance) {
            chosen = &capability;
            rate = candidate;
            bestDistance = distance;
        }
    }
    if (!chosen) {
        Error = "the device does not offer " + SizeText(width, height) + " in " + name;
        return false;
    }
    MediaType sized = chosen->type;
    if (pictures) {
        auto bitmap = sized.bitmap;
        bitmap.biWidth = width;
        bitmap.biHeight = int(height);
        sized.bitmap = bitmap;
    }
    // The interval comes from the chosen rate, or 0 when the capability names none.
    sized.avgTimePerFrame = rate ? FrameIntervalOf(*rate) : 0;
    const auto caps = CapsFromMediaType(sized, rate);
    if (!caps) {
        Error = name + " has no caps form";
        return false;
    }
    if (!hooks_.applyCaps || !hooks_.applyCaps(*caps)) {
        Error = "the source refused " + *caps;
        return false;
    }
    // The applied type is read back from the caps text, so it reports what the caps actually
    // describe.
    auto applied = MediaTypeFromCaps(*caps);
    if (!applied) {
        Error = "the chosen caps describe no media type: " + *caps;
        return false;
    }
    Applied = std::move(*applied);
    return true;
}

bool StreamConfig::setAudioFormat(const MediaType& Wanted, MediaType& Applied, std::string& Error)
{
    const auto wave = Wanted.wave;
    const std::string name = SubtypeText(Wanted.subtype);
    if (wave.channels == 0 || wave.samplesPerSec == 0) {
        Error = "no channel count or sample rate given for " + name;
        return false;
    }
    const auto offered = audioCapabilities();
    bool subtypeSeen = false, bitsSeen = false, channelsSeen = false;
    const AudioCapability* match = nullptr;
    // The first capability passing all four tests in turn is used. The seen flags record how far
    // any capability got, for the error below.
    for (const auto& capability : offered) {
        if (capability.type.subtype != Wanted.subtype)
            continue;
        subtypeSeen = true;
        if (capability.bitsPerSample != wave.bitsPerSample)
            continue;
        bitsSeen = true;
        if (wave.channels < capability.minChannels || wave.channels > capability.maxChannels)
            continue;
        channelsSeen = true;
        if (!capability.offersRate(int(wave.samplesPerSec)))
            continue;
        match = &capability;
        break;
    }
    if (!match) {
        // The message names the first test no capability passed. For example, a device offering
        // only 16-bit samples, asked for 24-bit, gets "does not offer 24-bit".
        if (!subtypeSeen)
            Error = "the device does not offer " + name;
        else if (!bitsSeen)
            Error = "the device does not offer " + std::to_string(wave.bitsPerSample) + "-bit " + name;
        else if (!channelsSeen)
            Error = "the device does not offer " + std::to_string(wave.channels) + " channels";
        else
            Error = "the device does not offer " + std::to_string(wave.samplesPerSec) + " Hz";
        return false;
    }
    // The caps are built from Wanted itself; the matched capability only shows that the device
    // accepts it.
    const auto caps = CapsFromMediaType(Wanted);
    if (!caps) {
        Error = name + " has no caps form";
        return false;
    }
    if (!hooks_.applyCaps || !hooks_.applyCaps(*caps)) {
        Error = "the source refused " + *caps;
        return false;
    }
    auto applied = MediaTypeFromCaps(*caps);
    if (!applied) {
        Error = "the chosen caps describe no media type: " + *caps;
        return false;
    }
    Applied = std::move(*applied);
    return true;
}

} // namespace quorvid::platform::media
