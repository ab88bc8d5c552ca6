#pragma once
// The analog TV tuner of a video device: its range, its signal strength, the
// frequency it is tuned to (all frequencies in Hz), and whether the video
// decoder has locked onto a picture on the current input.
//
// V4L2 tuners count in their own units (62.5 kHz; 62.5 Hz with the low-band
// capability; 1 Hz with the 1 Hz capability); the conversion happens here.
// A provider's TV card answers from its V4L2 model through the same code.

#include <cstdint>
#include <memory>

#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/DeviceStatus.h"

namespace quorvid::platform::media {

class V4l2Device;

struct AnalogTunerInfo {
    std::int64_t lowHz = 0;
    std::int64_t highHz = 0;
    int signal = 0; // 0 .. 65535
};

class AnalogTuner {
public:
    virtual ~AnalogTuner() = default;
    virtual DeviceStatus info(AnalogTunerInfo& Info) const = 0;
    virtual DeviceStatus frequency(std::int64_t& Hz) const = 0;
    // OutOfRange (nothing sent) for a frequency outside the tuner's range.
    virtual DeviceStatus setFrequency(std::int64_t Hz) = 0;
    // The decoder's horizontal lock on the input it captures from.
    virtual DeviceStatus locked(bool& Locked) const = 0;
};

// The tuner of a device from the enumeration; nullptr when it has none.
std::unique_ptr<AnalogTuner> OpenAnalogTuner(const CaptureDeviceDescriptor& Device);
// Tuner 0 of an open V4L2 device; nullptr when it has none.
std::unique_ptr<AnalogTuner> MakeV4l2AnalogTuner(std::shared_ptr<V4l2Device> Device);

} // namespace quorvid::platform::media
