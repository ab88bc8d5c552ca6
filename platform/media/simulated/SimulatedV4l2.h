#pragma once
// Simulated V4L2 devices: a model per device that answers the ioctls the
// device part makes (capabilities, inputs and audio inputs, standards, the
// tuner and its frequency, controls and their menus, formats) the way a
// driver does, errors included:
//   - S_INPUT and S_STD while the device streams: EBUSY;
//   - writing a control its automatic mode made inactive: EACCES;
//   - integers clamped to their range and step, menu items checked (EINVAL);
//   - after an unplug (SimulateUnplug) every call: ENODEV.
//
// The simulated webcam and TV card (CaptureDevices.h) are process-wide models
// of this kind, one per device key with one mutex each; their sources
// (SimulatedSources.h) read the picture settings back every frame, so what
// the controls, the routing and the tuner do shows in the picture. Tests
// build other models from a description (a driver with the automatic
// exposure mode, 64-bit ranges, a low-band tuner ...).
//
// Numbers here are V4L2's own (control ids, types, flags, input types,
// standard bits, tuner capabilities); the header names no V4L2 type.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/devices/V4l2Device.h"
#include "platform/media/simulated/SimulatedDevices.h"

namespace quorvid::platform::media {

struct SimulatedV4l2Control {
    std::uint32_t id = 0;
    std::uint32_t type = 1; // V4L2_CTRL_TYPE_INTEGER
    std::string name;
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    std::uint64_t step = 1;
    std::int64_t defaultValue = 0;
    std::uint32_t flags = 0;             // V4L2_CTRL_FLAG_* the control always has
    std::vector<std::int64_t> menuItems; // the items a menu control offers (others are holes)
    std::uint32_t activeWhenControl = 0; // inactive unless that control holds activeWhenValue
    std::int64_t activeWhenValue = 0;
};

struct SimulatedV4l2Input {
    std::string name;
    std::uint32_t type = 2;     // V4L2_INPUT_TYPE_CAMERA; 1 is a tuner
    std::uint32_t audioSet = 0; // bit n: audio input n belongs to it
    std::string pattern;        // the picture it carries ("" = the source's own); tuner inputs show stations
};

struct SimulatedV4l2Description {
    std::string key; // plug state and streaming claims; empty for a model no source uses
    std::string driver = "quorvid-sim";
    std::string card;
    std::vector<std::uint32_t> pixelFormats;
    std::vector<SimulatedV4l2Input> inputs;
    std::vector<std::string> audioInputs;
    std::uint64_t standards = 0; // v4l2_std_id bits offered
    std::uint64_t standard = 0;  // the one in force at the start
    bool tuner = false;
    std::uint32_t tunerCapability = 0; // V4L2_TUNER_CAP_*: LOW (62.5 Hz), 1HZ, else 62.5 kHz units
    std::uint32_t rangeLow = 0;        // in the tuner's units
    std::uint32_t rangeHigh = 0;
    std::int64_t startFrequencyHz = 0;
    std::vector<SimulatedV4l2Control> controls;
};

// A model of its own, not shared with any source.
std::shared_ptr<V4l2Device> MakeSimulatedV4l2Device(SimulatedV4l2Description Description);

// The process-wide model of the simulated webcam or TV card (their keys in
// CaptureDevices.h); nullptr for any other key. Works whether or not the
// simulated devices are listed.
std::shared_ptr<V4l2Device> OpenSimulatedV4l2Device(const std::string& Key);

// What a simulated source shows now, from its model's controls, input and
// tuner: videobalance and gamma values (identity: 0, 1, 0, 1, 1), flips,
// and the test pattern (a videotestsrc pattern name; empty = the source's
// own). False when Key has no model.
struct SimulatedPicture {
    double brightness = 0.0; // -1 .. 1
    double contrast = 1.0;   //  0 .. 2
    double hue = 0.0;        // -1 .. 1
    double saturation = 1.0; //  0 .. 2
    double gamma = 1.0;
    bool flipHorizontal = false;
    bool flipVertical = false;
    std::string pattern;
    bool operator==(const SimulatedPicture&) const = default;
};
bool ReadSimulatedPicture(const std::string& Key, SimulatedPicture& Picture);

// Every model of a simulated device back to its start (ResetSimulatedDeviceState).
void ResetSimulatedV4l2Models();

// The clock the simulated devices run on (the hook in CaptureDevices.h, else
// the monotonic clock), in milliseconds.
std::int64_t SimulatedDeviceNowMs();

} // namespace quorvid::platform::media
