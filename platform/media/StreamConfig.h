#pragma once
// The stream configuration of a capture source: what formats the device
// offers (capabilities with their size ranges and rates), the format in
// force, and choosing one.
//
// A graph gives every capture source a caps filter right after the device;
// choosing a format writes exact caps into it. So that negotiation cannot fail
// later, a format is checked against the device's capabilities first: a
// subtype or size the device does not offer is refused; a frame rate it lacks
// becomes the nearest one it has (by frame interval, as V4L2 drivers answer a
// rate request), or the nearest end of a rate range. Sound formats must match
// a capability exactly.
//
// The configuration reads the device through three hooks, so it works the
// same on a V4L2 or ALSA source in a graph, on a provider's device and on a
// stub that tests fill with caps text.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/Caps.h"
#include "platform/media/MediaType.h"

namespace quorvid::platform::media {

class StreamConfig {
public:
    struct Hooks {
        // Everything the device offers (a V4L2 source is opened to be asked).
        // Empty text when the device cannot be asked.
        std::function<std::string()> deviceCaps;
        // The caps flowing now, empty when nothing was negotiated yet.
        std::function<std::string()> currentCaps;
        // Restricts the source to exactly these caps; false when refused.
        std::function<bool(const std::string&)> applyCaps;
    };
    explicit StreamConfig(Hooks Callbacks);

    std::vector<VideoCapability> videoCapabilities() const;
    std::vector<AudioCapability> audioCapabilities() const;

    // The format chosen last; else the one flowing; else the device's first
    // offer. nullopt when the device offers nothing this layer can describe.
    std::optional<MediaType> format() const;

    // Chooses Wanted (see above). On success Applied, when given, receives the
    // format in force, rate rounding included. On failure Error, when given,
    // says why, and the source keeps its previous format.
    bool setFormat(const MediaType& Wanted, MediaType* Applied = nullptr, std::string* Error = nullptr);

private:
    bool setVideoFormat(const MediaType& Wanted, MediaType& Applied, std::string& Error);
    bool setAudioFormat(const MediaType& Wanted, MediaType& Applied, std::string& Error);

    Hooks hooks_;
    mutable std::mutex mutex_;
    std::optional<MediaType> chosen_;
};

} // namespace quorvid::platform::media
