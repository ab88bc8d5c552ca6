/*
 * Answers the VideoDeviceControls questions in two ways. V4l2Controls turns each question into
 * VIDIOC ioctls on a shared V4l2Device, which may be a real node or a provider's model.
 * DvCamcorderControls returns fixed DV answers and has nothing to switch. OpenVideoDeviceControls
 * picks between the two from the enumeration's descriptor, and MakeV4l2Controls is where every
 * V4l2Controls is built. V4l2Controls keeps no answers: every query is a fresh ioctl, so routing
 * checks enumerate the inputs again and the named switch controls are looked up again on each read
 * or write. kStandardMappings carries analog standards both ways between V4L2 bits and the
 * component's bits.
 */
#include "platform/media/devices/VideoDeviceControls.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cctype>
#include <span>
#include <string_view>

#include "platform/media/devices/CaptureDeviceProviders.h"
#include "platform/media/devices/V4l2Device.h"

namespace quorvid::platform::media {

namespace {

// Component standard bit -> the V4L2 bits it stands for. The component has no
// separate PAL B1, D1 or K, nor NTSC M KR: those fold into their neighbours.
struct StandardMapping {
    AnalogStandardMask bit;
    std::uint64_t v4l2;
};
// Every row maps all of its V4L2 bits to one component bit. StandardMaskFromV4l2 therefore
// collapses PAL_D1 alone to 0x20, and V4l2StdFromStandardMask expands 0x20 back to
// PAL_D|PAL_D1|PAL_K. A round trip widens a single V4L2 standard to its whole row, and V4L2 bits
// that no row names are dropped.
constexpr StandardMapping kStandardMappings[] = {
    {0x1, V4L2_STD_NTSC_M | V4L2_STD_NTSC_M_KR},
    {0x2, V4L2_STD_NTSC_M_JP},
    {0x4, V4L2_STD_NTSC_443},
    {0x10, V4L2_STD_PAL_B | V4L2_STD_PAL_B1},
    {0x20, V4L2_STD_PAL_D | V4L2_STD_PAL_D1 | V4L2_STD_PAL_K},
    {0x40, V4L2_STD_PAL_G},
    {0x80, V4L2_STD_PAL_H},
    {0x100, V4L2_STD_PAL_I},
    {0x200, V4L2_STD_PAL_M},
    {0x400, V4L2_STD_PAL_N},
    {0x800, V4L2_STD_PAL_60},
    {0x1000, V4L2_STD_SECAM_B},
    {0x2000, V4L2_STD_SECAM_D},
    {0x4000, V4L2_STD_SECAM_G},
    {0x8000, V4L2_STD_SECAM_H},
    {0x10000, V4L2_STD_SECAM_K},
    {0x20000, V4L2_STD_SECAM_K1},
    {0x40000, V4L2_STD_SECAM_L},
    {0x80000, V4L2_STD_SECAM_LC},
    {0x100000, V4L2_STD_PAL_Nc},
};

// Driver names sit in fixed-size arrays that need not end in NUL when the name fills them. Copying
// stops at the first NUL or at Size, whichever comes first, so a 32-byte field full of letters
// yields all 32 characters.
std::string FixedText(const unsigned char* Text, std::size_t Size)
{
    std::size_t length = 0;
    while (length < Size && Text[length])
        ++length;
    return std::string(reinterpret_cast<const char*>(Text), length);
}

// Upper bound for driver enumerations, so a driver that never says "end" cannot keep us looping.
constexpr int kMaxEnumerated = 64;
// Drivers list far more controls than inputs or formats.
constexpr int kMaxControls = 512;

// The lengths are compared first, so std::equal never reads past the end of B. Each byte is cast
// to unsigned char before tolower, because tolower is undefined for negative values other than
// EOF.
bool SameNameIgnoringCase(std::string_view A, std::string_view B)
{
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               return std::tolower(static_cast<unsigned char>(X)) ==
                      std::tolower(static_cast<unsigned char>(Y));
           });
}

// Holds nothing but the device, so each answer reflects the device's state at the moment of the
// call.
class V4l2Controls : public VideoDeviceControls {
public:
    explicit V4l2Controls(std::shared_ptr<V4l2Device> Device) : device_(std::move(Device)) {}

