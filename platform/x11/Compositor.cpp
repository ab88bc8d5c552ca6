/*
 * Tells whether some X client owns the compositing-manager selection of a screen, either on the
 * caller's connection or on one opened and closed just for the question.
 */
#include "platform/x11/Compositor.h"

#include <X11/Xlib.h>

#include <string>

namespace quorvid::platform {

bool compositingManagerRunning(Display* display, int screen)
{
    if (!display || screen < 0)
        return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    // only_if_exists: an atom nobody ever created cannot have an owner.
    const Atom selection = XInternAtom(display, name.c_str(), True);
    if (selection == None)
        return false;
    return XGetSelectionOwner(display, selection) != None;
}

bool compositingManagerRunning(const char* displayName)
{
    Display* display = XOpenDisplay(displayName);
    if (!display)
        return false;
    // The connection is closed again before returning, whatever the answer.
    const bool running = compositingManagerRunning(display, DefaultScreen(display));
    XCloseDisplay(display);
    return running;
}

} // namespace quorvid::platform
