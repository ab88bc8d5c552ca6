#pragma once
// What a device call came to, in the terms the capture component reports:
// the device answers through V4L2, ALSA or AV/C, and each of their error
// numbers or response codes falls into one of these.

#include <string>

namespace quorvid::platform::media {

enum class DeviceStatus {
    Ok,
    Unavailable, // the device has no such control, input, tuner or transport
    OutOfRange,  // a value or index outside what the device reported; nothing was sent
    Refused,     // the device answered no (EINVAL, EACCES, an AV/C REJECTED or NOT IMPLEMENTED)
    Busy,        // not now: the device is streaming or another program holds the control (EBUSY)
    Gone,        // the device was unplugged (ENODEV)
    Failed,      // anything else: an I/O error, no answer on the bus
};

// The status a system error number stands for (0 is Ok).
DeviceStatus DeviceStatusFromErrno(int Error);

// "ok", "not available", "out of range", "refused by the device",
// "busy", "device gone", "failed".
std::string DeviceStatusText(DeviceStatus Status);

} // namespace quorvid::platform::media