    VideoCapabilities capabilities() const override
    {
        VideoCapabilities result;
        v4l2_capability caps{};
        // When QUERYCAP fails, the result is empty and all-false rather than an error, and
        // KindOfVideoDevice then calls the device Other.
        if (device_->call(VIDIOC_QUERYCAP, &caps) != 0)
            return result;
        // With V4L2_CAP_DEVICE_CAPS set, capabilities describes the whole physical device and
        // device_caps describes this node alone, so the node's own bits are used. Drivers without
        // that bit fill capabilities only.
        const std::uint32_t device =
            (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
        result.driver = FixedText(caps.driver, sizeof caps.driver);
        result.card = FixedText(caps.card, sizeof caps.card);
        result.busInfo = FixedText(caps.bus_info, sizeof caps.bus_info);
        result.videoCapture = (device & V4L2_CAP_VIDEO_CAPTURE) != 0;
        result.hasTuner = (device & V4L2_CAP_TUNER) != 0;
        result.hasAudio = (device & V4L2_CAP_AUDIO) != 0;
        // A device whose capture formats include DV frames is a DV source
        // (a camcorder or a DV bridge), whatever bus it sits on.
        if (result.videoCapture)
            for (int i = 0; i < kMaxEnumerated && !result.isDV; ++i) {
                v4l2_fmtdesc format{};
                format.index = std::uint32_t(i);
                format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                // The first refused index ends the format list. A driver that refuses index 0
                // therefore leaves isDV false.
                if (device_->call(VIDIOC_ENUM_FMT, &format) != 0)
                    break;
                // Overwritten on each pass, but the loop condition stops as soon as it turns true.
                // It ends true only when some format is DV, within the first kMaxEnumerated
                // formats.
                result.isDV = format.pixelformat == V4L2_PIX_FMT_DV;
            }
        return result;
    }

    std::vector<VideoInputInfo> inputs() const override
    {
        std::vector<VideoInputInfo> result;
        // Indices are asked for from 0 upward until the driver refuses one, so a gap in the
        // driver's numbering ends the list there. info.index is the loop counter, which is the
        // number VIDIOC_S_INPUT takes.
        for (int i = 0; i < kMaxEnumerated; ++i) {
            v4l2_input input{};
            input.index = std::uint32_t(i);
            if (device_->call(VIDIOC_ENUMINPUT, &input) != 0)
                break;
            VideoInputInfo info;
            info.index = i;
            info.name = FixedText(input.name, sizeof input.name);
            // Only tuner and camera inputs are told apart; every other V4L2 input type becomes
            // Other.
            info.type = input.type == V4L2_INPUT_TYPE_TUNER    ? VideoInputType::Tuner
                        : input.type == V4L2_INPUT_TYPE_CAMERA ? VideoInputType::Camera
                                                               : VideoInputType::Other;
            info.audioSet = input.audioset;
            // Translated through kStandardMappings, so V4L2 bits that no row names are lost.
            info.standards = StandardMaskFromV4l2(input.std);
            result.push_back(std::move(info));
        }
        return result;
    }

    std::vector<AudioInputInfo> audioInputs() const override
    {
        std::vector<AudioInputInfo> result;
        for (int i = 0; i < kMaxEnumerated; ++i) {
            v4l2_audio audio{};
            audio.index = std::uint32_t(i);
            if (device_->call(VIDIOC_ENUMAUDIO, &audio) != 0)
                break;
            result.push_back({i, FixedText(audio.name, sizeof audio.name)});
        }
        return result;
    }

    std::optional<int> currentInput() const override
    {
        int index = 0;
        if (device_->call(VIDIOC_G_INPUT, &index) != 0)
            return std::nullopt;
        return index;
    }

    DeviceStatus routeVideoInput(int Index) override
    {
        // The inputs are enumerated again on each call, so a stale stored index is refused before
        // any ioctl. With 3 inputs listed, Index 3 gives OutOfRange and Index 2 is sent to the
        // driver.
        if (Index < 0 || Index >= int(inputs().size()))
            return DeviceStatus::OutOfRange;
        int index = Index;
        // The driver's error number becomes a DeviceStatus through DeviceStatusFromErrno.
        return DeviceStatusFromErrno(device_->call(VIDIOC_S_INPUT, &index));
    }

    std::optional<int> currentAudioInput() const override
    {
        v4l2_audio audio{};
        if (device_->call(VIDIOC_G_AUDIO, &audio) != 0)
            return std::nullopt;
        // The driver reports the current audio input's number in the same struct that enumeration
        // uses.
        return int(audio.index);
    }

    DeviceStatus routeAudioInput(int Index) override
    {
        // Checked against a fresh audio enumeration, for the same reason as routeVideoInput.
        if (Index < 0 || Index >= int(audioInputs().size()))
            return DeviceStatus::OutOfRange;
        v4l2_audio audio{};
        audio.index = std::uint32_t(Index);
        return DeviceStatusFromErrno(device_->call(VIDIOC_S_AUDIO, &audio));
    }

    AnalogStandardMask supportedStandards() const override
    {
        // ORs the ids of all enumerated standards, then translates the union once.
        std::uint64_t all = 0;
        for (int i = 0; i < kMaxEnumerated; ++i) {
            v4l2_standard standard{};
            standard.index = std::uint32_t(i);
            if (device_->call(VIDIOC_ENUMSTD, &standard) != 0)
                break;
            all |= standard.id;
        }
        return StandardMaskFromV4l2(all);
    }

    std::optional<AnalogStandardMask> currentStandard() const override
    {
        v4l2_std_id id = 0;
        if (device_->call(VIDIOC_G_STD, &id) != 0)
            return std::nullopt;
        // Translated bit by bit, so an id with several bits gives a mask with several bits.
        return StandardMaskFromV4l2(id);
    }

    bool setStandard(AnalogStandardMask Standard) override
    {
        v4l2_std_id id = V4l2StdFromStandardMask(Standard);
        // A mask with no bit the table knows translates to 0 and is refused without calling the
        // driver. Both 0 and a bit such as 0x8, which no row names, end here.
        if (id == 0)
            return false;
        return device_->call(VIDIOC_S_STD, &id) == 0;
    }

    std::optional<int> tunerSignal() const override
    {
        v4l2_tuner tuner{};
        // Only tuner 0 is asked. A device without it fails the ioctl and yields nullopt.
        tuner.index = 0;
        if (device_->call(VIDIOC_G_TUNER, &tuner) != 0)
            return std::nullopt;
        return int(tuner.signal);
    }

    // Each of these four calls walks the device's control list again through findSwitch before
    // touching the control.
    std::optional<bool> vcrLocking() const override { return readSwitch(kVcrLockingControlNames); }
    DeviceStatus setVcrLocking(bool On) override { return writeSwitch(kVcrLockingControlNames, On); }
    std::optional<bool> outputEnabled() const override { return readSwitch(kOutputEnableControlNames); }
    DeviceStatus setOutputEnabled(bool On) override { return writeSwitch(kOutputEnableControlNames, On); }

private:
    // The id of the enabled on/off control (a boolean, or an integer 0..1)
    // named by one of Names; 0 when the device has none.
    std::uint32_t findSwitch(std::span<const char* const> Names) const
    {
        v4l2_queryctrl query{};
        // The flag with id 0 asks for the first control. After each answer the flag is ORed onto
        // the id the driver returned, which asks for the next control. The driver refuses when
        // none is left.
        query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
        // kMaxControls caps the walk at 512 queries, so a driver that keeps answering cannot hold
        // the loop.
        for (int i = 0; i < kMaxControls; ++i) {
            if (device_->call(VIDIOC_QUERYCTRL, &query) != 0)
                break;
            const std::string name = FixedText(query.name, sizeof query.name);
            // An integer control whose range is exactly 0..1 also counts as a switch. An integer
            // "Output Enable" ranging 0..255 is passed over.
            const bool onOff =
                query.type == V4L2_CTRL_TYPE_BOOLEAN ||
                (query.type == V4L2_CTRL_TYPE_INTEGER && query.minimum == 0 && query.maximum == 1);
            // Disabled controls are skipped even when their name matches. Among enabled ones, the
            // first match in the driver's order wins, whichever entry of Names it matches.
            if (onOff && !(query.flags & V4L2_CTRL_FLAG_DISABLED))
                for (const char* wanted : Names)
                    if (SameNameIgnoringCase(name, wanted))
                        return query.id;
            // query.id now holds the plain id the driver returned, so the flag has to be set
            // again.
            query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
        }
        return 0;
    }

    std::optional<bool> readSwitch(std::span<const char* const> Names) const
    {
        const std::uint32_t id = findSwitch(Names);
        if (id == 0)
            return std::nullopt;
        v4l2_control control{};
        control.id = id;
        if (device_->call(VIDIOC_G_CTRL, &control) != 0)
            return std::nullopt;
        // Any non-zero value reads as on.
        return control.value != 0;
    }

    DeviceStatus writeSwitch(std::span<const char* const> Names, bool On)
    {
        const std::uint32_t id = findSwitch(Names);
        // A device without the control gets Unavailable with no ioctl sent.
        if (id == 0)
            return DeviceStatus::Unavailable;
        v4l2_control control{};
        control.id = id;
        control.value = On ? 1 : 0;
        return DeviceStatusFromErrno(device_->call(VIDIOC_S_CTRL, &control));
    }

    // Shared with whoever opened it; these controls keep the device alive as long as they exist.
    std::shared_ptr<V4l2Device> device_;
};

// A DV camcorder on IEEE 1394: it delivers DV and has nothing to switch.
class DvCamcorderControls : public VideoDeviceControls {
public:
    explicit DvCamcorderControls(std::string Name) : name_(std::move(Name)) {}

