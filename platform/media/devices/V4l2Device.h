#pragma once
// A V4L2 device as the device part talks to it: one ioctl at a time on the
// device node. A device provider's devices answer the same calls from a
// model (CaptureDeviceProviders.h), so the controls, crossbar and tuner code
// that reads and writes a real card is the code that runs against them.
//
// This header names no V4L2 type; callers that build requests include
// <linux/videodev2.h> themselves.

#include <memory>
#include <string>

namespace quorvid::platform::media {

class V4l2Device {
public:
    virtual ~V4l2Device() = default;
    // One ioctl: 0 on success, else the error number the driver gave (EINTR
    // is retried inside).
    virtual int call(unsigned long Request, void* Argument) = 0;
};

// The node Path opened for reading and writing without blocking (controls
// belong to the device, so this works beside a streaming capture source);
// nullptr when it cannot be opened or does not answer VIDIOC_QUERYCAP.
std::shared_ptr<V4l2Device> OpenV4l2Node(const std::string& Path);

} // namespace quorvid::platform::media
