/*
 * Simulates V4L2 capture devices in-process. Each Model answers ioctl-style requests against a
 * fixed description (formats, inputs, audio inputs, standards, tuner and controls) and keeps the
 * state a driver would keep: the selected input, standard, tuner frequency and control values.
 * SimulatedDevice is the V4l2Device handle that forwards each call to a Model. Handles opened by
 * key share one Model per key through the registry, so settings made through one handle are seen
 * by later handles and by ReadSimulatedPicture. The World holds the station list and an optional
 * clock shared by all models; a tuner input shows a station's pattern only when it is tuned within
 * range and the settle delay has passed.
 */
#include "platform/media/simulated/SimulatedV4l2.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>

#include <linux/videodev2.h>

#include "platform/base/MonotonicClock.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/VideoDeviceControls.h"
#include "platform/media/simulated/SimulatedSources.h"

namespace quorvid::platform::media {

namespace {

// Driver-private control ids at the start of the private range. The TV card exposes them as "VCR
// Hack" and "Output Enable", so callers find them by name rather than by a standard id.
constexpr std::uint32_t kSimulatedVcrLockingControl = V4L2_CID_PRIVATE_BASE + 0;
constexpr std::uint32_t kSimulatedOutputEnableControl = V4L2_CID_PRIVATE_BASE + 1;

// --- what the simulated devices share: the broadcast and the clock -----------------------

struct World {
    // Guards both clock and stations. Models take it briefly, through Stations and
    // SimulatedDeviceNowMs, while holding their own mutex, so code here never locks a model while
    // holding this one; keep that order.
    std::mutex mutex;
    // An empty function makes SimulatedDeviceNowMs fall back to the monotonic clock.
    std::function<std::int64_t()> clock;
    std::vector<SimulatedStation> stations = DefaultSimulatedStations();
};

// A function-local static, so the world is built on first use and shared by every model in the
// process.
World& TheWorld()
{
    static World world;
    return world;
}

// Returns a copy taken under the lock, so callers can scan it after the lock is released even if
// SetSimulatedStations runs meanwhile.
std::vector<SimulatedStation> Stations()
{
    std::lock_guard<std::mutex> lock(TheWorld().mutex);
    return TheWorld().stations;
}

// A station is received within 1 MHz of its carrier, once the tuner has
// settled after a frequency change.
constexpr std::int64_t kCaptureRangeHz = 1'000'000;
// With the 1 MHz range, tuning 55.75 MHz still receives the 55.25 MHz station, but 56.5 MHz gets
// snow. After any frequency change, receivedStation finds nothing for the first 40 ms of the
// device clock.
constexpr std::int64_t kLockDelayMs = 40;

// Fixed text fields of the V4L2 structures (some are char, some __u8, some
// inside packed structures, hence the pointer and size).
void CopyText(void* Field, std::size_t Size, const std::string& Text)
{
    // Zeroing first and copying at most Size - 1 bytes keeps a terminating NUL. A longer text is
    // cut, so a 40-character name in a 32-byte field keeps 31 characters; Size must be at least 1.
    std::memset(Field, 0, Size);
    std::memcpy(Field, Text.data(), std::min(Size - 1, Text.size()));
}

// --- one device -----------------------------------------------------------------------------

const char* StandardName(std::uint64_t Bit)
{
    struct Name {
        std::uint64_t bit;
        const char* name;
    };
    static const Name names[] = {
        {V4L2_STD_PAL_B, "PAL-B"},         {V4L2_STD_PAL_B1, "PAL-B1"},       {V4L2_STD_PAL_G, "PAL-G"},
        {V4L2_STD_PAL_H, "PAL-H"},         {V4L2_STD_PAL_I, "PAL-I"},         {V4L2_STD_PAL_D, "PAL-D"},
        {V4L2_STD_PAL_D1, "PAL-D1"},       {V4L2_STD_PAL_K, "PAL-K"},         {V4L2_STD_PAL_M, "PAL-M"},
        {V4L2_STD_PAL_N, "PAL-N"},         {V4L2_STD_PAL_Nc, "PAL-Nc"},       {V4L2_STD_PAL_60, "PAL-60"},
        {V4L2_STD_NTSC_M, "NTSC-M"},       {V4L2_STD_NTSC_M_JP, "NTSC-M-JP"}, {V4L2_STD_NTSC_443, "NTSC-443"},
        {V4L2_STD_NTSC_M_KR, "NTSC-M-KR"}, {V4L2_STD_SECAM_B, "SECAM-B"},     {V4L2_STD_SECAM_D, "SECAM-D"},
        {V4L2_STD_SECAM_G, "SECAM-G"},     {V4L2_STD_SECAM_H, "SECAM-H"},     {V4L2_STD_SECAM_K, "SECAM-K"},
        {V4L2_STD_SECAM_K1, "SECAM-K1"},   {V4L2_STD_SECAM_L, "SECAM-L"},     {V4L2_STD_SECAM_LC, "SECAM-Lc"},
    };
    // Only an exact single id matches. A combined mask such as PAL_B|PAL_B1 is not in the table
    // and yields the generic "standard"; enumStandard passes one bit at a time.
    for (const auto& entry : names)
        if (entry.bit == Bit)
            return entry.name;
    return "standard";
}

std::string MenuItemName(std::uint32_t Control, std::int64_t Item)
{
    // The names follow the exposure-auto menu values 0 to 3. An index outside a known table falls
    // through to a numbered name such as "Item 7".
    if (Control == V4L2_CID_EXPOSURE_AUTO) {
        static const char* names[] = {"Auto Mode", "Manual Mode", "Shutter Priority Mode",
                                      "Aperture Priority Mode"};
        if (Item >= 0 && Item < 4)
            return names[Item];
    }
    if (Control == V4L2_CID_COLORFX) {
        static const char* names[] = {"None", "Black & White", "Sepia"};
        if (Item >= 0 && Item < 3)
            return names[Item];
    }
    return "Item " + std::to_string(Item);
}

// The state of one simulated device behind a mutex. The public entry points lock it, and the
// private helpers assume it is already held.
class Model {
public:
    explicit Model(SimulatedV4l2Description Description) : description_(std::move(Description)) { reset(); }

