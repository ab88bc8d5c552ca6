#include "pellicor/ExactPointer.h"

#include <QGuiApplication>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

// Xlib and xcb last: they define macros that clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XI2.h>
#include <xcb/xcb.h>

namespace quorvid::pellicor {
namespace {

// Enough for the events of a burst that Qt reads before it hands any on.
constexpr size_t kKept = 256;

// The start of an XInput 2 device event (button press, release, motion) as
// xcb hands it over: the wire layout with xcb's full sequence number put in
// after the first 32 bytes. Positions are 16.16 fixed point.
struct XiDeviceEvent {
    std::uint8_t responseType;
    std::uint8_t extension;
    std::uint16_t sequence;
    std::uint32_t length;
    std::uint16_t eventType;
    std::uint16_t deviceId;
    std::uint32_t time;
    std::uint32_t detail;
    std::uint32_t root;
    std::uint32_t event;
    std::uint32_t child;
    std::uint32_t fullSequence;
    std::int32_t rootX;
    std::int32_t rootY;
};
static_assert(offsetof(XiDeviceEvent, rootX) == 36);

int fixedToPixel(std::int32_t fixed)
{
    return static_cast<int>(std::floor(fixed / 65536.0));
}

} // namespace

int ExactPointer::qtInputOpcode()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    int opcode = 0, firstEvent = 0, firstError = 0;
    if (!display || !XQueryExtension(display, "XInputExtension", &opcode, &firstEvent, &firstError))
        return -1;
    return opcode;
}

bool ExactPointer::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    // Without the bit that marks an event another client sent.
    const int type = static_cast<const xcb_generic_event_t*>(message)->response_type & 0x7f;
    switch (type) {
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_MOTION_NOTIFY: {
        // Press, release and motion share one layout.
        const auto* core = static_cast<const xcb_button_press_event_t*>(message);
        const Kind kind = type == XCB_BUTTON_PRESS     ? Kind::Press
                          : type == XCB_BUTTON_RELEASE ? Kind::Release
                                                       : Kind::Motion;
        note(kind, core->time, QPoint(core->root_x, core->root_y));
        break;
    }
    case XCB_GE_GENERIC: {
        const auto* ge = static_cast<const xcb_ge_generic_event_t*>(message);
        if (inputOpcode_ < 0 || ge->extension != inputOpcode_)
            break;
        if (ge->event_type != XI_ButtonPress && ge->event_type != XI_ButtonRelease &&
            ge->event_type != XI_Motion)
            break;
        XiDeviceEvent device;
        std::memcpy(&device, message, sizeof device);
        const Kind kind = device.eventType == XI_ButtonPress     ? Kind::Press
                          : device.eventType == XI_ButtonRelease ? Kind::Release
                                                                 : Kind::Motion;
        note(kind, device.time, QPoint(fixedToPixel(device.rootX), fixedToPixel(device.rootY)));
        break;
    }
    default:
        break;
    }
    return false; // Qt goes on with every event
}

void ExactPointer::note(Kind kind, std::uint32_t time, QPoint root)
{
    if (seen_.size() == kKept)
        seen_.pop_front();
    seen_.push_back({kind, time, root});
}

std::optional<QPoint> ExactPointer::take(Kind kind, std::uint32_t time, QPoint approximate, int slack)
{
    for (auto it = seen_.begin(); it != seen_.end(); ++it) {
        if (it->kind != kind || it->time != time || std::abs(it->root.x() - approximate.x()) > slack ||
            std::abs(it->root.y() - approximate.y()) > slack)
            continue;
        const QPoint root = it->root;
        seen_.erase(seen_.begin(), it + 1);
        return root;
    }
    return std::nullopt;
}

} // namespace quorvid::pellicor
