#pragma once
// What a running graph tells its owner: the end of the streams, an abort with
// its error, a capture device that went away or is busy elsewhere, and the
// buffering of network sources, and stream windows opening and closing. Warnings only go to the log.
//
// The graph queues events from whichever thread reports them (GStreamer's
// streaming threads) and then tells its owner through a weak handle that
// events are waiting. The owner takes them on its own thread; a listener
// that has gone away is simply not told.

#include <string>
#include <string_view>

namespace quorvid::platform::media {

enum class GraphEventCode {
    Complete,         // every stream reached its end
    ErrorAbort,       // the graph stopped on an error
    DeviceLost,       // a capture device went away while in use
    DeviceInUse,      // a capture device is busy (another program holds it)
    BufferingStarted, // a network source is filling its buffer
    BufferingEnded,
    VideoSizeChanged, // a watched display input got a picture of another size
    // A stream window (StreamWindow.h) opened or closed; cookie says which.
    StreamControlStarted,
    StreamControlStopped,
};

struct GraphEvent {
    GraphEventCode code = GraphEventCode::ErrorAbort;
    std::string source; // name of the element that reported it
    // For errors: the message, its debug detail, the error domain ("resource",
    // "stream", "core", "library" or GLib's own name), its code in that domain
    // and the system error number when one was given (0 otherwise).
    std::string text;
    std::string domain;
    int errorCode = 0;
    int systemError = 0;
    int percent = 0; // buffering level
    // An abort because the disk (or the user's quota) is full: the writer
    // can go no further, but what it wrote still closes.
    bool diskFull = false;
    // DeviceLost: the name of the graph's filter of the device that went.
    std::string device;
    // VideoSizeChanged: the new picture size.
    int width = 0;
    int height = 0;
    // StreamControlStarted / StreamControlStopped: the caller's number.
    int cookie = 0;
};

// Told, from any thread, that events wait; it should only hand the notice
// over to its own thread (post an event) and return.
class GraphEventListener {
public:
    virtual ~GraphEventListener() = default;
    virtual void graphEventsPending() noexcept = 0;
};

// Which event an error is: a busy device (BUSY in the resource domain or
// EBUSY) is DeviceInUse; ENODEV or ENXIO, or a resource that could not be
// found, opened or read while it belonged to a capture device, is DeviceLost;
// everything else ErrorAbort. Domain is the short name as in GraphEvent.
GraphEventCode ClassifyGraphError(std::string_view Domain, int Code, int SystemError, bool FromCaptureDevice);

// Whether an error means the disk or the quota is full: NO_SPACE_LEFT in
// the resource domain, ENOSPC or EDQUOT.
bool IsDiskFullError(std::string_view Domain, int Code, int SystemError);

// The system error number named in an error's detail text ("... No such
// device (19)"), 0 when none of the device-related numbers appears.
int SystemErrorInText(std::string_view Detail);

const char* GraphEventName(GraphEventCode Code);

} // namespace quorvid::platform::media