    // Returns the device to its description: the first input and audio input, the default
    // standard, the start frequency rounded to tuner units, and every control at its default
    // value.
    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        input_ = 0;
        audioInput_ = 0;
        standard_ = description_.standard;
        // For example, the TV card's 55.25 MHz start in 62.5 kHz units gives (55,250,000 * 2 +
        // 62,500) / 125,000 = 884.
        frequencyUnits_ = unitsOf(description_.startFrequencyHz);
        // Half the minimum keeps "now minus this" from overflowing while making the tuner look
        // settled long ago. As a result, a station is received right after reset without waiting
        // out the lock delay.
        tunedAtMs_ = std::numeric_limits<std::int64_t>::min() / 2;
        // Rebuilt from the description, so every value written since construction or the last
        // reset is discarded.
        values_.clear();
        for (const auto& control : description_.controls)
            values_[control.id] = control.defaultValue;
    }

    // Returns 0 or a positive errno value; unknown requests get ENOTTY, as a driver would return.
    int call(unsigned long Request, void* Argument)
    {
        // A keyed device reported as unplugged fails every request with ENODEV. A device with an
        // empty key is always treated as present.
        if (!description_.key.empty() && !SimulatedDevicePlugged(description_.key))
            return ENODEV;
        // One lock covers the whole request, so each request reads and changes state atomically
        // with respect to other handles on the same model.
        std::lock_guard<std::mutex> lock(mutex_);
        switch (Request) {
        case VIDIOC_QUERYCAP:
            return queryCap(*static_cast<v4l2_capability*>(Argument));
        case VIDIOC_ENUM_FMT:
            return enumFormat(*static_cast<v4l2_fmtdesc*>(Argument));
        case VIDIOC_ENUMINPUT:
            return enumInput(*static_cast<v4l2_input*>(Argument));
        case VIDIOC_G_INPUT:
            *static_cast<int*>(Argument) = input_;
            return 0;
        case VIDIOC_S_INPUT:
            return setInput(*static_cast<int*>(Argument));
        case VIDIOC_ENUMAUDIO:
            return enumAudio(*static_cast<v4l2_audio*>(Argument), false);
        case VIDIOC_G_AUDIO:
            return enumAudio(*static_cast<v4l2_audio*>(Argument), true);
        case VIDIOC_S_AUDIO:
            return setAudio(*static_cast<v4l2_audio*>(Argument));
        case VIDIOC_ENUMSTD:
            return enumStandard(*static_cast<v4l2_standard*>(Argument));
        case VIDIOC_G_STD:
            // A device without standards answers ENODATA instead of reporting a standard.
            if (description_.standards == 0)
                return ENODATA;
            *static_cast<v4l2_std_id*>(Argument) = standard_;
            return 0;
        case VIDIOC_S_STD:
            return setStandard(*static_cast<v4l2_std_id*>(Argument));
        case VIDIOC_G_TUNER:
            return getTuner(*static_cast<v4l2_tuner*>(Argument));
        case VIDIOC_G_FREQUENCY:
            return getFrequency(*static_cast<v4l2_frequency*>(Argument));
        case VIDIOC_S_FREQUENCY:
            return setFrequency(*static_cast<v4l2_frequency*>(Argument));
        case VIDIOC_QUERY_EXT_CTRL:
            return queryExtControl(*static_cast<v4l2_query_ext_ctrl*>(Argument));
        case VIDIOC_QUERYCTRL:
            return queryControl(*static_cast<v4l2_queryctrl*>(Argument));
        case VIDIOC_QUERYMENU:
            return queryMenu(*static_cast<v4l2_querymenu*>(Argument));
        case VIDIOC_G_EXT_CTRLS:
            return extControls(*static_cast<v4l2_ext_controls*>(Argument), Access::Get);
        case VIDIOC_TRY_EXT_CTRLS:
            return extControls(*static_cast<v4l2_ext_controls*>(Argument), Access::Try);
        case VIDIOC_S_EXT_CTRLS:
            return extControls(*static_cast<v4l2_ext_controls*>(Argument), Access::Set);
        case VIDIOC_G_CTRL:
        // The single-control calls are wrapped in a one-entry extended list, so they share
        // validation, access checks and the 32-bit truncation. The possibly rounded value is
        // copied back whatever the result.
        case VIDIOC_S_CTRL: {
            auto& single = *static_cast<v4l2_control*>(Argument);
            v4l2_ext_control control{};
            control.id = single.id;
            control.value = single.value;
            v4l2_ext_controls list{};
            list.count = 1;
            list.controls = &control;
            const int error = extControls(list, Request == VIDIOC_G_CTRL ? Access::Get : Access::Set);
            single.value = control.value;
            return error;
        }
        default:
            return ENOTTY;
        }
    }

