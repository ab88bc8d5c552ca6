/*
 * Registers a capture-device provider that lists simulated devices: three fixed video devices, two
 * fixed audio devices, and video devices that tests add while the program runs. The added list and
 * the set of unplugged keys are process-wide statics guarded by one mutex. devices() filters
 * against the set on every call, so an unplug or replug shows at the next enumeration. Adding,
 * removing, unplugging and replugging call NotifyCaptureDeviceChange after the lock is released;
 * ResetSimulatedDevices clears the set without notifying. Controls, tape transport, mixer and
 * sound follower are handed to the simulated models, keyed by the device's stable key.
 */
#include "platform/media/simulated/SimulatedDevices.h"

#include "platform/media/GraphElements.h"
#include "platform/media/devices/CaptureDeviceProviders.h"
#include "platform/media/devices/CaptureMixer.h"
#include "platform/media/simulated/SimulatedInternal.h"
#include "platform/media/simulated/SimulatedSources.h"
#include "platform/media/simulated/SimulatedV4l2.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace quorvid::platform::media {

namespace {

struct SimulatedDevice {
    const char* key;
    DeviceClass deviceClass;
    const char* friendlyName;
    const char* factory;
    std::vector<std::pair<std::string, std::string>> properties;
    const char* unpluggedWith; // the key whose unplug takes this device along ("" when none)
};

const std::vector<SimulatedDevice>& SimulatedDevices()
{
    // Built once, on first use. Each microphone names a camera's key in unpluggedWith, so
    // unplugging that camera takes its sound along.
    static const std::vector<SimulatedDevice> devices = {
        {kSimulatedWebcamKey,
         DeviceClass::VideoCapture,
         "Quorvid Simulated Webcam",
         kSimulatedCameraFactory,
         {{"table", "webcam"}, {"pattern", "ball"}, {"device-key", kSimulatedWebcamKey}},
         ""},
        {kSimulatedTunerKey,
         DeviceClass::VideoCapture,
         "Quorvid Simulated TV Card",
         kSimulatedCameraFactory,
         {{"table", "tvcard"}, {"pattern", "smpte"}, {"device-key", kSimulatedTunerKey}},
         ""},
        {kSimulatedCamcorderKey,
         DeviceClass::VideoCapture,
         "Quorvid Simulated DV Camcorder",
         kSimulatedCameraFactory,
         {{"table", "dv"}, {"pattern", "smpte"}, {"device-key", kSimulatedCamcorderKey}},
         ""},
        {kSimulatedMicrophoneKey,
         DeviceClass::AudioCapture,
         "Quorvid Simulated Webcam Microphone",
         "audiotestsrc",
         {{"is-live", "true"}, {"wave", "sine"}, {"freq", "440"}},
         kSimulatedWebcamKey},
        {kSimulatedTunerAudioKey,
         DeviceClass::AudioCapture,
         "Quorvid Simulated TV Card Audio",
         "audiotestsrc",
         {{"is-live", "true"}, {"wave", "sine"}, {"freq", "1000"}},
         kSimulatedTunerKey},
    };
    return devices;
}

// A function-local static, so the mutex is constructed on first use by whichever caller comes
// first.
std::mutex& SimulationMutex()
{
    static std::mutex mutex;
    return mutex;
}
// Keys of the simulated devices that are unplugged now (guarded by SimulationMutex).
// Every simulated device starts plugged in, the camcorder too, as a
// camcorder connected before the program starts is listed.
std::set<std::string>& UnpluggedKeys()
{
    static std::set<std::string> keys;
    return keys;
}
// File-backed devices added by tests (guarded by SimulationMutex).
struct FileDevice {
    std::string key;
    std::string friendlyName;
    std::string factory;
    std::vector<std::pair<std::string, std::string>> properties;
};
std::vector<FileDevice>& FileDevices()
{
    static std::vector<FileDevice> devices;
    return devices;
}

// devicePath is "sim:" plus the key and is not a device node; the provider field is what lets the
// provider be found for this device.
CaptureDeviceDescriptor Describe(DeviceClass Class, const std::string& Key, const std::string& FriendlyName,
                                 const std::string& Factory,
                                 const std::vector<std::pair<std::string, std::string>>& Properties)
{
    CaptureDeviceDescriptor device;
    device.deviceClass = Class;
    device.stableKey = Key;
    device.displayName = MakeDisplayName("sim", Key);
    device.friendlyName = FriendlyName;
    device.devicePath = "sim:" + Key;
    device.provider = kSimulatedDeviceProvider;
    device.sourceFactory = Factory;
    device.sourceProperties = Properties;
    return device;
}

class SimulatedDeviceProvider : public CaptureDeviceProvider {
public:
    std::vector<CaptureDeviceDescriptor> devices(DeviceClass Class) override
    {
        std::vector<CaptureDeviceDescriptor> devices;
        // With the variable unset or not "1", nothing is listed and no elements are registered.
        if (!SimulatedDevicesEnabled())
            return devices;
        // The simulated devices' sources are elements of this layer.
        RegisterMediaElements();
        std::lock_guard<std::mutex> lock(SimulationMutex());
        for (const auto& simulated : SimulatedDevices()) {
            // An unplugged camera's microphone is skipped as well, since SetSimulatedPlugged
            // inserted its key too.
            if (simulated.deviceClass != Class || UnpluggedKeys().count(simulated.key))
                continue;
            CaptureDeviceDescriptor device = Describe(Class, simulated.key, simulated.friendlyName,
                                                      simulated.factory, simulated.properties);
            // A simulated sound device is part of the device it is unplugged with.
            device.hardware =
                std::string("sim:") + (*simulated.unpluggedWith ? simulated.unpluggedWith : simulated.key);
            devices.push_back(std::move(device));
        }
        for (const auto& file : FileDevices()) {
            // Added devices are listed only as video capture, and they get no hardware value.
            if (Class != DeviceClass::VideoCapture || UnpluggedKeys().count(file.key))
                continue;
            devices.push_back(Describe(Class, file.key, file.friendlyName, file.factory, file.properties));
        }
        return devices;
    }

