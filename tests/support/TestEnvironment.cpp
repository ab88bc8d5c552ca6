#include "tests/support/TestEnvironment.h"

#include <cstdlib>

namespace quorvid::test {

void settleTestEnvironment()
{
    // With no session bus named, the first D-Bus user (Qt's accessibility
    // bridge, as a widget gets its name) has libdbus fork a launcher from a
    // process whose other threads (GStreamer's, the sanitizer's) may hold
    // locks the child then waits on for ever: a test hung that way under
    // load. A bus that cannot be reached fails at once instead, and no test
    // uses D-Bus. A bus the caller named is left as it is.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvid-tests-have-no-session-bus", 0);
}

} // namespace quorvid::test
