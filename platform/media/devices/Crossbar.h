#pragma once
// Input switches in front of a capture device ("crossbars"): numbered inputs
// (physical connectors) and outputs, each with a physical connector type and
// an optional related pin (the audio companion of a video pin and back).
//
// Inputs are numbered first, then outputs, as separate index ranges. A V4L2
// device with a tuner or several inputs has one crossbar: its video inputs,
// then its audio inputs; output 0 feeds the video decoder (VIDIOC_S_INPUT),
// output 1 (when the device has audio inputs) the audio decoder
// (VIDIOC_S_AUDIO), each only to an input the device lists.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/devices/VideoDeviceControls.h"

namespace quorvid::platform::media {

// Physical connector types (video below 4096, audio from 4096).
enum PhysicalConnector : int {
    PhysConn_Video_Tuner = 1,
    PhysConn_Video_Composite = 2,
    PhysConn_Video_SVideo = 3,
    PhysConn_Video_RGB = 4,
    PhysConn_Video_YRYBY = 5,
    PhysConn_Video_SerialDigital = 6,
    PhysConn_Video_ParallelDigital = 7,
    PhysConn_Video_SCSI = 8,
    PhysConn_Video_AUX = 9,
    PhysConn_Video_1394 = 10,
    PhysConn_Video_USB = 11,
    PhysConn_Video_VideoDecoder = 12,
    PhysConn_Video_VideoEncoder = 13,
    PhysConn_Video_SCART = 14,
    PhysConn_Video_Black = 15,
    PhysConn_Audio_Tuner = 4096,
    PhysConn_Audio_Line = 4097,
    PhysConn_Audio_Mic = 4098,
    PhysConn_Audio_AESDigital = 4099,
    PhysConn_Audio_SPDIFDigital = 4100,
    PhysConn_Audio_SCSI = 4101,
    PhysConn_Audio_AUX = 4102,
    PhysConn_Audio_1394 = 4103,
    PhysConn_Audio_USB = 4104,
    PhysConn_Audio_AudioDecoder = 4105,
};

class Crossbar;

// The output pin of a crossbar (or of another filter, when `crossbar` is
// null) that feeds an input pin.
struct CrossbarOutputRef {
    std::shared_ptr<Crossbar> crossbar;
    int output = 0;
};

struct CrossbarPinInfo {
    int relatedIndex = -1; // related pin of the same direction, -1 when none
    int physicalType = 0;
};

class Crossbar {
public:
    virtual ~Crossbar() = default;
    virtual std::string name() const = 0;
    virtual bool pinCounts(int& Outputs, int& Inputs) const = 0;
    virtual bool pinInfo(bool IsInput, int Index, CrossbarPinInfo& Info) const = 0;
    virtual bool canRoute(int Output, int Input) const = 0;
    virtual bool route(int Output, int Input) = 0;
    // The same, with the reason of a failure: a device refuses to switch its
    // video input while it streams (Busy), and the caller then rebuilds.
    virtual DeviceStatus routeStatus(int Output, int Input)
    {
        return route(Output, Input) ? DeviceStatus::Ok : DeviceStatus::Refused;
    }
    virtual bool isRoutedTo(int Output, int& Input) const = 0;
    // What feeds input Input: nullopt when nothing is connected (a physical
    // connector); a ref with a null crossbar when a filter that is not a
    // crossbar feeds it (a tuner, for instance).
    virtual std::optional<CrossbarOutputRef> upstreamOf(int Input) const = 0;
};

// Physical type of a V4L2 input from its type and name.
int PhysicalTypeOfVideoInput(const VideoInputInfo& Input);
int PhysicalTypeOfAudioInput(const AudioInputInfo& Input);

// The crossbar of a device (nullptr when it has no tuner and at most one
// video input: such devices have nothing to switch).
std::shared_ptr<Crossbar> MakeDeviceCrossbar(std::shared_ptr<VideoDeviceControls> Controls);

} // namespace quorvid::platform::media
