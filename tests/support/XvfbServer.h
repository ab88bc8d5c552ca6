#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvid::test {

// A private Xvfb server for tests that need X. The server picks a free display
// number itself (-displayfd), so tests running in parallel never collide.
// While it probes, Xvfb reports every number another server holds ("server
// already running"); its output goes to a log that is shown, without those
// lines, only when the server fails to start, ends on its own, or the test
// program has failed.
class XvfbServer {
public:
    // extraArgs go to Xvfb after the standard ones, e.g. {"-extension", "MIT-SHM"}
    // for a server without shared memory.
    XvfbServer(int width = 1280, int height = 720, int depth = 24,
               const std::vector<std::string>& extraArgs = {});
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return pid_ > 0; }
    // ":N", ready to be put into DISPLAY or passed to XOpenDisplay.
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }

private:
    std::string log() const;

    pid_t pid_ = -1;
    int log_ = -1; // Xvfb's standard output and error (an unlinked file)
    std::string display_;
    std::string error_;
};

// The server started by the X test main (qv_test_main_x); DISPLAY points at it.
XvfbServer* sharedXvfb();

} // namespace quorvid::test
