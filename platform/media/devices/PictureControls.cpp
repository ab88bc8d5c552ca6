/*
 * Maps fixed video-quality and camera-control tables onto V4L2 controls. Each call resolves its
 * table entry afresh: resolve queries the mapped control, requires an integer-like writable
 * control whose values fit 32 bits and builds the range, and resolveAuto adds an automatic mode
 * when a usable auto control exists. The colour-enable entry uses an inverted colour killer when
 * the device has a writable boolean one, else the colour-effects menu, with toEntryValue and
 * fromEntryValue translating its 0/1 value. get, set and the flip calls then read and write single
 * controls through the extended-control ioctls, turning errors into DeviceStatus.
 */
#include "platform/media/devices/PictureControls.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include <linux/videodev2.h>

#include "platform/log/Log.h"
#include "platform/media/devices/CaptureDeviceProviders.h"
#include "platform/media/devices/V4l2Device.h"

namespace quorvid::platform::media {

namespace {

const LogCategory kLog{"media.controls"};

// How an entry's value sits on the device.
enum class ValueKind {
    Plain,       // the control's own integer
    ColorKiller, // colour enable = not the colour killer
    ColorEffect, // colour enable = colour effects "none" (1) or black and white (0)
    Missing,     // the device class has no such control
};

// How an entry's automatic mode sits on the device.
enum class AutoKind { None, Boolean, ExposureMenu };

struct Mapping {
    std::uint32_t control;
    std::uint32_t autoControl;
    AutoKind autoKind;
};

// Indexed by entry number, so the order here is the order of the table; index 6 is the
// colour-enable entry that resolve treats specially, and an autoControl of 0 goes with
// AutoKind::None.
constexpr Mapping kVideoQuality[kVideoQualityCount] = {
    {V4L2_CID_BRIGHTNESS, V4L2_CID_AUTOBRIGHTNESS, AutoKind::Boolean},
    {V4L2_CID_CONTRAST, 0, AutoKind::None},
    {V4L2_CID_HUE, V4L2_CID_HUE_AUTO, AutoKind::Boolean},
    {V4L2_CID_SATURATION, 0, AutoKind::None},
    {V4L2_CID_SHARPNESS, 0, AutoKind::None},
    {V4L2_CID_GAMMA, 0, AutoKind::None},
    {V4L2_CID_COLOR_KILLER, 0, AutoKind::None}, // or colour effects, see ValueKind
    {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE, AutoKind::Boolean},
    {V4L2_CID_BACKLIGHT_COMPENSATION, 0, AutoKind::None},
    {V4L2_CID_GAIN, V4L2_CID_AUTOGAIN, AutoKind::Boolean},
};

// A control id of 0 marks an entry with no V4L2 counterpart; resolve reports it as Unavailable
// without asking the device.
constexpr Mapping kCameraControl[kCameraControlCount] = {
    {V4L2_CID_PAN_ABSOLUTE, 0, AutoKind::None},
    {V4L2_CID_TILT_ABSOLUTE, 0, AutoKind::None},
    {0, 0, AutoKind::None}, // roll: V4L2 has no such control
    {V4L2_CID_ZOOM_ABSOLUTE, 0, AutoKind::None},
    {V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO, AutoKind::ExposureMenu},
    {V4L2_CID_IRIS_ABSOLUTE, 0, AutoKind::None},
    {V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO, AutoKind::Boolean},
};

constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// Ranges are handed out as int32, so resolve refuses controls whose limits or default lie outside
// int32 rather than truncating them.
bool Fits32(std::int64_t Value)
{
    return Value >= kInt32Min && Value <= kInt32Max;
}

// The fields of a queried control that the entry logic needs; step starts at 1.
struct ControlInfo {
    std::uint32_t id = 0;
    std::uint32_t type = 0;
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    std::uint64_t step = 1;
    std::int64_t defaultValue = 0;
    std::uint32_t flags = 0;
};

// What one entry is on this device, worked out at every call: the driver
// may change ranges (a format change) or have lost the device meanwhile.
struct Entry {
    ValueKind kind = ValueKind::Missing;
    ControlInfo control;
    AutoKind autoKind = AutoKind::None;
    ControlInfo autoControl;
    // These defaults suit a boolean auto control; resolveAuto replaces them with menu items for
    // exposure.
    std::int64_t autoOnValue = 1;  // what the automatic control holds when automatic
    std::int64_t autoOffValue = 0; // ... and when manual
    PictureControlRange range;
};

class V4l2PictureControls : public PictureControls {
public:
    explicit V4l2PictureControls(std::shared_ptr<V4l2Device> Device) : device_(std::move(Device)) {}

