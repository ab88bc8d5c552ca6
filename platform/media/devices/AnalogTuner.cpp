/*
 * Exposes tuner 0 of a V4L2 device as an AnalogTuner that works in Hz. Each query first reads the
 * tuner with VIDIOC_G_TUNER, because its capability bits set the unit that every frequency and
 * range value is counted in. UnitOf picks that unit, and ToHz and ToUnits convert through it. The
 * only state is the shared device, so nothing is cached between calls. OpenAnalogTuner sends a
 * provider's device through the provider's openV4l2 and any other device through its own node;
 * MakeV4l2AnalogTuner builds a tuner only when tuner 0 is an analog TV tuner.
 */
#include "platform/media/devices/AnalogTuner.h"

#include <cerrno>

#include <linux/videodev2.h>

#include "platform/media/devices/CaptureDeviceProviders.h"
#include "platform/media/devices/V4l2Device.h"

namespace quorvid::platform::media {

namespace {

// One tuner unit as a fraction of Hz.
struct Unit {
    std::int64_t numerator;
    std::int64_t denominator;
};

// The 1 Hz bit is tested before the low-band bit, so it wins when both are set. With neither bit
// set the unit is 125000/2 Hz, which is 62.5 kHz.
Unit UnitOf(std::uint32_t Capability)
{
    if (Capability & V4L2_TUNER_CAP_1HZ)
        return {1, 1};
    if (Capability & V4L2_TUNER_CAP_LOW)
        return {125, 2};
    return {125000, 2};
}

std::int64_t ToHz(std::int64_t Units, Unit U)
{
    return (Units * U.numerator + U.denominator / 2) / U.denominator;
}

// The inverse of ToHz, rounded the same way. With the default unit, 100000000 Hz gives (200000000
// + 62500) / 125000 = 1600 units, and 1600 × 62.5 kHz is exactly 100 MHz.
std::int64_t ToUnits(std::int64_t Hz, Unit U)
{
    return (Hz * U.denominator + U.numerator / 2) / U.numerator;
}

class V4l2AnalogTuner : public AnalogTuner {
public:
    explicit V4l2AnalogTuner(std::shared_ptr<V4l2Device> Device) : device_(std::move(Device)) {}

    DeviceStatus info(AnalogTunerInfo& Info) const override
    {
        v4l2_tuner tuner{};
        // The tuner is read again on every call, so the unit always matches the capability the
        // device reports now.
        if (const DeviceStatus status = readTuner(tuner); status != DeviceStatus::Ok)
            return status;
        const Unit unit = UnitOf(tuner.capability);
        Info.lowHz = ToHz(tuner.rangelow, unit);
        Info.highHz = ToHz(tuner.rangehigh, unit);
        Info.signal = int(tuner.signal);
        return DeviceStatus::Ok;
    }

    DeviceStatus frequency(std::int64_t& Hz) const override
    {
        v4l2_tuner tuner{};
        if (const DeviceStatus status = readTuner(tuner); status != DeviceStatus::Ok)
            return status;
        v4l2_frequency frequency{};
        // Index 0, the same tuner that readTuner asks about.
        frequency.tuner = 0;
        if (const int error = device_->call(VIDIOC_G_FREQUENCY, &frequency); error != 0)
            return DeviceStatusFromErrno(error);
        Hz = ToHz(frequency.frequency, UnitOf(tuner.capability));
        return DeviceStatus::Ok;
    }

    DeviceStatus setFrequency(std::int64_t Hz) override
    {
        v4l2_tuner tuner{};
        if (const DeviceStatus status = readTuner(tuner); status != DeviceStatus::Ok)
            return status;
        const Unit unit = UnitOf(tuner.capability);
        // The range is checked in Hz against the rounded bounds; a frequency outside it returns
        // before anything is sent to the device.
        if (Hz < ToHz(tuner.rangelow, unit) || Hz > ToHz(tuner.rangehigh, unit))
            return DeviceStatus::OutOfRange;
        v4l2_frequency frequency{};
        frequency.tuner = 0;
        frequency.type = tuner.type;
        frequency.frequency = std::uint32_t(ToUnits(Hz, unit));
        return DeviceStatusFromErrno(device_->call(VIDIOC_S_FREQUENCY, &frequency));
    }

    DeviceStatus locked(bool& Locked) const override
    {
        // Asks for the current input, then enumerates that input to read its status bits; the
        // tuner itself is not consulted.
        int index = 0;
        if (const int error = device_->call(VIDIOC_G_INPUT, &index); error != 0)
            return DeviceStatusFromErrno(error);
        v4l2_input input{};
        input.index = std::uint32_t(index);
        if (const int error = device_->call(VIDIOC_ENUMINPUT, &input); error != 0)
            return DeviceStatusFromErrno(error);
        // Counts as locked only when none of the no-horizontal-lock, no-signal and no-power bits
        // is set.
        Locked = !(input.status & (V4L2_IN_ST_NO_H_LOCK | V4L2_IN_ST_NO_SIGNAL | V4L2_IN_ST_NO_POWER));
        return DeviceStatus::Ok;
    }

private:
    DeviceStatus readTuner(v4l2_tuner& Tuner) const
    {
        // The structure is zeroed before each query so no field is left over from an earlier call.
        Tuner = {};
        Tuner.index = 0;
        const int error = device_->call(VIDIOC_G_TUNER, &Tuner);
        // EINVAL and ENOTTY are reported as Unavailable, meaning the device has no tuner 0; every
        // other result goes through the general errno mapping.
        if (error == EINVAL || error == ENOTTY)
            return DeviceStatus::Unavailable;
        return DeviceStatusFromErrno(error);
    }

    std::shared_ptr<V4l2Device> device_;
};

} // namespace

// Returns nullptr for a null device, for a failed tuner query, or for a tuner of any type other
// than analog TV, such as a radio tuner.
std::unique_ptr<AnalogTuner> MakeV4l2AnalogTuner(std::shared_ptr<V4l2Device> Device)
{
    if (!Device)
        return nullptr;
    v4l2_tuner tuner{};
    tuner.index = 0;
    if (Device->call(VIDIOC_G_TUNER, &tuner) != 0 || tuner.type != V4L2_TUNER_ANALOG_TV)
        return nullptr;
    return std::make_unique<V4l2AnalogTuner>(std::move(Device));
}

std::unique_ptr<AnalogTuner> OpenAnalogTuner(const CaptureDeviceDescriptor& Device)
{
    // Audio devices and DV camcorders get no tuner, even when they come from a provider.
    if (Device.deviceClass != DeviceClass::VideoCapture || IsDvCamcorder(Device))
        return nullptr;
    if (auto provider = ProviderOf(Device))
        return MakeV4l2AnalogTuner(provider->openV4l2(Device));
    return MakeV4l2AnalogTuner(OpenV4l2Node(Device.devicePath));
}

} // namespace quorvid::platform::media