    // Fixed answers: the driver is "ieee1394" and the card is the friendly name it was built with.
    // No tuner and no bus info are reported, and isDV makes KindOfVideoDevice return DV.
    VideoCapabilities capabilities() const override
    {
        VideoCapabilities caps;
        caps.driver = "ieee1394";
        caps.card = name_;
        caps.videoCapture = true;
        caps.hasAudio = true;
        caps.isDV = true;
        return caps;
    }
    // No inputs are listed, so there is nothing to route. The routing calls below answer
    // Unavailable rather than OutOfRange, and the decoder switches keep the base class's defaults.
    std::vector<VideoInputInfo> inputs() const override { return {}; }
    std::vector<AudioInputInfo> audioInputs() const override { return {}; }
    std::optional<int> currentInput() const override { return std::nullopt; }
    std::optional<int> currentAudioInput() const override { return std::nullopt; }
    DeviceStatus routeVideoInput(int) override { return DeviceStatus::Unavailable; }
    DeviceStatus routeAudioInput(int) override { return DeviceStatus::Unavailable; }
    // An empty mask: this device offers no analog standards.
    AnalogStandardMask supportedStandards() const override { return 0; }
    std::optional<AnalogStandardMask> currentStandard() const override { return std::nullopt; }
    bool setStandard(AnalogStandardMask) override { return false; }
    std::optional<int> tunerSignal() const override { return std::nullopt; }

private:
    std::string name_;
};

} // namespace