    // Range comes straight from resolve, so it reflects the driver's limits at the moment of the
    // call.
    DeviceStatus range(PictureControlTable Table, int Index, PictureControlRange& Range) const override
    {
        Entry entry;
        if (const DeviceStatus status = resolve(Table, Index, entry); status != DeviceStatus::Ok)
            return status;
        Range = entry.range;
        return DeviceStatus::Ok;
    }

    DeviceStatus get(PictureControlTable Table, int Index, PictureControlValue& Value) const override
    {
        Entry entry;
        if (const DeviceStatus status = resolve(Table, Index, entry); status != DeviceStatus::Ok)
            return status;
        std::int64_t raw = 0;
        if (const DeviceStatus status = read(entry.control, raw); status != DeviceStatus::Ok)
            return status;
        PictureControlValue result;
        // For the colour entry the raw control is translated to 0 or 1; other entries pass the raw
        // value through.
        result.value = std::int32_t(toEntryValue(entry, raw));
        if (entry.autoKind != AutoKind::None) {
            std::int64_t mode = 0;
            if (const DeviceStatus status = read(entry.autoControl, mode); status != DeviceStatus::Ok)
                return status;
            // For exposure, any menu item other than manual counts as automatic, so aperture
            // priority reads as automatic too.
            result.automatic = entry.autoKind == AutoKind::Boolean ? mode != 0 : mode != entry.autoOffValue;
        }
        Value = result;
        return DeviceStatus::Ok;
    }

    DeviceStatus set(PictureControlTable Table, int Index, std::int32_t Value, int Flags) override
    {
        Entry entry;
        if (const DeviceStatus status = resolve(Table, Index, entry); status != DeviceStatus::Ok)
            return status;
        // Auto wins when both flags are set. An entry with no automatic mode gets its default
        // value written instead, so asking for auto still returns it to the driver's default.
        if (Flags & kPictureControlAuto) {
            if (entry.autoKind != AutoKind::None)
                return write(entry.autoControl, entry.autoOnValue);
            return write(entry.control, fromEntryValue(entry, entry.range.defaultValue));
        }
        // A call with neither flag set is answered as out of range.
        if (!(Flags & kPictureControlManual))
            return DeviceStatus::OutOfRange;
        // The range check runs before anything is written, so an out-of-range value leaves both
        // the mode and the value unchanged; the step is not checked.
        if (Value < entry.range.minimum || Value > entry.range.maximum)
            return DeviceStatus::OutOfRange;
        // Automatic mode is turned off before the value is written, and a failure there ends the
        // call before the value is sent.
        if (entry.autoKind != AutoKind::None)
            if (const DeviceStatus status = write(entry.autoControl, entry.autoOffValue);
                status != DeviceStatus::Ok)
                return status;
        return write(entry.control, fromEntryValue(entry, Value));
    }

    int videoControlCaps() const override
    {
        int caps = 0;
        ControlInfo info;
        // A flip counts only when the device lists it and it is neither disabled nor read-only.
        if (query(V4L2_CID_HFLIP, info) == DeviceStatus::Ok && writable(info))
            caps |= kVideoControlFlipHorizontal;
        if (query(V4L2_CID_VFLIP, info) == DeviceStatus::Ok && writable(info))
            caps |= kVideoControlFlipVertical;
        return caps;
    }

