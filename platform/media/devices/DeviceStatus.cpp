/*
 * Translates system error numbers into DeviceStatus values, and DeviceStatus values into the short
 * texts used in log messages; the two functions share no state.
 */
#include "platform/media/devices/DeviceStatus.h"

#include <cerrno>

namespace quorvid::platform::media {

// Several error numbers fold into one status; any number not listed, negative ones included, falls
// to Failed.
DeviceStatus DeviceStatusFromErrno(int Error)
{
    switch (Error) {
    case 0:
        return DeviceStatus::Ok;
    case EBUSY:
        return DeviceStatus::Busy;
    case ENODEV:
    case ENXIO:
        return DeviceStatus::Gone;
    case EINVAL:
    case EACCES:
    case EPERM:
    case ERANGE:
        return DeviceStatus::Refused;
    case ENOTTY:
    case ENOSYS:
    case EOPNOTSUPP:
        return DeviceStatus::Unavailable;
    default:
        return DeviceStatus::Failed;
    }
}

std::string DeviceStatusText(DeviceStatus Status)
{
    switch (Status) {
    case DeviceStatus::Ok:
        return "ok";
    case DeviceStatus::Unavailable:
        return "not available";
    case DeviceStatus::OutOfRange:
        return "out of range";
    case DeviceStatus::Refused:
        return "refused by the device";
    case DeviceStatus::Busy:
        return "busy";
    case DeviceStatus::Gone:
        return "device gone";
    case DeviceStatus::Failed:
        break;
    }
    // Failed, and any value outside the enumerators, leave the switch and get this text.
    return "failed";
}

} // namespace quorvid::platform::media
