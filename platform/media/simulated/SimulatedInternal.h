#pragma once
// Inside platform/media/simulated: what the provider takes from the other
// simulated parts.

#include "platform/media/devices/CaptureDevices.h"

#include <memory>
#include <string>

namespace quorvid::platform::media {

class CaptureMixer;
class TapeTransport;

// The camcorder's transport over the process-wide tape model.
std::unique_ptr<TapeTransport> MakeSimulatedTapeTransport();

// The mixer of the simulated sound device Key; null for a device without one.
std::unique_ptr<CaptureMixer> OpenSimulatedCaptureMixer(const std::string& Key);

// Adds "S16LE stereo ! audioconvert" after Source (a GstElement*) in Bin (a
// GstBin*) for a simulated sound device with a mixer, its levels applied
// between the two; returns the element to link on (Source itself for other
// devices), null when an element is missing.
void* AddSimulatedSoundFollower(void* Bin, void* Source, const CaptureDeviceDescriptor& Device);

} // namespace quorvid::platform::media
