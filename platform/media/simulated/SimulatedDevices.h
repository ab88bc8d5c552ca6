#pragma once
// The simulated capture devices (QUORVID_SIMULATED_DEVICES=1): a webcam with
// its microphone, a TV card with its sound, and a DV camcorder with a tape
// transport, listed after the machine's own devices. They come from a
// capture device provider (CaptureDeviceProviders.h) this folder registers
// when the program starts, so the device code runs on them as on real ones;
// what is here besides is for tests and demonstrations: plugging the devices
// in and out, the TV card's stations, the devices' clock, the tape and the
// mixers' state.

#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/TapeTransport.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvid::platform::media {

// The provider's name in CaptureDeviceDescriptor::provider.
inline constexpr const char* kSimulatedDeviceProvider = "sim";

// True when the environment variable QUORVID_SIMULATED_DEVICES is "1" (read
// at every call, so tests may switch it). Simulated devices are listed beside
// the real ones; they are off by default.
bool SimulatedDevicesEnabled();

// Keys of the simulated devices (their stable identities).
inline constexpr const char* kSimulatedWebcamKey = "quorvid-sim-webcam-0001";
inline constexpr const char* kSimulatedMicrophoneKey = "quorvid-sim-microphone-0001";
inline constexpr const char* kSimulatedTunerKey = "quorvid-sim-tvcard-0001";
inline constexpr const char* kSimulatedTunerAudioKey = "quorvid-sim-tvcard-audio-0001";
inline constexpr const char* kSimulatedCamcorderKey = "quorvid-sim-camcorder-0001";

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

// The camcorder's transport is a model with a tape of frames on the
// simulated devices' clock: play moves 1x, the fastest and slowest speeds
// ±10x and ±1/5x, winding ±20x, a step one frame (and freezes), either end
// of the tape stops it.
//
// The simulated camcorder's tape: its length in frames, and where the head is.
struct SimulatedTapeState {
    int mode = tape::kStop;
    std::int64_t frame = 0;
    std::int64_t length = 0;
};
SimulatedTapeState SimulatedTape();
// Test hooks: a tape of Frames frames with the head at Frame, stopped.
void SetSimulatedTape(std::int64_t Frames, std::int64_t Frame);
// The simulated transport back to its start (ResetSimulatedDeviceState).
void ResetSimulatedTapeTransport();

// The microphone ("Mic", "Line") and the TV card's sound ("Tuner Audio",
// "Line In") have mixers of their own, each with a monitoring switch that
// starts on (not muted); their levels scale the tone they record.
//
// The gains (0..1 per side) the simulated sound device Key records with now:
// the recording input's levels, both 0 while no input records. False for a
// device without a simulated mixer.
bool SimulatedCaptureGains(const std::string& Key, double& Left, double& Right);

// Whether the simulated sound device Key's monitoring line is muted now.
// False for a device without a simulated mixer.
bool SimulatedMonitoringMuted(const std::string& Key, bool& Muted);

// The simulated mixers back to their start (ResetSimulatedDeviceState).
void ResetSimulatedCaptureMixers();

} // namespace quorvid::platform::media