    bool registerElements() override { return RegisterSimulatedSources(); }

    std::shared_ptr<V4l2Device> openV4l2(const CaptureDeviceDescriptor& Device) override
    {
        return OpenSimulatedV4l2Device(Device.stableKey);
    }

    bool isDvCamcorder(const CaptureDeviceDescriptor& Device) override
    {
        return Device.stableKey == kSimulatedCamcorderKey;
    }

    std::unique_ptr<TapeTransport> openTapeTransport(const CaptureDeviceDescriptor& Device) override
    {
        return isDvCamcorder(Device) ? MakeSimulatedTapeTransport() : nullptr;
    }

    std::unique_ptr<CaptureMixer> openCaptureMixer(const CaptureDeviceDescriptor& Device) override
    {
        return OpenSimulatedCaptureMixer(Device.stableKey);
    }

    void* extendSource(void* Bin, void* Source, const CaptureDeviceDescriptor& Device) override
    {
        return AddSimulatedSoundFollower(Bin, Source, Device);
    }
};

// Returns true only when Key names a device and the unplugged set actually changed. Unplugging
// twice therefore returns false the second time and notifies once.
bool SetSimulatedPlugged(const std::string& Key, bool Plugged)
{
    bool known = false;
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(SimulationMutex());
        for (const auto& file : FileDevices())
            if (file.key == Key) {
                known = true;
                // An added device's key is only ever matched against its own key, never through
                // unpluggedWith.
                changed = Plugged ? UnpluggedKeys().erase(Key) > 0 : UnpluggedKeys().insert(Key).second;
            }
        // Matches the device itself and every device unplugged with it, so unplugging the webcam
        // key inserts the microphone's key as well. A microphone key moves only the microphone,
        // because no device names it in unpluggedWith.
        for (const auto& device : SimulatedDevices()) {
            if (Key != device.key && Key != device.unpluggedWith)
                continue;
            // Only a match on the device's own key makes Key known; a match through unpluggedWith
            // alone does not.
            if (Key == device.key)
                known = true;
            changed |=
                Plugged ? UnpluggedKeys().erase(device.key) > 0 : UnpluggedKeys().insert(device.key).second;
        }
    }
    if (!known || !changed)
        return false;
    // Sent outside the lock, so a listener that enumerates straight away is not blocked by the
    // mutex devices() takes.
    NotifyCaptureDeviceChange();
    return true;
}

} // namespace

