#pragma once
// Capture devices that are not the machine's own hardware come from
// providers registered here (the simulated devices register one when the
// program starts). Device discovery lists a provider's devices after the
// machine's, and where the device code would open a V4L2 node, an ALSA
// card's mixer or a camcorder's tape transport, it asks the device's
// provider instead, so the same controls, crossbar and tuner code runs on
// both. A provider's devices carry its name in CaptureDeviceDescriptor::provider.

#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/CaptureMixer.h"
#include "platform/media/devices/TapeTransport.h"
#include "platform/media/devices/V4l2Device.h"

#include <memory>
#include <string>
#include <vector>

namespace quorvid::platform::media {

class CaptureDeviceProvider {
public:
    virtual ~CaptureDeviceProvider() = default;

    // Its devices of Class present now, in a stable order, each with the
    // provider's name in `provider`.
    virtual std::vector<CaptureDeviceDescriptor> devices(DeviceClass Class) = 0;

    // Registers the GStreamer elements its devices' sources are made of
    // (called once, with the layer's own elements); false when one fails.
    virtual bool registerElements() { return true; }

    // The device's answers to V4L2's calls; null for a device without them.
    virtual std::shared_ptr<V4l2Device> openV4l2(const CaptureDeviceDescriptor&) { return nullptr; }
    virtual bool isDvCamcorder(const CaptureDeviceDescriptor&) { return false; }
    // Null for a device without a tape transport.
    virtual std::unique_ptr<TapeTransport> openTapeTransport(const CaptureDeviceDescriptor&)
    {
        return nullptr;
    }
    // Null for a device without a mixer.
    virtual std::unique_ptr<CaptureMixer> openCaptureMixer(const CaptureDeviceDescriptor&) { return nullptr; }

    // The element a device's bin links on to its capture output: Source
    // (a GstElement* inside Bin, a GstBin*) unless the provider adds
    // elements behind it; null when those cannot be made.
    virtual void* extendSource(void* /*Bin*/, void* Source, const CaptureDeviceDescriptor&) { return Source; }
};

// Adds Provider under its name; false, leaving the first, when the name is taken.
bool RegisterCaptureDeviceProvider(const std::string& Name, std::shared_ptr<CaptureDeviceProvider> Provider);
// The provider of Device; null for the machine's own devices and for a
// provider that is not registered.
std::shared_ptr<CaptureDeviceProvider> ProviderOf(const CaptureDeviceDescriptor& Device);
// Every registered provider, in the order they were registered.
std::vector<std::shared_ptr<CaptureDeviceProvider>> CaptureDeviceProviders();

// Tells every live DeviceChangeMonitor that a provider's devices changed.
void NotifyCaptureDeviceChange();

} // namespace quorvid::platform::media