    int videoControlMode() const override
    {
        int mode = 0;
        ControlInfo info;
        std::int64_t value = 0;
        // A flip that cannot be queried or read counts as off.
        if (query(V4L2_CID_HFLIP, info) == DeviceStatus::Ok && read(info, value) == DeviceStatus::Ok && value)
            mode |= kVideoControlFlipHorizontal;
        if (query(V4L2_CID_VFLIP, info) == DeviceStatus::Ok && read(info, value) == DeviceStatus::Ok && value)
            mode |= kVideoControlFlipVertical;
        return mode;
    }

    DeviceStatus setVideoControlMode(int Mode) override
    {
        const int caps = videoControlCaps();
        // Unavailable only when neither flip is writable; a flip the device lacks is skipped and
        // its bit in Mode is ignored.
        if (caps == 0)
            return DeviceStatus::Unavailable;
        ControlInfo info;
        DeviceStatus result = DeviceStatus::Ok;
        if ((caps & kVideoControlFlipHorizontal) && query(V4L2_CID_HFLIP, info) == DeviceStatus::Ok)
            result = write(info, (Mode & kVideoControlFlipHorizontal) ? 1 : 0);
        // The vertical flip is written only when the horizontal one succeeded or was skipped, so
        // the first failure becomes the result.
        if (result == DeviceStatus::Ok && (caps & kVideoControlFlipVertical) &&
            query(V4L2_CID_VFLIP, info) == DeviceStatus::Ok)
            result = write(info, (Mode & kVideoControlFlipVertical) ? 1 : 0);
        return result;
    }

private:
    static bool writable(const ControlInfo& Info)
    {
        return !(Info.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY));
    }

    static bool integerLike(const ControlInfo& Info)
    {
        return Info.type == V4L2_CTRL_TYPE_INTEGER || Info.type == V4L2_CTRL_TYPE_BOOLEAN ||
               Info.type == V4L2_CTRL_TYPE_INTEGER64;
    }

    DeviceStatus query(std::uint32_t Id, ControlInfo& Info) const
    {
        v4l2_query_ext_ctrl query{};
        query.id = Id;
        if (const int error = device_->call(VIDIOC_QUERY_EXT_CTRL, &query); error != 0) {
            // A driver without the control answers EINVAL: the entry is not there.
            const DeviceStatus status = DeviceStatusFromErrno(error);
            return status == DeviceStatus::Refused ? DeviceStatus::Unavailable : status;
        }
        // An answer describing a different id means the requested control is not the one reported,
        // so it is treated as absent.
        if (query.id != Id)
            return DeviceStatus::Unavailable;
        Info.id = query.id;
        Info.type = query.type;
        Info.minimum = query.minimum;
        Info.maximum = query.maximum;
        Info.step = query.step;
        Info.defaultValue = query.default_value;
        Info.flags = query.flags;
        return DeviceStatus::Ok;
    }

    bool menuOffers(std::uint32_t Id, std::int64_t Item) const
    {
        v4l2_querymenu menu{};
        menu.id = Id;
        menu.index = std::uint32_t(Item);
        // Negative items and ones above the int32 range never reach the ioctl because the && stops
        // first; an item counts as offered when VIDIOC_QUERYMENU succeeds for it.
        return Item >= 0 && Item <= kInt32Max && device_->call(VIDIOC_QUERYMENU, &menu) == 0;
    }

    DeviceStatus read(const ControlInfo& Info, std::int64_t& Value) const
    {
        v4l2_ext_control control{};
        control.id = Info.id;
        v4l2_ext_controls list{};
        list.which = V4L2_CTRL_WHICH_CUR_VAL;
        list.count = 1;
        list.controls = &control;
        if (const int error = device_->call(VIDIOC_G_EXT_CTRLS, &list); error != 0)
            return DeviceStatusFromErrno(error);
        // 64-bit controls carry their value in value64, all other types in the 32-bit value.
        Value = Info.type == V4L2_CTRL_TYPE_INTEGER64 ? control.value64 : control.value;
        return DeviceStatus::Ok;
    }