    // Maps control values onto picture parameters and picks the test pattern for the current
    // input; always returns true.
    bool picture(SimulatedPicture& Picture)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Picture = SimulatedPicture{};
        // Divides the value by the default and clamps the result to 0..2, so the default gives 1
        // and webcam contrast 64 over default 32 gives 2. A missing control or a non-positive
        // default gives Identity.
        auto ratio = [&](std::uint32_t Id, double Identity) {
            const auto* control = find(Id);
            if (!control || control->defaultValue <= 0)
                return Identity;
            return std::clamp(double(values_[Id]) / double(control->defaultValue), 0.0, 2.0);
        };
        // Takes the distance from the default as a fraction of the full range, times Scale,
        // clamped to -1..1. Webcam brightness 32 in -64..64 gives 32/128 = 0.25, and hue 20 in
        // -40..40 with scale 2 gives 0.5.
        auto offset = [&](std::uint32_t Id, double Scale) {
            const auto* control = find(Id);
            if (!control || control->maximum <= control->minimum)
                return 0.0;
            return std::clamp(Scale * double(values_[Id] - control->defaultValue) /
                                  double(control->maximum - control->minimum),
                              -1.0, 1.0);
        };
        Picture.brightness = offset(V4L2_CID_BRIGHTNESS, 1.0);
        Picture.hue = offset(V4L2_CID_HUE, 2.0);
        Picture.contrast = ratio(V4L2_CID_CONTRAST, 1.0);
        Picture.saturation = ratio(V4L2_CID_SATURATION, 1.0);
        // A black-and-white colour effect or a set colour killer forces saturation to zero,
        // overriding the saturation control.
        if ((find(V4L2_CID_COLORFX) && values_[V4L2_CID_COLORFX] == V4L2_COLORFX_BW) ||
            (find(V4L2_CID_COLOR_KILLER) && values_[V4L2_CID_COLOR_KILLER] != 0))
            Picture.saturation = 0.0;
        // Gamma is relative to the default, with a floor of 0.01; webcam gamma 72 over default 100
        // gives 0.72. Without a gamma control, the picture keeps SimulatedPicture's own value.
        if (const auto* control = find(V4L2_CID_GAMMA); control && control->defaultValue > 0)
            Picture.gamma = std::max(0.01, double(values_[V4L2_CID_GAMMA]) / double(control->defaultValue));
        Picture.flipHorizontal = find(V4L2_CID_HFLIP) && values_[V4L2_CID_HFLIP] != 0;
        Picture.flipVertical = find(V4L2_CID_VFLIP) && values_[V4L2_CID_VFLIP] != 0;
        // An out-of-range input leaves the pattern at SimulatedPicture's default. Tuner inputs
        // show the received station's pattern or "snow"; other inputs use the pattern from their
        // description.
        if (input_ >= 0 && input_ < int(description_.inputs.size())) {
            const auto& input = description_.inputs[std::size_t(input_)];
            if (input.type == V4L2_INPUT_TYPE_TUNER) {
                const SimulatedStation* station = receivedStation();
                Picture.pattern = station ? station->pattern : "snow";
            } else {
                Picture.pattern = input.pattern;
            }
        }
        return true;
    }

private:
    // Get reads, Try validates without storing, and Set validates and then stores.
    enum class Access { Get, Try, Set };

    // A snapshot of the stations, kept while the caller looks at one.
    const SimulatedStation* receivedStation()
    {
        // Refreshed on every call, so stations replaced by SetSimulatedStations take effect on the
        // next request. The returned pointer points into this copy and stays valid until the next
        // call on this model.
        stations_ = Stations();
        // A device without a tuner never receives. A tuner reports nothing until kLockDelayMs have
        // passed since its last setFrequency.
        if (!description_.tuner || SimulatedDeviceNowMs() - tunedAtMs_ < kLockDelayMs)
            return nullptr;
        // Converts units back to Hz: 884 units at 62.5 kHz is 884 * 125,000 / 2 = 55,250,000. The
        // first station in list order within the capture range wins.
        const std::int64_t hz = frequencyUnits_ * unitHz() / unitDivisor();
        for (const auto& station : stations_)
            if (std::llabs(station.carrierHz - hz) <= kCaptureRangeHz)
                return &station;
        return nullptr;
    }

    // Tuner units: 62.5 kHz, 62.5 Hz with CAP_LOW, 1 Hz with CAP_1HZ, as a fraction unitHz / unitDivisor.
    std::int64_t unitHz() const
    {
        if (description_.tunerCapability & V4L2_TUNER_CAP_1HZ)
            return 1;
        return (description_.tunerCapability & V4L2_TUNER_CAP_LOW) ? 125 : 125000;
    }
    // The divisor is 2 for the 62.5 kHz and 62.5 Hz units and 1 for 1 Hz units.
    std::int64_t unitDivisor() const { return (description_.tunerCapability & V4L2_TUNER_CAP_1HZ) ? 1 : 2; }
    // Rounds to the nearest unit by adding half a unit before the integer division.
    std::int64_t unitsOf(std::int64_t Hz) const { return (Hz * unitDivisor() + unitHz() / 2) / unitHz(); }

    // A device with an empty key never counts as streaming, so its input and standard can always
    // be changed.
    bool streaming() const { return !description_.key.empty() && SimulatedDeviceStreaming(description_.key); }

    // Reports capture and streaming, and adds tuner and audio when the description has them.
    // Capabilities also carries DEVICE_CAPS, so callers read device_caps.
    int queryCap(v4l2_capability& Caps) const
    {
        Caps = {};
        CopyText(Caps.driver, sizeof Caps.driver, description_.driver);
        CopyText(Caps.card, sizeof Caps.card, description_.card);
        CopyText(Caps.bus_info, sizeof Caps.bus_info, "sim:" + description_.key);
        Caps.version = 0x060100;
        Caps.device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        if (description_.tuner)
            Caps.device_caps |= V4L2_CAP_TUNER;
        if (!description_.audioInputs.empty())
            Caps.device_caps |= V4L2_CAP_AUDIO;
        Caps.capabilities = Caps.device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }

    // EINVAL past the last format ends the enumeration. MJPEG and DV are flagged as compressed,
    // and every format is named "format N" by index.
    int enumFormat(v4l2_fmtdesc& Format) const
    {
        if (Format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || Format.index >= description_.pixelFormats.size())
            return EINVAL;
        const std::uint32_t index = Format.index;
        Format = {};
        Format.index = index;
        Format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        Format.pixelformat = description_.pixelFormats[index];
        if (Format.pixelformat == V4L2_PIX_FMT_MJPEG || Format.pixelformat == V4L2_PIX_FMT_DV)
            Format.flags = V4L2_FMT_FLAG_COMPRESSED;
        CopyText(Format.description, sizeof Format.description, "format " + std::to_string(index));
        return 0;
    }

    int enumInput(v4l2_input& Input)
    {
        // EINVAL past the last input ends the enumeration. Only the selected tuner input can
        // report a missing signal; other inputs and unselected tuners report a zeroed status.
        if (Input.index >= description_.inputs.size())
            return EINVAL;
        const std::uint32_t index = Input.index;
        const auto& input = description_.inputs[index];
        Input = {};
        Input.index = index;
        CopyText(Input.name, sizeof Input.name, input.name);
        Input.type = input.type;
        Input.audioset = input.audioSet;
        Input.tuner = 0;
        Input.std =
            input.type == V4L2_INPUT_TYPE_TUNER || description_.standards ? description_.standards : 0;
        if (description_.standards)
            Input.capabilities = V4L2_IN_CAP_STD;
        // Drivers report the signal of the input they capture from.
        if (int(index) == input_ && input.type == V4L2_INPUT_TYPE_TUNER && !receivedStation())
            Input.status = V4L2_IN_ST_NO_H_LOCK | V4L2_IN_ST_NO_SIGNAL;
        return 0;
    }

    // Reselecting the current input succeeds even while streaming. An actual change is refused
    // with EBUSY while streaming.
    int setInput(int Index)
    {
        if (Index < 0 || Index >= int(description_.inputs.size()))
            return EINVAL;
        if (Index == input_)
            return 0;
        if (streaming())
            return EBUSY;
        input_ = Index;
        return 0;
    }

    // With Current set, reports the selected audio input and ignores Audio.index. A device without
    // audio inputs answers ENOTTY for that case and EINVAL for enumeration. Every audio input
    // claims stereo.
    int enumAudio(v4l2_audio& Audio, bool Current) const
    {
        const std::uint32_t index = Current ? std::uint32_t(audioInput_) : Audio.index;
        if (description_.audioInputs.empty())
            return Current ? ENOTTY : EINVAL;
        if (index >= description_.audioInputs.size())
            return EINVAL;
        Audio = {};
        Audio.index = index;
        CopyText(Audio.name, sizeof Audio.name, description_.audioInputs[index]);
        Audio.capability = V4L2_AUDCAP_STEREO;
        return 0;
    }

    // Any listed audio input can be chosen regardless of the current video input's audio set, and,
    // unlike setInput, even while streaming.
    int setAudio(const v4l2_audio& Audio)
    {
        if (Audio.index >= description_.audioInputs.size())
            return EINVAL;
        audioInput_ = int(Audio.index);
        return 0;
    }

    // Index N selects the N-th set bit of the card's standards, counting from the lowest bit, so
    // each enumerated standard is a single bit. 525-line standards get a 1001/30000 s frame period
    // and 525 lines; all others get 1/25 s and 625 lines.
    int enumStandard(v4l2_standard& Standard) const
    {
        std::uint32_t seen = 0;
        for (int bit = 0; bit < 64; ++bit) {
            const std::uint64_t id = std::uint64_t(1) << bit;
            if (!(description_.standards & id))
                continue;
            if (seen++ != Standard.index)
                continue;
            const std::uint32_t index = Standard.index;
            Standard = {};
            Standard.index = index;
            Standard.id = id;
            CopyText(Standard.name, sizeof Standard.name, StandardName(id));
            const bool lines525 = (id & V4L2_STD_525_60) != 0;
            Standard.frameperiod = lines525 ? v4l2_fract{1001, 30000} : v4l2_fract{1, 25};
            Standard.framelines = lines525 ? 525 : 625;
            return 0;
        }
        return EINVAL;
    }

    int setStandard(v4l2_std_id Id)
    {
        // One standard of the card's at a time.
        const AnalogStandardMask mask = StandardMaskFromV4l2(Id);
        // Id must be non-zero, lie within the card's standards and map to exactly one mask bit.
        // (mask & (mask - 1)) is zero only for a single bit, so 0b0100 passes and 0b0110 fails.
        if (Id == 0 || (Id & ~description_.standards) != 0 || mask == 0 || (mask & (mask - 1)) != 0)
            return EINVAL;
        // Follows the same EBUSY rule as setInput: only an actual change is refused while
        // streaming.
        if (Id == standard_)
            return 0;
        if (streaming())
            return EBUSY;
        standard_ = Id;
        return 0;
    }

