#pragma once
// Capture devices present on this machine: V4L2 video nodes (as GStreamer's
// V4L2 provider lists them, else as found under /dev) and the capture PCMs of
// ALSA cards (asked of each card's control node), plus the simulated devices
// when they are switched on. Discovery looks under a root folder, the
// machine's "/" unless told otherwise (DeviceRoot, MediaSystem.h).
//
// Each device carries a stable identity (`DisplayName`) that stays the same
// across unplug/replug and reboots, so stored per-device settings find the
// device again:
//   V4L2: the /dev/v4l/by-id link name of the node (it holds the USB serial),
//         else the driver's bus info plus the udev serial, else the node path;
//   ALSA: the card id and the PCM number ("PCH:0", "C920:0");
//   IEEE 1394 DV camcorders (AV/C tape subunits): the node's GUID in 16 hex
//         digits; node numbers change at every bus reset, the GUID does not;
//   simulated: a fixed key per simulated device.
// The display name is "<scheme> <escaped key> " where every character outside
// a-z, A-Z, 0-9 and "-" is written as "{XX}" (hex). The text therefore passes
// the device-id filter of the capture component unchanged and two different
// keys never give the same text, even after that filter.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvid::platform::media {

enum class DeviceClass { VideoCapture, AudioCapture };

// What the device's controls say it is (decides the application's device
// lists: DV, TV tuner, other).
enum class VideoDeviceKind { Other, TVTuner, DV };

struct CaptureDeviceDescriptor {
    DeviceClass deviceClass = DeviceClass::VideoCapture;
    std::string displayName;  // stable identity, see above
    std::string friendlyName; // the name the device gives itself (outside input)
    std::string devicePath;   // "/dev/video0", "hw:CARD=PCH" or "sim:<key>"
    std::string stableKey;    // the unescaped key inside displayName
    bool simulated = false;
    // Element that sources this device in a pipeline and the property that
    // selects it ("v4l2src" + "device", "alsasrc" + "device"); for simulated
    // devices a test source and its settings as "name=value" pairs.
    std::string sourceFactory;
    std::vector<std::pair<std::string, std::string>> sourceProperties;
    // The piece of hardware the device belongs to, the same for a card's
    // video node and its own sound (a TV card's audio, a webcam's
    // microphone); empty when unknown. See CaptureHardwarePath.
    std::string hardware;
};

// The hardware behind a device node's sysfs "device" link: the link's
// target, and for a USB interface ("1-1.2:1.3") the USB device it belongs
// to, so a webcam's or TV stick's video and sound interfaces name the same
// hardware. Empty when the link cannot be resolved.
std::string CaptureHardwarePath(const std::filesystem::path& DeviceLink);

// "{XX}" escaping of a stable key, see above ("a_b" -> "a{5F}b").
std::string EscapeDeviceKey(const std::string& Key);
// "<scheme> <escaped key> ".
std::string MakeDisplayName(const std::string& Scheme, const std::string& Key);

// Every capture device of the class present now under Root (DeviceRoot() when
// not given), in a stable order (real devices sorted by display name, then
// the simulated ones in their fixed order). Empty, never failing, where no
// capture hardware is found. Device names (friendlyName) are the drivers'
// own text: outside input, shown only after the caller made it safe.
std::vector<CaptureDeviceDescriptor> EnumerateCaptureDevices(DeviceClass Class);
std::vector<CaptureDeviceDescriptor> EnumerateCaptureDevices(DeviceClass Class,
                                                             const std::filesystem::path& Root);

// Loads GStreamer's V4L2 device provider (its plugin and the libraries that
// come with it) without asking it for devices, so that the first
// enumeration finds it loaded. Any thread; does nothing if it is missing.
void PreloadCaptureDeviceProviders();

// Watches for arrival and removal of capture devices: a thread of its own
// looks at the V4L2 and ALSA device nodes under DeviceRoot() once a second,
// and the simulated hooks notify at once.
// The callback runs on the monitor's own thread (or on the thread that calls
// the simulated unplug/replug hooks); it must only hand the notice over, e.g.
// schedule the rescan on the GUI thread, and must not destroy its monitor.
class DeviceChangeMonitor {
public:
    using Callback = std::function<void()>;
    explicit DeviceChangeMonitor(Callback OnChange);
    ~DeviceChangeMonitor(); // stops watching; no callback runs after it returns
    DeviceChangeMonitor(const DeviceChangeMonitor&) = delete;
    DeviceChangeMonitor& operator=(const DeviceChangeMonitor&) = delete;

    // True when hardware hot-plug notices are watched (false when the watching
    // thread could not be started; simulated notices still arrive).
    bool watchingHardware() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// --- simulated devices ------------------------------------------------------

// Keys of the simulated devices (their stable identities).
inline constexpr const char* kSimulatedWebcamKey = "quorvid-sim-webcam-0001";
inline constexpr const char* kSimulatedMicrophoneKey = "quorvid-sim-microphone-0001";
inline constexpr const char* kSimulatedTunerKey = "quorvid-sim-tvcard-0001";
inline constexpr const char* kSimulatedTunerAudioKey = "quorvid-sim-tvcard-audio-0001";
inline constexpr const char* kSimulatedCamcorderKey = "quorvid-sim-camcorder-0001";

// A DV camcorder on IEEE 1394 (dv1394src) or the simulated one: a source of
// DV frames with a tape transport (TapeTransport.h).
bool IsDvCamcorder(const CaptureDeviceDescriptor& Device);

// Test hooks: a simulated device disappears from (or comes back to) the
// enumeration, and every live DeviceChangeMonitor is told once. A webcam or
// TV card takes its own audio device along, as a USB device would. False for
// an unknown key or when the device is already in that state.
bool SimulateUnplug(const std::string& Key);
bool SimulateReplug(const std::string& Key);
// Plugs every simulated device back in (tests start from a known state).
void ResetSimulatedDevices();

// The simulated TV card's stations: a picture (a videotestsrc pattern name)
// on a video carrier. The card has a signal within 1 MHz of a carrier, 40 ms
// after a frequency change. By default a few carriers where the North
// American and Western European plans have channels (DefaultSimulatedStations).
struct SimulatedStation {
    std::int64_t carrierHz = 0;
    std::string pattern;
};
std::vector<SimulatedStation> DefaultSimulatedStations();
void SetSimulatedStations(std::vector<SimulatedStation> Stations);
// The clock of the simulated devices (tuner lock delays, tape positions), in
// milliseconds; an empty function gives back the monotonic clock.
void SetSimulatedDeviceClock(std::function<std::int64_t()> NowMs);
// Controls, routing, standards, tuners, mixers and tape transports of the
// simulated devices as they start, the default stations and the monotonic
// clock again; the camcorder's tape stopped at its start.
void ResetSimulatedDeviceState();

} // namespace quorvid::platform::media
