#pragma once
// A video device's picture settings (the ten video-quality entries) and
// camera settings (the seven camera-control entries), each with its range,
// its value and, where the device has one, its automatic mode; and the video
// control (horizontal and vertical flip). Values are in the device's own
// units (pan and tilt in arc seconds, exposure in 100 µs), never converted.
//
// V4L2 devices answer through controls on our own file descriptor: controls
// belong to the device, so they can be read and changed beside a capture
// source that streams from the same node. A provider's webcam or TV card
// answers from its V4L2 model through the same code.
//
//   video quality                       camera control
//   0 brightness   (auto brightness)    0 pan            (absolute)
//   1 contrast                          1 tilt           (absolute)
//   2 hue          (auto hue)           2 roll           (never available)
//   3 saturation                        3 zoom           (absolute)
//   4 sharpness                         4 exposure       (auto exposure menu)
//   5 gamma                             5 iris           (absolute)
//   6 colour enable (colour killer off, 6 focus          (auto focus)
//     else colour effects none / B&W)
//   7 white balance (auto white balance)
//   8 backlight compensation
//   9 gain         (auto gain)

#include <cstdint>
#include <memory>

#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/DeviceStatus.h"

namespace quorvid::platform::media {

class V4l2Device;

enum class PictureControlTable { VideoQuality, CameraControl };

inline constexpr int kVideoQualityCount = 10;
inline constexpr int kCameraControlCount = 7;

// Flags of a write: automatic (the entry's automatic mode on, the value left
// as it is) or manual (automatic mode off, then the value).
inline constexpr int kPictureControlAuto = 1;
inline constexpr int kPictureControlManual = 2;

// Video control capability and mode bits.
inline constexpr int kVideoControlFlipHorizontal = 1;
inline constexpr int kVideoControlFlipVertical = 2;

struct PictureControlRange {
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::int32_t step = 1;
    std::int32_t defaultValue = 0;
    bool hasAuto = false;
    bool operator==(const PictureControlRange&) const = default;
};

struct PictureControlValue {
    std::int32_t value = 0;
    bool automatic = false;
};

class PictureControls {
public:
    virtual ~PictureControls() = default;

    static int count(PictureControlTable Table)
    {
        return Table == PictureControlTable::VideoQuality ? kVideoQualityCount : kCameraControlCount;
    }

    // Unavailable when the device lacks the entry (or has it disabled, read
    // only or with a range wider than 32 bits); OutOfRange for an index
    // outside the table.
    virtual DeviceStatus range(PictureControlTable Table, int Index, PictureControlRange& Range) const = 0;
    virtual DeviceStatus get(PictureControlTable Table, int Index, PictureControlValue& Value) const = 0;
    // kPictureControlAuto: the automatic mode on, the value untouched (a
    // driver refuses writes to a control its automatic mode made inactive);
    // an entry without automatic mode gets its default. kPictureControlManual:
    // the automatic mode off first, then Value, which must lie inside the
    // range (OutOfRange, nothing sent, otherwise).
    virtual DeviceStatus set(PictureControlTable Table, int Index, std::int32_t Value, int Flags) = 0;

    // kVideoControlFlip* bits the device can do, the mode in force, and a
    // new mode (bits the device cannot do are left out).
    virtual int videoControlCaps() const = 0;
    virtual int videoControlMode() const = 0;
    virtual DeviceStatus setVideoControlMode(int Mode) = 0;
};

// The controls of a device from the enumeration: nullptr for devices
// without any (DV camcorders, audio devices) or a node that cannot be opened.
std::unique_ptr<PictureControls> OpenPictureControls(const CaptureDeviceDescriptor& Device);
// On an open V4L2 device (a node or a provider's model).
std::unique_ptr<PictureControls> MakeV4l2PictureControls(std::shared_ptr<V4l2Device> Device);

} // namespace quorvid::platform::media