// Registered with the program's start, before anything enumerates; the
// devices are listed only while QUORVID_SIMULATED_DEVICES=1. The library's
// users link this file in by its symbol (CMakeLists.txt), as nothing names it.
extern "C" const bool quorvid_simulated_devices_registered =
    RegisterCaptureDeviceProvider(kSimulatedDeviceProvider, std::make_shared<SimulatedDeviceProvider>());

bool SimulatedDevicesEnabled()
{
    const char* value = std::getenv("QUORVID_SIMULATED_DEVICES");
    // Only the exact value "1" turns the devices on; "0", "true" or an unset variable leave them
    // unlisted.
    return value && std::strcmp(value, "1") == 0;
}

bool SimulateUnplug(const std::string& Key)
{
    return SetSimulatedPlugged(Key, false);
}

bool SimulateReplug(const std::string& Key)
{
    return SetSimulatedPlugged(Key, true);
}

void ResetSimulatedDevices()
{
    std::lock_guard<std::mutex> lock(SimulationMutex());
    // Replugs every device, fixed and added. The added devices stay in their list, and no change
    // is notified.
    UnpluggedKeys().clear();
}

void ResetSimulatedDeviceState()
{
    // Resets the models behind the devices; plug state is left to ResetSimulatedDevices.
    ResetSimulatedV4l2Models();
    ResetSimulatedTapeTransport();
    ResetSimulatedCaptureMixers();
}

bool SimulatedDevicePlugged(const std::string& Key)
{
    std::lock_guard<std::mutex> lock(SimulationMutex());
    return UnpluggedKeys().count(Key) == 0;
}

bool AddSimulatedFileDevice(const std::string& Key, const std::string& FriendlyName, const std::string& Path)
{
    // A file device is a source device whose factory is the looping file source, given Path and
    // tagged with its key.
    return AddSimulatedSourceDevice(Key, FriendlyName, kLoopFileSourceFactory,
                                    {{"location", Path}, {"device-key", Key}});
}

bool AddSimulatedSourceDevice(const std::string& Key, const std::string& FriendlyName,
                              const std::string& Factory,
                              const std::vector<std::pair<std::string, std::string>>& Properties)
{
    {
        std::lock_guard<std::mutex> lock(SimulationMutex());
        const auto& fixed = SimulatedDevices();
        // Refused without notifying when the key is empty or already used by a fixed or added
        // device. Plug state and removal both go by key, so a second device with that key could
        // not be told apart.
        if (Key.empty() ||
            std::any_of(fixed.begin(), fixed.end(), [&](const auto& device) { return Key == device.key; }) ||
            std::any_of(FileDevices().begin(), FileDevices().end(),
                        [&](const auto& file) { return Key == file.key; }))
            return false;
        FileDevices().push_back({Key, FriendlyName, Factory, Properties});
    }
    NotifyCaptureDeviceChange();
    return true;
}

bool RemoveSimulatedFileDevice(const std::string& Key)
{
    {
        std::lock_guard<std::mutex> lock(SimulationMutex());
        auto& files = FileDevices();
        const auto found =
            std::find_if(files.begin(), files.end(), [&](const auto& file) { return file.key == Key; });
        if (found == files.end())
            return false;
        files.erase(found);
        // The key also leaves the unplugged set, so a later device added with the same key starts
        // plugged in.
        UnpluggedKeys().erase(Key);
    }
    NotifyCaptureDeviceChange();
    return true;
}

} // namespace quorvid::platform::media