    // Only tuner 0 exists. CAP_NORM and CAP_STEREO are always added to the description's unit
    // flags. Signal is full scale while a station is received and zero otherwise, so it drops
    // during the lock delay.
    int getTuner(v4l2_tuner& Tuner)
    {
        if (!description_.tuner || Tuner.index != 0)
            return EINVAL;
        Tuner = {};
        CopyText(Tuner.name, sizeof Tuner.name, "Television");
        Tuner.type = V4L2_TUNER_ANALOG_TV;
        Tuner.capability = description_.tunerCapability | V4L2_TUNER_CAP_NORM | V4L2_TUNER_CAP_STEREO;
        Tuner.rangelow = description_.rangeLow;
        Tuner.rangehigh = description_.rangeHigh;
        Tuner.rxsubchans = V4L2_TUNER_SUB_MONO | V4L2_TUNER_SUB_STEREO;
        Tuner.audmode = V4L2_TUNER_MODE_STEREO;
        Tuner.signal = receivedStation() ? 0xFFFF : 0;
        return 0;
    }

    // Returns the stored units as they are; the type is always analog TV.
    int getFrequency(v4l2_frequency& Frequency) const
    {
        if (!description_.tuner || Frequency.tuner != 0)
            return EINVAL;
        Frequency = {};
        Frequency.type = V4L2_TUNER_ANALOG_TV;
        Frequency.frequency = std::uint32_t(frequencyUnits_);
        return 0;
    }

    int setFrequency(const v4l2_frequency& Frequency)
    {
        // Only tuner 0 with the analog TV type is accepted.
        if (!description_.tuner || Frequency.tuner != 0 || Frequency.type != V4L2_TUNER_ANALOG_TV)
            return EINVAL;
        // Drivers clamp to the tuner's range.
        frequencyUnits_ =
            std::clamp<std::int64_t>(Frequency.frequency, description_.rangeLow, description_.rangeHigh);
        // Recording the time restarts the lock delay, even when the frequency is unchanged or was
        // clamped.
        tunedAtMs_ = SimulatedDeviceNowMs();
        return 0;
    }

    // A linear search in description order. The pointer refers into the const description, so it
    // stays valid for the model's lifetime.
    const SimulatedV4l2Control* find(std::uint32_t Id) const
    {
        for (const auto& control : description_.controls)
            if (control.id == Id)
                return &control;
        return nullptr;
    }

    // With NEXT_CTRL set, returns the control with the smallest id greater than the masked id,
    // regardless of description order. Enumeration starting from NEXT_CTRL | 0 therefore visits
    // controls in ascending id order and ends with EINVAL. The compound flag is masked off too,
    // and Id is not written back.
    const SimulatedV4l2Control* findForQuery(std::uint32_t& Id) const
    {
        if (!(Id & V4L2_CTRL_FLAG_NEXT_CTRL))
            return find(Id);
        const std::uint32_t after = Id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
        const SimulatedV4l2Control* next = nullptr;
        for (const auto& control : description_.controls)
            if (control.id > after && (!next || control.id < next->id))
                next = &control;
        return next;
    }

    // A control tied by ActiveWhen is inactive while its controlling control differs from the
    // given value. For example, webcam gain stays inactive while autogain is 1, and exposure time
    // stays inactive until auto exposure is set to manual.
    std::uint32_t flagsOf(const SimulatedV4l2Control& Control)
    {
        std::uint32_t flags = Control.flags;
        if (Control.activeWhenControl && values_[Control.activeWhenControl] != Control.activeWhenValue)
            flags |= V4L2_CTRL_FLAG_INACTIVE;
        return flags;
    }

    // Element size is 8 for 64-bit integers and 4 otherwise, always with one element.
    int queryExtControl(v4l2_query_ext_ctrl& Query)
    {
        std::uint32_t id = Query.id;
        const auto* control = findForQuery(id);
        if (!control)
            return EINVAL;
        Query = {};
        Query.id = control->id;
        Query.type = control->type;
        CopyText(Query.name, sizeof Query.name, control->name);
        Query.minimum = control->minimum;
        Query.maximum = control->maximum;
        Query.step = control->step;
        Query.default_value = control->defaultValue;
        Query.flags = flagsOf(*control);
        Query.elem_size = control->type == V4L2_CTRL_TYPE_INTEGER64 ? 8 : 4;
        Query.elems = 1;
        return 0;
    }

    // Uses the same lookup as queryExtControl but fills the older structure.
    int queryControl(v4l2_queryctrl& Query)
    {
        std::uint32_t id = Query.id;
        const auto* control = findForQuery(id);
        if (!control)
            return EINVAL;
        Query = {};
        Query.id = control->id;
        Query.type = control->type;
        CopyText(Query.name, sizeof Query.name, control->name);
        // The old call has 32-bit fields; it clamps what does not fit.
        Query.minimum = __s32(std::clamp<std::int64_t>(control->minimum, INT32_MIN, INT32_MAX));
        Query.maximum = __s32(std::clamp<std::int64_t>(control->maximum, INT32_MIN, INT32_MAX));
        Query.step = __s32(std::min<std::uint64_t>(control->step, INT32_MAX));
        Query.default_value = __s32(std::clamp<std::int64_t>(control->defaultValue, INT32_MIN, INT32_MAX));
        Query.flags = flagsOf(*control);
        return 0;
    }

    // The index must be within the range and listed in menuItems. For the webcam's auto exposure,
    // indices 0 and 2 are refused, since only manual and aperture priority are offered. Menus get
    // names from MenuItemName; integer menus report the value.
    int queryMenu(v4l2_querymenu& Query) const
    {
        const auto* control = find(Query.id);
        if (!control ||
            (control->type != V4L2_CTRL_TYPE_MENU && control->type != V4L2_CTRL_TYPE_INTEGER_MENU))
            return EINVAL;
        const std::int64_t index = Query.index;
        if (index < control->minimum || index > control->maximum ||
            std::find(control->menuItems.begin(), control->menuItems.end(), index) ==
                control->menuItems.end())
            return EINVAL;
        const std::uint32_t id = Query.id;
        Query = {};
        Query.id = id;
        Query.index = std::uint32_t(index);
        if (control->type == V4L2_CTRL_TYPE_MENU)
            CopyText(Query.name, sizeof Query.name, MenuItemName(id, index));
        else
            Query.value = index;
        return 0;
    }