    DeviceStatus write(const ControlInfo& Info, std::int64_t Value)
    {
        v4l2_ext_control control{};
        control.id = Info.id;
        // The same split on writing: every type but INTEGER64 gets the value cast to int32.
        if (Info.type == V4L2_CTRL_TYPE_INTEGER64)
            control.value64 = Value;
        else
            control.value = std::int32_t(Value);
        v4l2_ext_controls list{};
        list.which = V4L2_CTRL_WHICH_CUR_VAL;
        list.count = 1;
        list.controls = &control;
        const int error = device_->call(VIDIOC_S_EXT_CTRLS, &list);
        // Failures are logged with the control id, the value and the status text; on success
        // DeviceStatusFromErrno(0) gives Ok.
        if (error != 0)
            logWarning(kLog, "control " + std::to_string(Info.id) + ": writing " + std::to_string(Value) +
                                 ": " + DeviceStatusText(DeviceStatusFromErrno(error)));
        return DeviceStatusFromErrno(error);
    }

    DeviceStatus resolve(PictureControlTable Table, int Index, Entry& Result) const
    {
        // The index is checked against count(Table) before either array is indexed.
        if (Index < 0 || Index >= count(Table))
            return DeviceStatus::OutOfRange;
        const Mapping& mapping =
            Table == PictureControlTable::VideoQuality ? kVideoQuality[Index] : kCameraControl[Index];
        if (mapping.control == 0)
            return DeviceStatus::Unavailable;
        Entry entry;
        DeviceStatus status = query(mapping.control, entry.control);
        // Entry 6 of the video-quality table is colour enable: a writable boolean colour killer is
        // preferred, else the colour-effects menu when it offers both none and black and white.
        const bool colourEnable = Table == PictureControlTable::VideoQuality && Index == 6;
        if (colourEnable) {
            if (status == DeviceStatus::Ok && entry.control.type == V4L2_CTRL_TYPE_BOOLEAN &&
                writable(entry.control)) {
                entry.kind = ValueKind::ColorKiller;
            } else {
                // Any error other than absence is returned as is; absence, a non-boolean type or a
                // killer that cannot be written moves on to colour effects.
                if (status != DeviceStatus::Ok && status != DeviceStatus::Unavailable)
                    return status;
                status = query(V4L2_CID_COLORFX, entry.control);
                if (status != DeviceStatus::Ok)
                    return status;
                if (entry.control.type != V4L2_CTRL_TYPE_MENU || !writable(entry.control) ||
                    !menuOffers(V4L2_CID_COLORFX, V4L2_COLORFX_NONE) ||
                    !menuOffers(V4L2_CID_COLORFX, V4L2_COLORFX_BW))
                    return DeviceStatus::Unavailable;
                entry.kind = ValueKind::ColorEffect;
            }
            // Colour enable always ranges 0..1 with step 1, and its default is the driver's
            // default translated: a colour killer defaulting to 0 gives 1, colour on.
            entry.range = {0, 1, 1, std::int32_t(toEntryValue(entry, entry.control.defaultValue)), false};
        } else {
            if (status != DeviceStatus::Ok)
                return status;
            const ControlInfo& c = entry.control;
            // Menus and other non-integer types, disabled or read-only controls, and limits,
            // default or step beyond int32 all make the entry Unavailable.
            if (!integerLike(c) || !writable(c) || !Fits32(c.minimum) || !Fits32(c.maximum) ||
                !Fits32(c.defaultValue) || c.step > std::uint64_t(kInt32Max))
                return DeviceStatus::Unavailable;
            entry.kind = ValueKind::Plain;
            // A step of 0 from the driver is raised to 1.
            entry.range = {std::int32_t(c.minimum), std::int32_t(c.maximum),
                           std::int32_t(std::max<std::uint64_t>(c.step, 1)), std::int32_t(c.defaultValue),
                           false};
        }
        // A missing or unusable auto control leaves autoKind at None, which sets hasAuto false;
        // the entry itself stays usable.
        resolveAuto(mapping, entry);
        entry.range.hasAuto = entry.autoKind != AutoKind::None;
        Result = entry;
        return DeviceStatus::Ok;
    }