// The DV check runs before the provider lookup, so any device that IsDvCamcorder accepts gets the
// fixed DV answers rather than a V4L2 model. A provider device whose model cannot be opened yields
// nullptr instead of falling through to opening its devicePath as a node.
std::unique_ptr<VideoDeviceControls> OpenVideoDeviceControls(const CaptureDeviceDescriptor& Device)
{
    // Only video capture devices have controls; any other class gets nullptr.
    if (Device.deviceClass != DeviceClass::VideoCapture)
        return nullptr;
    if (IsDvCamcorder(Device))
        return std::make_unique<DvCamcorderControls>(Device.friendlyName);
    if (auto provider = ProviderOf(Device)) {
        if (auto modelled = provider->openV4l2(Device))
            return MakeV4l2Controls(std::move(modelled));
        return nullptr;
    }
    // A device with no provider is a real node, opened by its path.
    return OpenV4l2Controls(Device.devicePath);
}

std::unique_ptr<VideoDeviceControls> OpenV4l2Controls(const std::string& NodePath)
{
    auto device = OpenV4l2Node(NodePath);
    if (!device)
        return nullptr;
    return MakeV4l2Controls(std::move(device));
}

// A null device gives nullptr rather than controls that would call through a null pointer.
std::unique_ptr<VideoDeviceControls> MakeV4l2Controls(std::shared_ptr<V4l2Device> Device)
{
    if (!Device)
        return nullptr;
    return std::make_unique<V4l2Controls>(std::move(Device));
}

// DV wins over a tuner. An input of tuner type counts even when the capability bit is absent, at
// the cost of a second enumeration.
VideoDeviceKind KindOfVideoDevice(const VideoDeviceControls& Controls)
{
    const VideoCapabilities caps = Controls.capabilities();
    if (caps.isDV)
        return VideoDeviceKind::DV;
    if (caps.hasTuner)
        return VideoDeviceKind::TVTuner;
    for (const auto& input : Controls.inputs())
        if (input.type == VideoInputType::Tuner)
            return VideoDeviceKind::TVTuner;
    return VideoDeviceKind::Other;
}

// Example: a V4L2 id of NTSC_M_KR | PAL_K gives 0x1 | 0x20 = 0x21.
AnalogStandardMask StandardMaskFromV4l2(std::uint64_t V4l2Std)
{
    AnalogStandardMask mask = 0;
    for (const auto& mapping : kStandardMappings)
        if (V4l2Std & mapping.v4l2)
            mask |= mapping.bit;
    return mask;
}

// Example: mask 0x21 gives NTSC_M | NTSC_M_KR | PAL_D | PAL_D1 | PAL_K, that is, whole rows.
std::uint64_t V4l2StdFromStandardMask(AnalogStandardMask Mask)
{
    std::uint64_t id = 0;
    for (const auto& mapping : kStandardMappings)
        if (Mask & mapping.bit)
            id |= mapping.v4l2;
    return id;
}

} // namespace quorvid::platform::media
