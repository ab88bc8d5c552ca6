/*
 * Turns what an element reports with an error into the owner's event codes, and gives each code a
 * name for the log. The checks read both the GStreamer domain and code and a system error number.
 * When an error carries no number, SystemErrorInText can find one in the detail text.
 */
#include "platform/media/GraphEvents.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <gst/gst.h>

namespace quorvid::platform::media {

GraphEventCode ClassifyGraphError(std::string_view Domain, int Code, int SystemError, bool FromCaptureDevice)
{
    // The busy test comes first, so a capture device that cannot be opened because of EBUSY is
    // DeviceInUse, not DeviceLost.
    const bool resource = Domain == "resource";
    if ((resource && Code == GST_RESOURCE_ERROR_BUSY) || SystemError == EBUSY)
        return GraphEventCode::DeviceInUse;
    if (SystemError == ENODEV || SystemError == ENXIO)
        return GraphEventCode::DeviceLost;
    // These resource codes mean a lost device only for a capture device; a missing file from any
    // other source stays ErrorAbort.
    if (FromCaptureDevice && resource &&
        (Code == GST_RESOURCE_ERROR_NOT_FOUND || Code == GST_RESOURCE_ERROR_OPEN_READ ||
         Code == GST_RESOURCE_ERROR_OPEN_READ_WRITE || Code == GST_RESOURCE_ERROR_READ))
        return GraphEventCode::DeviceLost;
    return GraphEventCode::ErrorAbort;
}

bool IsDiskFullError(std::string_view Domain, int Code, int SystemError)
{
    return (Domain == "resource" && Code == GST_RESOURCE_ERROR_NO_SPACE_LEFT) || SystemError == ENOSPC ||
           SystemError == EDQUOT;
}

int SystemErrorInText(std::string_view Detail)
{
    // Elements put strerror's text and often the number in brackets into the
    // detail; the text is what every one of them gives.
    for (int number : {ENODEV, ENXIO, EBUSY, EIO, ENOENT, EACCES, ENOSPC, EDQUOT}) {
        // The first number in the list whose text appears wins, so a detail naming both ENODEV and
        // EIO gives ENODEV.
        if (Detail.find(std::strerror(number)) != std::string_view::npos)
            return number;
    }
    return 0;
}

const char* GraphEventName(GraphEventCode Code)
{
    switch (Code) {
    case GraphEventCode::Complete:
        return "complete";
    case GraphEventCode::ErrorAbort:
        return "error abort";
    case GraphEventCode::DeviceLost:
        return "device lost";
    case GraphEventCode::DeviceInUse:
        return "device in use";
    case GraphEventCode::BufferingStarted:
        return "buffering started";
    case GraphEventCode::BufferingEnded:
        return "buffering ended";
    case GraphEventCode::VideoSizeChanged:
        return "video size changed";
    case GraphEventCode::StreamControlStarted:
        return "stream control started";
    case GraphEventCode::StreamControlStopped:
        return "stream control stopped";
    }
    // Reached only for a value outside the enumerators, such as one cast from an int.
    return "unknown";
}

} // namespace quorvid::platform::media
