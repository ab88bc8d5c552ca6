#pragma once
// The sources behind the simulated capture devices
// (QUORVID_SIMULATED_DEVICES=1), as GStreamer elements:
//
//   quorvidsimcamera   a moving test picture offering a device's format
//                      table ("table" = "webcam" or "tvcard"):
//                        webcam: YUY2 640x480 (first), 320x240 and 160x120
//                                at 30 fps, 1280x720 at 10 fps; MJPG
//                                640x480, 1280x720 and 1920x1080 at 30 fps
//                        tvcard: any size from 48x32 to 720x576 in BGR, BGRx,
//                                RGB16, RGB15, YUY2, UYVY and I420, at the
//                                rate of the card's analog standard (25 fps,
//                                30000/1001 for the 525-line standards)
//   quorvidloopfilesrc a DV, MPEG-2 program or transport stream file played
//                      in a loop at its own pace, as a live device
//   quorvidsimmultiplexer  a card behind a camera multiplexer: BGR or BGRx
//                      frames of 160x120, 321x121, 320x240 or 640x480 at
//                      up to 60 fps, the cameras' pictures in turn, each
//                      followed by a marker frame (every pixel blue 0xC0).
//                      Camera c's picture is one flat colour; its top row
//                      starts with its own frame count (32 bits, little
//                      endian), c and 0xA5; its bottom row's first byte is
//                      the index the camera carries ("indices", default
//                      "7,1,2,3": the first camera shows index 7).
//
// Both take "device-key": a source whose device is unplugged (see
// SimulateUnplug) cannot start and, while streaming, fails as a V4L2 device
// does when it goes away (a read error with ENODEV). A device streams to one
// graph at a time; a second one is refused as busy (EBUSY).

#include "platform/media/simulated/SimulatedDevices.h"

#include <string>
#include <utility>
#include <vector>

namespace quorvid::platform::media {

inline constexpr const char* kSimulatedCameraFactory = "quorvidsimcamera";
inline constexpr const char* kLoopFileSourceFactory = "quorvidloopfilesrc";
inline constexpr const char* kSimulatedMultiplexerFactory = "quorvidsimmultiplexer";

// Called by RegisterMediaElements.
bool RegisterSimulatedSources();

// Adds a file-backed simulated video capture device to the enumeration (a
// test hook, like SimulateUnplug): its descriptor sources
// quorvidloopfilesrc on Path. False when the key is taken.
bool AddSimulatedFileDevice(const std::string& Key, const std::string& FriendlyName, const std::string& Path);
bool RemoveSimulatedFileDevice(const std::string& Key);
// Adds a simulated video capture device sourced by a simulated element
// (Factory, with its "name=value" settings) to the enumeration; removed with
// RemoveSimulatedFileDevice. False when the key is taken.
bool AddSimulatedSourceDevice(const std::string& Key, const std::string& FriendlyName,
                              const std::string& Factory,
                              const std::vector<std::pair<std::string, std::string>>& Properties);
// Registers quorvidsimmultiplexer (called by RegisterSimulatedSources).
bool RegisterSimulatedMultiplexer();

// False while the simulated device Key is unplugged.
bool SimulatedDevicePlugged(const std::string& Key);
// True while a graph streams the simulated device Key.
bool SimulatedDeviceStreaming(const std::string& Key);
// How many simulated camera and file-device sources were made in this
// process: building a device's source is what opening the device is, so a
// test can tell that some code path opened none.
int SimulatedSourcesMade();

} // namespace quorvid::platform::media
