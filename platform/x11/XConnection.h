#pragma once
// Connections of our own to an X server under the process-wide Xlib error
// handling: an X error on such a connection is recorded for the caller to
// take instead of ending the process, and a lost connection is marked broken.

#include <string>

struct _XDisplay;

namespace quorvid::platform {

// Opens displayName (null: $DISPLAY) and registers it; null with *error set
// when the display cannot be opened.
_XDisplay* openRecordedDisplay(const char* displayName, std::string* error);
// Closes and unregisters a display opened above; null is ignored.
void closeRecordedDisplay(_XDisplay* display);
// The first X error code recorded on display since the last call (0: none),
// and resets it. Call after XSync to see the errors of the requests before.
int takeRecordedXError(_XDisplay* display);
// True once the connection has been lost.
bool recordedDisplayBroken(_XDisplay* display);

} // namespace quorvid::platform