    // The value a write stores: integers rounded to the step and clamped,
    // booleans 0 or 1, menu items only those offered.
    int validate(const SimulatedV4l2Control& Control, std::int64_t& Value) const
    {
        switch (Control.type) {
        case V4L2_CTRL_TYPE_BOOLEAN:
            // Any non-zero value is stored as 1.
            Value = Value != 0;
            return 0;
        case V4L2_CTRL_TYPE_MENU:
        case V4L2_CTRL_TYPE_INTEGER_MENU:
            if (Value < Control.minimum || Value > Control.maximum ||
                std::find(Control.menuItems.begin(), Control.menuItems.end(), Value) ==
                    Control.menuItems.end())
                return EINVAL;
            return 0;
        default: {
            // A step of 0 counts as 1.
            const std::int64_t step = std::int64_t(std::max<std::uint64_t>(Control.step, 1));
            Value = std::clamp(Value, Control.minimum, Control.maximum);
            // For TV brightness 0..65535 with step 256, 300 becomes (300 + 128) / 256 * 256 = 256.
            // 65535 rounds to 65536, which is above the maximum, so one step back gives 65280.
            Value = Control.minimum + (Value - Control.minimum + step / 2) / step * step;
            if (Value > Control.maximum)
                Value -= step;
            return 0;
        }
        }
    }

    // Checks every entry before changing anything, so Try never stores and a failing Set leaves
    // all values as they were.
    int extControls(v4l2_ext_controls& List, Access How)
    {
        // Which must be the current value, the default value, or a control class (low 16 bits
        // zero).
        if (List.which != V4L2_CTRL_WHICH_CUR_VAL && List.which != V4L2_CTRL_WHICH_DEF_VAL &&
            (List.which & 0xFFFF0000u) != List.which)
            return EINVAL;
        if (List.count > 0 && !List.controls)
            return EFAULT;
        // Holds the validated values for the commit pass.
        std::vector<std::int64_t> stored(List.count);
        for (std::uint32_t i = 0; i < List.count; ++i) {
            v4l2_ext_control& entry = List.controls[i];
            const auto* control = find(entry.id);
            if (!control) {
                // For an unknown id, Get reports the failing index, while Try and Set report
                // count, meaning the failure came before any value was applied.
                List.error_idx = How == Access::Get ? i : List.count;
                return EINVAL;
            }
            const bool wide = control->type == V4L2_CTRL_TYPE_INTEGER64;
            if (How == Access::Get) {
                // DEF_VAL reads the description default instead of the current value. Non-64-bit
                // controls are truncated to 32 bits.
                const std::int64_t value =
                    List.which == V4L2_CTRL_WHICH_DEF_VAL ? control->defaultValue : values_[entry.id];
                if (wide)
                    entry.value64 = value;
                else
                    entry.value = __s32(value);
                continue;
            }
            // Writes to read-only, disabled or inactive controls fail with EACCES at that index;
            // this check runs for Try as well.
            if (flagsOf(*control) &
                (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_INACTIVE)) {
                List.error_idx = i;
                return EACCES;
            }
            std::int64_t value = wide ? entry.value64 : entry.value;
            if (const int error = validate(*control, value); error != 0) {
                List.error_idx = i;
                return error;
            }
            stored[i] = value;
        }
        // The commit pass. When the list repeats an id, the later entry wins.
        if (How == Access::Set)
            for (std::uint32_t i = 0; i < List.count; ++i)
                values_[List.controls[i].id] = stored[i];
        return 0;
    }

    // Immutable after construction, which is what keeps find's pointers valid.
    const SimulatedV4l2Description description_;
    std::mutex mutex_;
    // Index into the description's inputs.
    int input_ = 0;
    int audioInput_ = 0;
    std::uint64_t standard_ = 0;
    std::int64_t frequencyUnits_ = 0;
    // Device-clock milliseconds of the last setFrequency.
    std::int64_t tunedAtMs_ = 0;
    // Current values keyed by control id.
    std::map<std::uint32_t, std::int64_t> values_;
    // The latest station snapshot taken by receivedStation.
    std::vector<SimulatedStation> stations_;
};

// A thin handle; several handles can share one Model.
class SimulatedDevice : public V4l2Device {
public:
    explicit SimulatedDevice(std::shared_ptr<Model> Body) : model_(std::move(Body)) {}
    int call(unsigned long Request, void* Argument) override
    {
        // A null argument is rejected before the model is touched, since every request
        // dereferences it.
        if (!Argument)
            return EFAULT;
        return model_->call(Request, Argument);
    }

private:
    std::shared_ptr<Model> model_;
};

// --- the simulated webcam and TV card ------------------------------------------------------

SimulatedV4l2Control Integer(std::uint32_t Id, const char* Name, std::int64_t Min, std::int64_t Max,
                             std::uint64_t Step, std::int64_t Default)
{
    // Sets only id, name, range, step and default; the other fields keep SimulatedV4l2Control's
    // defaults.
    SimulatedV4l2Control control;
    control.id = Id;
    control.name = Name;
    control.minimum = Min;
    control.maximum = Max;
    control.step = Step;
    control.defaultValue = Default;
    return control;
}

