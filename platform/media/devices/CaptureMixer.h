#pragma once
// The capture side of a sound card's mixer as the capture component uses it:
// the inputs it can record from (ALSA capture elements: "Mic", "Line",
// "Tuner Audio" ...), which one records, and their left and right capture
// levels in mixer units (0..65535, Mixer.h).
//
// Choosing an input switches the others off and leaves their levels alone:
// the mixer is the whole system's, and levels set to 0 would stay so after
// the program ends. Only an input without a switch is silenced through its
// level. Mono has no mixer control; the mixer leaves it alone.
//
// A provider's sound devices bring mixers of their own behind the same
// interface (CaptureDeviceProviders.h).

#include <memory>
#include <string>
#include <vector>

#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/DeviceStatus.h"

namespace quorvid::platform::media {

struct CaptureInputInfo {
    std::string name;
    bool hasSwitch = false;
    bool hasVolume = false;
};

struct StereoLevels {
    int left = 0;
    int right = 0;
    bool operator==(const StereoLevels&) const = default;
};

// Level 0..65535 (clamped) and balance -32768..32767 as left and right
// levels: the balance pans from left only (-32767 and below) through equal
// (0) to right only (32767), the louder side at the level.
StereoLevels LevelsFromLevelAndBalance(int Level, int Balance);

class CaptureMixer {
public:
    virtual ~CaptureMixer() = default;

    virtual std::vector<CaptureInputInfo> inputs() const = 0;
    virtual DeviceStatus enabled(const std::string& Input, bool& Enabled) const = 0;
    virtual DeviceStatus levels(const std::string& Input, StereoLevels& Levels) const = 0;

    // The monitoring line: the recording input heard on the card's own
    // speakers. Muted means its switch is off. Unavailable where the card
    // has no such switch.
    virtual DeviceStatus monitoringMuted(bool& Muted) const
    {
        (void)Muted;
        return DeviceStatus::Unavailable;
    }
    virtual DeviceStatus setMonitoringMuted(bool Muted)
    {
        (void)Muted;
        return DeviceStatus::Unavailable;
    }

    // Input Index records, the others are switched off; an index below 0 or
    // past the end selects the first input. Selected gets its name.
    DeviceStatus selectInput(int Index, std::string& Selected);
    // The input called Name records; Unavailable (nothing changed) when the
    // mixer has no input of that name.
    DeviceStatus selectInput(const std::string& Name);
    DeviceStatus setLevels(const std::string& Input, int Level, int Balance);

protected:
    virtual DeviceStatus makeSource(const std::string& Input) = 0;
    virtual DeviceStatus enable(const std::string& Input, bool Enabled) = 0;
    virtual DeviceStatus writeLevels(const std::string& Input, StereoLevels Levels) = 0;
};

// The mixer of a sound capture device from the enumeration (its card);
// nullptr for other devices or a card without a mixer.
std::unique_ptr<CaptureMixer> OpenCaptureMixer(const CaptureDeviceDescriptor& Device);

} // namespace quorvid::platform::media
