/*
 * Opens a V4L2 device node and wraps its file descriptor as a V4l2Device whose call issues ioctls
 * on it. The wrapper owns the descriptor and closes it when the last shared pointer to it is
 * destroyed.
 */
#include "platform/media/devices/V4l2Device.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/videodev2.h>

namespace quorvid::platform::media {

namespace {

class NodeDevice : public V4l2Device {
public:
    explicit NodeDevice(int Fd) : fd_(Fd) {}
    ~NodeDevice() override { ::close(fd_); }
    NodeDevice(const NodeDevice&) = delete;
    NodeDevice& operator=(const NodeDevice&) = delete;

    // Retries an ioctl interrupted by a signal, then returns 0 on success or the errno value of
    // the failure.
    int call(unsigned long Request, void* Argument) override
    {
        int result;
        do
            result = ::ioctl(fd_, Request, Argument);
        while (result < 0 && errno == EINTR);
        return result < 0 ? errno : 0;
    }

private:
    int fd_;
};

} // namespace

std::shared_ptr<V4l2Device> OpenV4l2Node(const std::string& Path)
{
    // Read-write, so controls can be changed. O_NONBLOCK keeps the open from blocking, and
    // O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(Path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto device = std::make_shared<NodeDevice>(fd);
    v4l2_capability caps{};
    // A node that does not answer VIDIOC_QUERYCAP is not treated as V4L2. Returning nullptr drops
    // the device, which closes the descriptor.
    if (device->call(VIDIOC_QUERYCAP, &caps) != 0)
        return nullptr;
    return device;
}

} // namespace quorvid::platform::media