SimulatedV4l2Control Boolean(std::uint32_t Id, const char* Name, bool Default)
{
    // Booleans run 0..1 with step 1, and the default is stored as 1 or 0.
    SimulatedV4l2Control control = Integer(Id, Name, 0, 1, 1, Default ? 1 : 0);
    control.type = V4L2_CTRL_TYPE_BOOLEAN;
    return control;
}

SimulatedV4l2Control Menu(std::uint32_t Id, const char* Name, std::int64_t Max,
                          std::vector<std::int64_t> Items, std::int64_t Default)
{
    // Menus run from 0 to Max with step 1, and writes accept only the values listed in Items.
    SimulatedV4l2Control control = Integer(Id, Name, 0, Max, 1, Default);
    control.type = V4L2_CTRL_TYPE_MENU;
    control.menuItems = std::move(Items);
    return control;
}

SimulatedV4l2Control ActiveWhen(SimulatedV4l2Control Control, std::uint32_t Auto, std::int64_t ManualValue)
{
    // Auto is the controlling control's id; the control is active only while that control holds
    // ManualValue.
    Control.activeWhenControl = Auto;
    Control.activeWhenValue = ManualValue;
    return Control;
}

// A UVC webcam's controls: picture controls in the camera's own units, pan
// and tilt in arc seconds, exposure in 100 µs, automatic white balance, gain,
// exposure (manual and aperture priority only, as UVC cameras offer) and
// focus; no roll and no iris.
SimulatedV4l2Description WebcamDescription()
{
    SimulatedV4l2Description d;
    d.key = kSimulatedWebcamKey;
    d.card = "Quorvid Simulated Webcam";
    d.pixelFormats = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG};
    d.inputs = {{"Camera 1", V4L2_INPUT_TYPE_CAMERA, 0, ""}};
    // Pan and tilt step by 3600 arc seconds, so writes round to whole degrees; white balance
    // temperature rounds to 10 K.
    d.controls = {
        Integer(V4L2_CID_BRIGHTNESS, "Brightness", -64, 64, 1, 0),
        Integer(V4L2_CID_CONTRAST, "Contrast", 0, 64, 1, 32),
        Integer(V4L2_CID_SATURATION, "Saturation", 0, 128, 1, 64),
        Integer(V4L2_CID_HUE, "Hue", -40, 40, 1, 0),
        Boolean(V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic", true),
        Integer(V4L2_CID_GAMMA, "Gamma", 72, 500, 1, 100),
        ActiveWhen(Integer(V4L2_CID_GAIN, "Gain", 0, 255, 1, 32), V4L2_CID_AUTOGAIN, 0),
        Boolean(V4L2_CID_AUTOGAIN, "Gain, Automatic", true),
        Boolean(V4L2_CID_HFLIP, "Horizontal Flip", false),
        Boolean(V4L2_CID_VFLIP, "Vertical Flip", false),
        ActiveWhen(
            Integer(V4L2_CID_WHITE_BALANCE_TEMPERATURE, "White Balance Temperature", 2800, 6500, 10, 4600),
            V4L2_CID_AUTO_WHITE_BALANCE, 0),
        Integer(V4L2_CID_SHARPNESS, "Sharpness", 0, 6, 1, 3),
        Integer(V4L2_CID_BACKLIGHT_COMPENSATION, "Backlight Compensation", 0, 2, 1, 1),
        Menu(V4L2_CID_COLORFX, "Color Effects", 2, {V4L2_COLORFX_NONE, V4L2_COLORFX_BW, V4L2_COLORFX_SEPIA},
             V4L2_COLORFX_NONE),
        Menu(V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", V4L2_EXPOSURE_APERTURE_PRIORITY,
             {V4L2_EXPOSURE_MANUAL, V4L2_EXPOSURE_APERTURE_PRIORITY}, V4L2_EXPOSURE_APERTURE_PRIORITY),
        ActiveWhen(Integer(V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", 3, 2047, 1, 250),
                   V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL),
        Integer(V4L2_CID_PAN_ABSOLUTE, "Pan, Absolute", -36000, 36000, 3600, 0),
        Integer(V4L2_CID_TILT_ABSOLUTE, "Tilt, Absolute", -36000, 36000, 3600, 0),
        ActiveWhen(Integer(V4L2_CID_FOCUS_ABSOLUTE, "Focus, Absolute", 0, 250, 5, 0), V4L2_CID_FOCUS_AUTO, 0),
        Boolean(V4L2_CID_FOCUS_AUTO, "Focus, Automatic Continuous", true),
        Integer(V4L2_CID_ZOOM_ABSOLUTE, "Zoom, Absolute", 100, 500, 1, 100),
    };
    return d;
}

// An analog TV card: a tuner with its stations, composite and S-video
// inputs with their line audio, the PAL, SECAM and NTSC standards, and the
// picture controls such cards have (16-bit ranges, a colour killer).
SimulatedV4l2Description TvCardDescription()
{
    SimulatedV4l2Description d;
    d.key = kSimulatedTunerKey;
    d.card = "Quorvid Simulated TV Card";
    d.pixelFormats = {V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_BGR32, V4L2_PIX_FMT_RGB565, V4L2_PIX_FMT_RGB555,
                      V4L2_PIX_FMT_YUYV,  V4L2_PIX_FMT_UYVY,  V4L2_PIX_FMT_YUV420};
    d.inputs = {{"Television", V4L2_INPUT_TYPE_TUNER, 0x1, ""},
                {"Composite1", V4L2_INPUT_TYPE_CAMERA, 0x2, ""},
                {"S-Video", V4L2_INPUT_TYPE_CAMERA, 0x2, "colors"}};
    d.audioInputs = {"Tuner Audio", "Line In"};
    d.standards = V4l2StdFromStandardMask(0x1 | 0x10 | 0x20 | 0x40 | 0x100 | 0x10000 | 0x40000);
    d.standard = V4L2_STD_PAL_B | V4L2_STD_PAL_B1;
    d.tuner = true;
    d.tunerCapability = 0; // 62.5 kHz units
    // 44 MHz over 62.5 kHz is 704 units and 958 MHz is 15328; setFrequency clamps to these bounds.
    d.rangeLow = 44'000'000 / 62'500;
    d.rangeHigh = 958'000'000 / 62'500;
    // Starts on the first default station, 55.25 MHz, whatever stations are set later.
    d.startFrequencyHz = DefaultSimulatedStations().front().carrierHz;
    d.controls = {
        Integer(V4L2_CID_BRIGHTNESS, "Brightness", 0, 65535, 256, 32768),
        Integer(V4L2_CID_CONTRAST, "Contrast", 0, 65535, 128, 32768),
        Integer(V4L2_CID_SATURATION, "Saturation", 0, 65535, 128, 32768),
        Integer(V4L2_CID_HUE, "Hue", 0, 65535, 256, 32768),
        Boolean(V4L2_CID_COLOR_KILLER, "Color Killer", false),
        // The decoder's switches as analog capture drivers expose them:
        // private controls, known by their names.
        Boolean(kSimulatedVcrLockingControl, "VCR Hack", false),
        Boolean(kSimulatedOutputEnableControl, "Output Enable", true),
    };
    return d;
}

// Holds one Model per key, created on demand and kept for the process, so state persists from one
// open to the next.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Model>> models;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

// An unknown key gets nullptr and is not stored. Creation happens under the registry lock, so
// concurrent first opens get the same model.
std::shared_ptr<Model> ModelOf(const std::string& Key, bool Create)
{
    auto& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (auto found = registry.models.find(Key); found != registry.models.end())
        return found->second;
    if (!Create)
        return nullptr;
    std::shared_ptr<Model> model;
    if (Key == kSimulatedWebcamKey)
        model = std::make_shared<Model>(WebcamDescription());
    else if (Key == kSimulatedTunerKey)
        model = std::make_shared<Model>(TvCardDescription());
    if (model)
        registry.models.emplace(Key, model);
    return model;
}

} // namespace

