#pragma once
// Process-wide set-up of the media layer.
//
// The capture component speaks of graphs, filters, pins and media types; this
// layer maps that vocabulary onto GStreamer. Nothing of GStreamer appears in
// these headers: callers never need its include paths or types.
//
// No exceptions leave this module.

#include <filesystem>
#include <string>

namespace quorvid::platform::media {

// Initialises GStreamer once per process (later calls return the first
// result). False, with the reason in *Error when given, when GStreamer could
// not be initialised; every other routine of this layer then finds no devices
// and no encoders instead of failing.
bool InitialiseMedia(std::string* Error = nullptr);

// True when GStreamer has an element factory of this name (its plugin is
// installed and loadable); false without GStreamer.
bool ElementFactoryExists(const std::string& Name);

// The folder device discovery and the hot-plug watch take for the machine's
// root: QUORVID_DEVICE_ROOT when it names an absolute folder, else "/" (read
// at every call). Tests point it at an empty folder, where no hardware is
// found whatever the machine has.
std::filesystem::path DeviceRoot();

} // namespace quorvid::platform::media