    void resolveAuto(const Mapping& Mapping, Entry& Entry) const
    {
        if (Mapping.autoKind == AutoKind::None ||
            query(Mapping.autoControl, Entry.autoControl) != DeviceStatus::Ok || !writable(Entry.autoControl))
            return;
        if (Mapping.autoKind == AutoKind::Boolean) {
            // Boolean auto also accepts an integer control, with 1 as automatic and 0 as manual.
            if (Entry.autoControl.type != V4L2_CTRL_TYPE_BOOLEAN &&
                Entry.autoControl.type != V4L2_CTRL_TYPE_INTEGER)
                return;
            Entry.autoKind = AutoKind::Boolean;
            Entry.autoOnValue = 1;
            Entry.autoOffValue = 0;
            return;
        }
        // Exposure: "auto" where the menu offers it, else aperture priority
        // (what UVC cameras offer); manual must exist to leave it again.
        if (Entry.autoControl.type != V4L2_CTRL_TYPE_MENU ||
            !menuOffers(Mapping.autoControl, V4L2_EXPOSURE_MANUAL))
            return;
        // Full auto is preferred to aperture priority; with neither, exposure has no automatic
        // mode even though manual exists.
        if (menuOffers(Mapping.autoControl, V4L2_EXPOSURE_AUTO))
            Entry.autoOnValue = V4L2_EXPOSURE_AUTO;
        else if (menuOffers(Mapping.autoControl, V4L2_EXPOSURE_APERTURE_PRIORITY))
            Entry.autoOnValue = V4L2_EXPOSURE_APERTURE_PRIORITY;
        else
            return;
        Entry.autoOffValue = V4L2_EXPOSURE_MANUAL;
        Entry.autoKind = AutoKind::ExposureMenu;
    }

    static std::int64_t toEntryValue(const Entry& Entry, std::int64_t Raw)
    {
        switch (Entry.kind) {
        case ValueKind::ColorKiller:
            // The killer is on when colour is off, so raw 0 reads as colour enabled (1) and any
            // other raw value as 0; the same mapping turns it back.
            return Raw == 0 ? 1 : 0;
        case ValueKind::ColorEffect:
            // Any colour effect other than none reads as 0, so a device left in another effect
            // reports colour off.
            return Raw == V4L2_COLORFX_NONE ? 1 : 0;
        default:
            return Raw;
        }
    }

    static std::int64_t fromEntryValue(const Entry& Entry, std::int64_t Value)
    {
        switch (Entry.kind) {
        case ValueKind::ColorKiller:
            return Value == 0 ? 1 : 0;
        case ValueKind::ColorEffect:
            // Writing 0 selects black and white; any other value selects no effect.
            return Value == 0 ? V4L2_COLORFX_BW : V4L2_COLORFX_NONE;
        default:
            return Value;
        }
    }

    std::shared_ptr<V4l2Device> device_;
};

} // namespace

std::unique_ptr<PictureControls> MakeV4l2PictureControls(std::shared_ptr<V4l2Device> Device)
{
    // A null device gives no controls object rather than one that would fail on every call.
    if (!Device)
        return nullptr;
    return std::make_unique<V4l2PictureControls>(std::move(Device));
}

std::unique_ptr<PictureControls> OpenPictureControls(const CaptureDeviceDescriptor& Device)
{
    // Only video capture devices get picture controls, and a device for which IsDvCamcorder holds
    // gets none.
    if (Device.deviceClass != DeviceClass::VideoCapture || IsDvCamcorder(Device))
        return nullptr;
    // A device with a provider is opened through it, the rest by path with OpenV4l2Node; a null
    // node from either gives nullptr.
    if (auto provider = ProviderOf(Device))
        return MakeV4l2PictureControls(provider->openV4l2(Device));
    return MakeV4l2PictureControls(OpenV4l2Node(Device.devicePath));
}

} // namespace quorvid::platform::media
