#pragma once
// Capture devices present on this machine: V4L2 video nodes (as GStreamer's
// V4L2 provider lists them, else as found under /dev) and the capture PCMs of
// ALSA cards (asked of each card's control node), plus the devices of the
// registered providers (CaptureDeviceProviders.h). Discovery looks under a root folder, the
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
//   a provider's devices: the provider's own key.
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
    std::string devicePath;   // "/dev/video0", "hw:CARD=PCH" or the provider's path
    std::string stableKey;    // the unescaped key inside displayName
    // The name of the provider the device comes from; empty for the
    // machine's own devices.
    std::string provider;
    // Element that sources this device in a pipeline and the property that
    // selects it ("v4l2src" + "device", "alsasrc" + "device"); for a
    // provider's devices its source and settings as "name=value" pairs.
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
// not given), in a stable order (the machine's devices sorted by display
// name, then each provider's in its order). Empty, never failing, where no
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
// and providers notify at once (NotifyCaptureDeviceChange).
// The callback runs on the monitor's own thread (or on the thread a
// provider notifies on); it must only hand the notice over, e.g.
// schedule the rescan on the GUI thread, and must not destroy its monitor.
class DeviceChangeMonitor {
public:
    using Callback = std::function<void()>;
    explicit DeviceChangeMonitor(Callback OnChange);
    ~DeviceChangeMonitor(); // stops watching; no callback runs after it returns
    DeviceChangeMonitor(const DeviceChangeMonitor&) = delete;
    DeviceChangeMonitor& operator=(const DeviceChangeMonitor&) = delete;

    // True when hardware hot-plug notices are watched (false when the watching
    // thread could not be started; providers' notices still arrive).
    bool watchingHardware() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A DV camcorder on IEEE 1394 (dv1394src) or a provider's: a source of DV
// frames with a tape transport (TapeTransport.h).
bool IsDvCamcorder(const CaptureDeviceDescriptor& Device);

} // namespace quorvid::platform::media
