#pragma once
// Controls of a video capture device that decide what kind of device it is and
// feed the input (crossbar) model: capabilities, inputs, analog video
// standards, tuner. V4L2 devices answer through ioctls on their node, the
// devices of a provider through their V4L2 models (CaptureDeviceProviders.h);
// DV camcorders (on IEEE 1394 or a provider's) have no inputs to switch and
// say they deliver DV.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/DeviceStatus.h"

namespace quorvid::platform::media {

enum class VideoInputType { Tuner, Camera, Other };

struct VideoInputInfo {
    int index = 0;
    std::string name; // as the driver names it ("Television", "Composite1", "S-Video")
    VideoInputType type = VideoInputType::Other;
    std::uint32_t audioSet = 0;  // bit n: audio input n belongs to this video input
    std::uint64_t standards = 0; // analog standard bits this input accepts (see below)
};

struct AudioInputInfo {
    int index = 0;
    std::string name;
};

// Analog video standard bits, in the component's numbering (one bit per
// standard: NTSC M 0x1 ... PAL G 0x40 ... PAL N COMBO 0x100000).
using AnalogStandardMask = std::uint32_t;

struct VideoCapabilities {
    std::string driver;
    std::string card;
    std::string busInfo;
    bool videoCapture = false;
    bool hasTuner = false;
    bool hasAudio = false;
    bool isDV = false; // the device delivers DV frames (1394 camcorders)
};

class VideoDeviceControls {
public:
    virtual ~VideoDeviceControls() = default;

    virtual VideoCapabilities capabilities() const = 0;
    virtual std::vector<VideoInputInfo> inputs() const = 0;
    virtual std::vector<AudioInputInfo> audioInputs() const = 0;
    virtual std::optional<int> currentInput() const = 0;
    virtual std::optional<int> currentAudioInput() const = 0;
    // Only inputs the device lists are selected (a stored number may be
    // stale: OutOfRange, nothing sent). Drivers refuse to switch the video
    // input while they stream: Busy, and the caller rebuilds its graph.
    virtual DeviceStatus routeVideoInput(int Index) = 0;
    virtual DeviceStatus routeAudioInput(int Index) = 0;
    bool selectInput(int Index) { return routeVideoInput(Index) == DeviceStatus::Ok; }
    bool selectAudioInput(int Index) { return routeAudioInput(Index) == DeviceStatus::Ok; }
    // Standards the device offers (mask), the one in force.
    virtual AnalogStandardMask supportedStandards() const = 0;
    virtual std::optional<AnalogStandardMask> currentStandard() const = 0;
    virtual bool setStandard(AnalogStandardMask Standard) = 0;
    // Tuner: signal strength 0..65535 on the current frequency (nullopt when the device has no tuner).
    virtual std::optional<int> tunerSignal() const = 0;
    // The analog decoder's horizontal locking for VCR sources (a tape's
    // unsteady line sync) and whether the decoder drives its output. V4L2
    // has no standard control for either: drivers that offer them do so
    // with private controls, found by their names (kVcrLockingControlNames,
    // kOutputEnableControlNames). nullopt, and Unavailable with nothing
    // sent, on a device without the control.
    virtual std::optional<bool> vcrLocking() const { return std::nullopt; }
    virtual DeviceStatus setVcrLocking(bool) { return DeviceStatus::Unavailable; }
    virtual std::optional<bool> outputEnabled() const { return std::nullopt; }
    virtual DeviceStatus setOutputEnabled(bool) { return DeviceStatus::Unavailable; }
};

// Names (compared without regard to case) of the boolean controls that
// stand for the two decoder switches above.
inline constexpr const char* kVcrLockingControlNames[] = {"VCR Hack", "VCR Horizontal Locking"};
inline constexpr const char* kOutputEnableControlNames[] = {"Output Enable", "Video Output Enable"};

class V4l2Device;

// The controls of a device from the enumeration (nullptr when its node cannot
// be opened or it is not a video device). Opening does not change anything.
std::unique_ptr<VideoDeviceControls> OpenVideoDeviceControls(const CaptureDeviceDescriptor& Device);

// V4L2 on a given node ("/dev/video0"); nullptr when it cannot be opened.
std::unique_ptr<VideoDeviceControls> OpenV4l2Controls(const std::string& NodePath);
// V4L2 on an open device (a node or a provider's model).
std::unique_ptr<VideoDeviceControls> MakeV4l2Controls(std::shared_ptr<V4l2Device> Device);

// DV when the capabilities say so; TV tuner when the device has a tuner or an
// input of tuner type; otherwise other.
VideoDeviceKind KindOfVideoDevice(const VideoDeviceControls& Controls);

// V4L2's v4l2_std_id bits <-> the component's standard bits (unknown bits dropped).
AnalogStandardMask StandardMaskFromV4l2(std::uint64_t V4l2Std);
std::uint64_t V4l2StdFromStandardMask(AnalogStandardMask Mask);

} // namespace quorvid::platform::media