// The model is not entered in the registry, so it cannot be reached by key and
// ResetSimulatedV4l2Models leaves it alone.
std::shared_ptr<V4l2Device> MakeSimulatedV4l2Device(SimulatedV4l2Description Description)
{
    return std::make_shared<SimulatedDevice>(std::make_shared<Model>(std::move(Description)));
}

// Every handle for the same key shares one model, so opening again does not reset controls or
// tuning.
std::shared_ptr<V4l2Device> OpenSimulatedV4l2Device(const std::string& Key)
{
    auto model = ModelOf(Key, true);
    if (!model)
        return nullptr;
    return std::make_shared<SimulatedDevice>(std::move(model));
}

// Creates the model if nothing has opened it yet, so reading a picture before any open reports
// default settings.
bool ReadSimulatedPicture(const std::string& Key, SimulatedPicture& Picture)
{
    auto model = ModelOf(Key, true);
    return model && model->picture(Picture);
}

// The clock is copied under the lock and called after the lock is released, so a test clock may
// itself use the other hooks without deadlocking.
std::int64_t SimulatedDeviceNowMs()
{
    std::function<std::int64_t()> clock;
    {
        std::lock_guard<std::mutex> lock(TheWorld().mutex);
        clock = TheWorld().clock;
    }
    return clock ? clock() : monotonicMs();
}

// --- test hooks (CaptureDevices.h) ----------------------------------------------------------

std::vector<SimulatedStation> DefaultSimulatedStations()
{
    // Carriers that are stations on both sides of the Atlantic where the
    // plans agree (55.25 MHz: US 2 and E3; 175.25: US 7 and E5; 471.25: US 14
    // and E21), and one of each plan alone (211.25: US 13; 503.25: E25).
    return {{55'250'000, "ball"},
            {175'250'000, "zone-plate"},
            {211'250'000, "spokes"},
            {471'250'000, "circular"},
            {503'250'000, "checkers-8"}};
}

// Each model sees the new list on its next receivedStation call.
void SetSimulatedStations(std::vector<SimulatedStation> Stations)
{
    std::lock_guard<std::mutex> lock(TheWorld().mutex);
    TheWorld().stations = std::move(Stations);
}

// A non-empty function replaces the monotonic clock for lock-delay timing.
void SetSimulatedDeviceClock(std::function<std::int64_t()> NowMs)
{
    std::lock_guard<std::mutex> lock(TheWorld().mutex);
    TheWorld().clock = std::move(NowMs);
}

// Restores the world first, then copies the model pointers out, so each reset runs without holding
// the registry lock. After this, tuners count as settled, because reset puts tunedAtMs_ far in the
// past.
void ResetSimulatedV4l2Models()
{
    {
        std::lock_guard<std::mutex> lock(TheWorld().mutex);
        TheWorld().clock = nullptr;
        TheWorld().stations = DefaultSimulatedStations();
    }
    std::vector<std::shared_ptr<Model>> models;
    {
        std::lock_guard<std::mutex> lock(TheRegistry().mutex);
        for (auto& [key, model] : TheRegistry().models)
            models.push_back(model);
    }
    for (auto& model : models)
        model->reset();
}

} // namespace quorvid::platform::media
